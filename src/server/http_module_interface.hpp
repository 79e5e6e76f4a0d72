// What the program and the HTTP module (Boost.Beast on Asio, loaded only by `crtbeam serve`)
// hand each other: plain records of numbers, texts and callbacks, so that no object of a C++
// library crosses between them. The module owns the sockets and HTTP; the program answers each
// request through handle(). Both sides are built from this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crtbeam::server::http_module {

// Raised whenever a record below changes its layout.
inline constexpr std::uint32_t kInterfaceVersion = 2;

// A text as it came, with its length: a NUL inside it stays there.
struct Text {
  const char* data;
  std::size_t size;
};

struct RequestView {
  Text method;  // "GET", "POST", ...
  Text path;    // the target without the query, as sent (not decoded)
  Text query;   // the text after '?', empty when none
  Text host;    // the Host header as sent, empty when none
  Text origin;  // the Origin header, empty when none
  Text contentType;
  Text body;
};

// The answer to one request, handed to respond() once, synchronously, from inside handle().
struct ResponseView {
  std::int32_t status;
  const char* contentType;
  const char* body;
  std::size_t bodySize;
  const char* contentDisposition;  // empty for none
};
using Respond = void (*)(void* responder, const ResponseView& response);

struct ServerSettings {
  const char* bindAddress;  // "127.0.0.1", "::1", "0.0.0.0", "localhost", ...
  std::int32_t port;        // 0: a free port
  // Requests answered at once: a request gets one of these threads only once it has arrived
  // whole; connections that wait cost no thread.
  std::int32_t handlerThreads;
  std::int32_t maxConnectionsPerPeer;  // more from one address are closed at once
  std::size_t maxHeadBytes;            // the request line and headers; beyond, 431 (414)
  std::size_t maxBodyBytes;            // larger bodies are refused with 413
  std::int32_t firstByteSeconds;       // a new connection must begin its request within this
  std::int32_t requestSeconds;         // a request must arrive whole within this time, else 408
  std::int32_t keepAliveSeconds;       // an idle kept-alive connection is closed after this
  // Answers a request (called on a handler thread, from many threads at once).
  void (*handle)(void* context, const RequestView& request, void* responder, Respond respond);
  // The JSON body of an error the module answers itself (400, 408, 413, 414, 431, 503), with
  // what was wrong when the status alone does not say it (empty otherwise), written into buffer
  // (at most size - 1 bytes and a zero byte).
  void (*errorBody)(void* context, std::int32_t status, const char* detail, char* buffer,
                    std::size_t size);
  // Told the port once the socket listens, before the first request is taken.
  void (*listening)(void* context, std::int32_t port);
  void* context;
};

struct Functions {
  std::uint32_t interfaceVersion;
  // Binds and serves until stop() is called (from any thread); false with a reason in error
  // (at most errorSize - 1 bytes and a zero byte) when the socket cannot be bound.
  bool (*serve)(const ServerSettings& settings, char* error, std::size_t errorSize);
  // Ends a serve() in progress: the listening socket closes, connections that wait close, and
  // requests under way are answered before serve() returns.
  void (*stop)();
};

}  // namespace crtbeam::server::http_module

// The module's one exported symbol.
extern "C" const crtbeam::server::http_module::Functions* crtbeam_http_module_functions();
inline constexpr const char* kHttpModuleEntryName = "crtbeam_http_module_functions";

// The HTTP module: cpp-httplib's server behind the plain table of http_module_interface.hpp.
// It reads requests and writes answers; what a request means is the program's. Each connection
// is served by one thread of a fixed pool, and every request must arrive whole within a time
// and a size limit, so that a client that sends a byte a second or an endless header holds its
// thread only for that long and then gets 408 or 413.
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "server/http_module_interface.hpp"

namespace crtbeam::server::http_module {

namespace {

using Clock = std::chrono::steady_clock;

// A request line and headers beyond this size are refused.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// How often a thread waiting on an idle connection looks whether the server is stopping.
constexpr int kPollSliceMilliseconds = 100;
constexpr int kWriteTimeoutMilliseconds = 10'000;
constexpr auto kIdleGrace = std::chrono::seconds(1);
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kMaxDrainBytes = 8 * 1024 * 1024;

void copyText(const std::string& text, char* buffer, std::size_t size) {
  if (size == 0) return;
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// Whether the request on this thread reached the program's handler: one that httplib answered
// itself (a request it could not read) ends its connection.
thread_local bool routed = false;

// Connections accepted and waiting for a thread of the pool. While any waits, a kept-alive
// connection that has been idle for a second gives its thread up (one busy with requests one
// after another keeps it: closing it between two would race the client's next request).
std::atomic<int> waitingConnections{0};

class CountingPool final : public httplib::TaskQueue {
 public:
  explicit CountingPool(std::size_t threads) : pool_(threads) {}
  void enqueue(std::function<void()> fn) override {
    waitingConnections.fetch_add(1);
    pool_.enqueue([fn = std::move(fn)] {
      waitingConnections.fetch_sub(1);
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

// Why a request's reading was given up.
enum class ReadLimit { None, Time, Size };

// The socket of one connection as httplib reads and writes it: reads are buffered, and those
// of the current request stop at its deadline and at its byte budget.
class LimitedStream final : public httplib::Stream {
 public:
  LimitedStream(int socket, std::size_t budget) : socket_(socket), budget_(budget) {}

  void startRequest(Clock::time_point deadline) {
    deadline_ = deadline;
    used_ = 0;
    limit_ = ReadLimit::None;
  }
  ReadLimit limit() const { return limit_; }
  bool buffered() const { return begin_ < end_; }

  bool is_readable() const override { return buffered() || waitFor(POLLIN, remaining()) > 0; }
  bool is_writable() const override { return waitFor(POLLOUT, kWriteTimeoutMilliseconds) > 0; }

  ssize_t read(char* pointer, std::size_t size) override {
    if (limit_ != ReadLimit::None) return -1;
    if (!buffered()) {
      for (;;) {
        const int wait = remaining();
        if (wait <= 0) {
          limit_ = ReadLimit::Time;
          return -1;
        }
        const int ready = waitFor(POLLIN, std::min(wait, kPollSliceMilliseconds));
        if (ready < 0) return -1;
        if (ready > 0) break;
      }
      const ssize_t got = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    std::size_t count = std::min(size, end_ - begin_);
    if (used_ + count > budget_) {
      limit_ = ReadLimit::Size;
      return -1;
    }
    std::memcpy(pointer, buffer_.data() + begin_, count);
    begin_ += count;
    used_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* pointer, std::size_t size) override {
    if (waitFor(POLLOUT, kWriteTimeoutMilliseconds) <= 0) return -1;
    return ::send(socket_, pointer, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return socket_; }

  // Waits until the connection has bytes or the time is up; false when it has none then. A
  // kept-alive one gives up after its grace when another connection waits for a thread.
  bool waitForData(int milliseconds, const std::atomic<bool>& stopping, bool keptAlive) const {
    if (buffered()) return true;
    const Clock::time_point since = Clock::now();
    const Clock::time_point until = since + std::chrono::milliseconds(milliseconds);
    while (!stopping.load()) {
      if (keptAlive && waitingConnections.load() > 0 && Clock::now() - since >= kIdleGrace) {
        return false;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      const int ready = waitFor(POLLIN, static_cast<int>(std::min<long long>(left, kPollSliceMilliseconds)));
      if (ready != 0) return ready > 0;
    }
    return false;
  }

 private:
  int remaining() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
  }
  int waitFor(short events, int milliseconds) const {
    pollfd descriptor{socket_, events, 0};
    for (;;) {
      const int ready = ::poll(&descriptor, 1, milliseconds);
      if (ready < 0 && errno == EINTR) continue;
      return ready;
    }
  }
  template <class Get>
  void address(Get get, std::string& ip, int& port) const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (get(socket_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host.data(), host.size(),
                      service.data(), service.size(), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host.data();
      port = std::atoi(service.data());
    }
  }

  int socket_;
  std::size_t budget_;
  std::size_t used_ = 0;
  Clock::time_point deadline_{};
  ReadLimit limit_ = ReadLimit::None;
  std::array<char, 16 * 1024> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
};

class LimitedServer final : public httplib::Server {
 public:
  explicit LimitedServer(const ServerSettings& settings) : settings_(settings) {}
  std::atomic<bool> stopping{false};

 private:
  // Each connection: requests one after another while it is kept alive, each read within the
  // limits; a request given up at a limit gets its status before the connection closes.
  bool process_and_close_socket(socket_t socket) override {
    LimitedStream stream(socket, kMaxHeadBytes + settings_.maxBodyBytes);
    bool served = false, unread = false;
    for (int request = 0; !stopping.load(); ++request) {
      const int idle = (request == 0 ? settings_.requestSeconds : settings_.keepAliveSeconds) * 1000;
      if (!stream.waitForData(idle, stopping, request > 0)) break;
      stream.startRequest(Clock::now() + std::chrono::seconds(settings_.requestSeconds));
      bool connectionClosed = false;
      const bool last = request + 1 >= kMaxRequestsPerConnection || stopping.load();
      routed = false;
      served = process_request(stream, last, connectionClosed, nullptr);
      if (stream.limit() != ReadLimit::None) {
        writeLimitAnswer(stream, stream.limit() == ReadLimit::Time ? 408 : 413);
        unread = true;
        break;
      }
      // httplib answered a request it could not take (413 for a body beyond the limit, 400,
      // 414) without reading all of it
      unread = !routed;
      if (!served || !routed || last || connectionClosed) break;
    }
    if (unread) drainBeforeClosing(socket);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
  }

  // A client still sending what the server will not read would lose the answer to the reset
  // that closing the socket sends: the server ends its side, then reads and drops what comes
  // for a moment, until the client closes.
  static void drainBeforeClosing(int socket) {
    ::shutdown(socket, SHUT_WR);
    const Clock::time_point until = Clock::now() + kDrainTime;
    std::array<char, 16 * 1024> scratch;
    std::size_t dropped = 0;
    while (dropped < kMaxDrainBytes) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return;
      pollfd descriptor{socket, POLLIN, 0};
      if (::poll(&descriptor, 1, static_cast<int>(left)) <= 0) return;
      const ssize_t got = ::recv(socket, scratch.data(), scratch.size(), 0);
      if (got <= 0) return;
      dropped += static_cast<std::size_t>(got);
    }
  }

  void writeLimitAnswer(LimitedStream& stream, int status) {
    std::array<char, 512> body{};
    settings_.errorBody(settings_.context, status, body.data(), body.size());
    const std::size_t length = std::strlen(body.data());
    const char* reason = status == 408 ? "Request Timeout" : "Payload Too Large";
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(length) + "\r\nConnection: close\r\n\r\n" +
                               std::string(body.data(), length);
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t wrote = stream.write(answer.data() + sent, answer.size() - sent);
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
    }
  }

  static constexpr int kMaxRequestsPerConnection = 1000;
  ServerSettings settings_;
};

struct Responder {
  httplib::Response* response;
};

void respond(void* responder, const ResponseView& view) {
  httplib::Response& response = *static_cast<Responder*>(responder)->response;
  response.status = view.status;
  response.set_content(std::string(view.body, view.bodySize), view.contentType);
  if (view.contentDisposition && *view.contentDisposition) {
    response.set_header("Content-Disposition", view.contentDisposition);
  }
}

std::mutex runningMutex;
LimitedServer* running = nullptr;

bool serve(const ServerSettings& settings, char* error, std::size_t errorSize) {
  try {
    LimitedServer server(settings);
    const int threads = std::max(1, settings.connectionThreads);
    server.new_task_queue = [threads] { return new CountingPool(static_cast<std::size_t>(threads)); };
    server.set_payload_max_length(settings.maxBodyBytes);
    server.set_keep_alive_timeout(settings.keepAliveSeconds);
    server.set_read_timeout(settings.requestSeconds);
    server.set_write_timeout(kWriteTimeoutMilliseconds / 1000);
    server.set_tcp_nodelay(true);
    // The page loads nothing from elsewhere and is framed by no other page.
    server.set_default_headers(
        {{"X-Content-Type-Options", "nosniff"},
         {"Content-Security-Policy",
          "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
          "frame-ancestors 'none'"},
         {"Referrer-Policy", "no-referrer"},
         {"Cache-Control", "no-cache"}});
    const httplib::Server::Handler handler = [&settings](const httplib::Request& request,
                                                         httplib::Response& response) {
      const std::string query = request.target.find('?') == std::string::npos
                                    ? std::string()
                                    : request.target.substr(request.target.find('?') + 1);
      const std::string host = request.get_header_value("Host");
      const std::string origin = request.get_header_value("Origin");
      const std::string type = request.get_header_value("Content-Type");
      const RequestView view{request.method.c_str(), request.path.c_str(), query.c_str(),
                             host.c_str(),           origin.c_str(),       type.c_str(),
                             request.body.data(),    request.body.size()};
      routed = true;
      Responder responder{&response};
      settings.handle(settings.context, view, &responder, respond);
    };
    for (const char* pattern : {".*"}) {
      server.Get(pattern, handler);
      server.Post(pattern, handler);
      server.Put(pattern, handler);
      server.Delete(pattern, handler);
      server.Patch(pattern, handler);
      server.Options(pattern, handler);
    }
    // The statuses httplib gives itself (a request it cannot read, a body beyond the limit)
    // get the program's JSON body too.
    const httplib::Server::HandlerWithResponse errorHandler = [&settings](
                                                                 const httplib::Request&,
                                                                 httplib::Response& response) {
      if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      std::array<char, 512> body{};
      settings.errorBody(settings.context, response.status, body.data(), body.size());
      response.set_content(body.data(), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    };
    server.set_error_handler(errorHandler);
    server.set_exception_handler([&settings](const httplib::Request&, httplib::Response& response,
                                             std::exception_ptr) {
      response.status = 500;
      std::array<char, 512> body{};
      settings.errorBody(settings.context, 500, body.data(), body.size());
      response.set_content(body.data(), "application/json");
    });

    int port = settings.port;
    errno = 0;  // a name that does not resolve fails without setting it
    if (port == 0) {
      port = server.bind_to_any_port(settings.bindAddress);
      if (port < 0) port = 0;
    } else if (!server.bind_to_port(settings.bindAddress, port)) {
      port = 0;
    }
    if (port == 0) {
      const std::string reason = errno != 0 ? std::strerror(errno)
                                            : "no address of this machine has that name";
      copyText(std::string("cannot listen on ") + settings.bindAddress + " port " +
                   std::to_string(settings.port) + ": " + reason,
               error, errorSize);
      return false;
    }
    {
      const std::lock_guard lock(runningMutex);
      running = &server;
    }
    settings.listening(settings.context, port);
    server.listen_after_bind();
    const std::lock_guard lock(runningMutex);
    running = nullptr;
    return true;
  } catch (const std::exception& exception) {
    copyText(std::string("the server failed: ") + exception.what(), error, errorSize);
    const std::lock_guard lock(runningMutex);
    running = nullptr;
    return false;
  }
}

void stop() {
  const std::lock_guard lock(runningMutex);
  if (!running) return;
  running->stopping.store(true);
  running->stop();
}

constexpr Functions kFunctions = {kInterfaceVersion, serve, stop};

}  // namespace

}  // namespace crtbeam::server::http_module

extern "C" __attribute__((visibility("default"))) const crtbeam::server::http_module::Functions*
crtbeam_http_module_functions() {
  return &crtbeam::server::http_module::kFunctions;
}

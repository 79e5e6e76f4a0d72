// The HTTP module: Boost.Beast's HTTP/1.1 parser on an Asio event loop, behind the plain table
// of http_module_interface.hpp. It reads requests and writes answers; what a request means is
// the program's.
//
// One thread runs the event loop and owns every socket: a connection that waits for its first
// byte, sends its request slowly or idles between two requests costs a socket and a small
// buffer, never a thread. Only a request that has arrived whole is handed to a pool of handler
// threads, whose answer the loop then writes. Each connection has one timer: its first byte must
// come within firstByteSeconds, its whole request within requestSeconds (else 408), a kept-alive
// one is closed after keepAliveSeconds of silence, an answer must be taken within 10 s. One peer
// address holds at most maxConnectionsPerPeer connections: more are closed as they are accepted.
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "server/http_module_interface.hpp"

namespace crtbeam::server::http_module {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr auto kWriteTime = std::chrono::seconds(10);
// A client still sending what the server will not read would lose the answer to the reset that
// closing the socket sends: the server ends its side, then reads and drops what comes for a
// moment, until the client closes.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kMaxDrainBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxTargetBytes = 8 * 1024;
constexpr int kMaxRequestsPerConnection = 1000;
// Answers shorter than this are sent as they are: compressing them saves nothing worth a header.
constexpr std::size_t kCompressFrom = 1024;
// Descriptors kept for the program's own files beside the connections.
constexpr rlim_t kReservedDescriptors = 64;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

constexpr std::string_view kFixedHeaders =
    // The page loads nothing from elsewhere and is framed by no other page.
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data: blob:; "
    "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-cache\r\n";

void copyText(const std::string& text, char* buffer, std::size_t size) {
  if (size == 0) return;
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether an Accept-Encoding header takes gzip (a q of 0 refuses it).
bool acceptsGzip(std::string_view header) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const auto semicolon = item.find(';');
    const std::string_view coding = trimmed(item.substr(0, semicolon));
    if (!equalsNoCase(coding, "gzip") && !equalsNoCase(coding, "x-gzip")) continue;
    if (semicolon == std::string_view::npos) return true;
    const std::string_view parameter = trimmed(item.substr(semicolon + 1));
    if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') {
      return true;
    }
    return std::strtod(std::string(parameter.substr(2)).c_str(), nullptr) > 0;
  }
  return false;
}

bool compressible(std::string_view contentType) {
  return contentType.rfind("text/", 0) == 0 || contentType.rfind("application/json", 0) == 0 ||
         contentType.rfind("image/svg+xml", 0) == 0;
}

// The body in gzip at zlib's fastest level; nullopt when zlib fails.
std::optional<std::string> gzipped(std::string_view body) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

asio::ip::address plainAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// The answer that goes back, made on a handler thread.
struct Reply {
  int status = 500;
  std::string contentType = "application/json";
  std::string body;
  std::string disposition;
  bool gzip = false;
};

void respond(void* responder, const ResponseView& view) {
  Reply& reply = *static_cast<Reply*>(responder);
  reply.status = view.status;
  reply.contentType = view.contentType ? view.contentType : "application/octet-stream";
  reply.body.assign(view.body, view.bodySize);
  reply.disposition = view.contentDisposition ? view.contentDisposition : "";
}

class Connection;

class Server {
 public:
  explicit Server(const ServerSettings& settings)
      : settings_(settings),
        handlers_(static_cast<std::size_t>(std::max(1, settings.handlerThreads))),
        acceptor_(io_),
        retry_(io_) {}

  // Binds the first address of the name that takes it; a reason when none does.
  std::optional<std::string> bind() {
    error_code error;
    tcp::resolver resolver(io_);
    const auto results = resolver.resolve(settings_.bindAddress, std::to_string(settings_.port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service,
                                          error);
    if (error || results.empty()) return std::string("no address of this machine has that name");
    std::string reason;
    for (const auto& entry : results) {
      error_code failed;
      acceptor_.open(entry.endpoint().protocol(), failed);
      if (!failed) acceptor_.set_option(tcp::acceptor::reuse_address(true), failed);
      if (!failed) acceptor_.bind(entry.endpoint(), failed);
      if (!failed) acceptor_.listen(asio::socket_base::max_listen_connections, failed);
      if (!failed) return std::nullopt;
      reason = failed.message();
      error_code ignored;
      acceptor_.close(ignored);
    }
    return reason;
  }

  int port() const { return acceptor_.local_endpoint().port(); }

  void run() {
    maxConnections_ = descriptorsForConnections();
    accept();
    // A handler that fails (no memory for a connection's buffers) ends only its connection.
    for (;;) {
      try {
        io_.run();
        break;
      } catch (const std::exception&) {
      }
    }
    handlers_.join();
  }

  // From any thread.
  void stop() {
    asio::post(io_, [this] { stopNow(); });
  }

  const ServerSettings& settings() const { return settings_; }
  asio::io_context& io() { return io_; }
  asio::thread_pool& handlers() { return handlers_; }
  bool stopping() const { return stopping_; }

  void forget(Connection* connection, const asio::ip::address& peer) {
    connections_.erase(connection);
    const auto found = peers_.find(peer);
    if (found != peers_.end() && --found->second == 0) peers_.erase(found);
  }

 private:
  // The process's limit of open files raised to its hard limit, as a server that holds many
  // connections does; what is left beside the program's own files is for connections.
  static std::size_t descriptorsForConnections() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1000;
    if (limit.rlim_cur < limit.rlim_max) {
      rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(limit.rlim_cur, 65536)
                                                        : limit.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const rlim_t usable = limit.rlim_cur > 2 * kReservedDescriptors
                              ? limit.rlim_cur - kReservedDescriptors
                              : limit.rlim_cur / 2;
    return static_cast<std::size_t>(std::min<rlim_t>(usable, 1'000'000));
  }

  void accept();
  // A connection accepted: served, or closed at once past the limits.
  void take(tcp::socket socket);
  void stopNow();

  ServerSettings settings_;
  // before the loop, so that a connection that the loop's end destroys still finds them
  std::unordered_set<Connection*> connections_;
  std::map<asio::ip::address, int> peers_;
  std::size_t maxConnections_ = 1000;
  bool stopping_ = false;
  asio::io_context io_{1};
  asio::thread_pool handlers_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
};

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket, asio::ip::address peer)
      : server_(server),
        settings_(server.settings()),
        socket_(std::move(socket)),
        timer_(server.io()),
        peer_(std::move(peer)),
        buffer_(settings_.maxHeadBytes + settings_.maxBodyBytes + 16 * 1024) {}
  ~Connection() { server_.forget(this, peer_); }

  void start() { waitForRequest(settings_.firstByteSeconds); }

  // The server is stopping: a connection that waits or is still sending its request closes; a
  // request being answered is answered, and its connection then closes.
  void stop() {
    if (state_ == State::Handling || state_ == State::Writing) {
      keepAlive_ = false;
    } else {
      close();
    }
  }

 private:
  enum class State { Waiting, Reading, Handling, Writing, Draining, Closed };

  void arm(std::chrono::steady_clock::duration time) {
    timer_.expires_after(time);
    timer_.async_wait([self = shared_from_this()](error_code error) {
      if (error || self->timer_.expiry() > Clock::now()) return;
      self->timeUp();
    });
  }

  void timeUp() {
    if (state_ == State::Reading) {
      // the read under way ends with operation_aborted, and the request gets its 408
      timedOut_ = true;
      error_code ignored;
      socket_.cancel(ignored);
    } else if (state_ != State::Handling) {
      close();
    }
  }

  void waitForRequest(int seconds) {
    state_ = State::Waiting;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(settings_.maxHeadBytes));
    parser_->body_limit(settings_.maxBodyBytes);
    timedOut_ = false;
    if (buffer_.size() > 0) {  // the next request came with the last one
      startReading();
      return;
    }
    arm(std::chrono::seconds(seconds));
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code error) {
      if (self->state_ != State::Waiting) return;
      if (error) {
        self->close();
        return;
      }
      self->startReading();
    });
  }

  void startReading() {
    state_ = State::Reading;
    arm(std::chrono::seconds(settings_.requestSeconds));
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](error_code error, std::size_t) {
                              self->headerRead(error);
                            });
  }

  // The status for a read that failed, or 0 when the connection simply ends.
  int failedReadStatus(const error_code& error) {
    if (error == http::error::bad_content_length) {
      detail_ = "its Content-Length is no count of bytes, is given twice with two values, or stands beside Transfer-Encoding";
    } else if (error == http::error::bad_transfer_encoding) {
      detail_ = "its Transfer-Encoding is given twice or stands beside Content-Length";
    }
    if (state_ != State::Reading) return 0;
    if (timedOut_) return 408;
    if (error == http::error::body_limit || error == http::error::buffer_overflow) return 413;
    if (error == http::error::header_limit) {
      const std::string_view received(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      return received.find("\r\n") == std::string_view::npos ? 414 : 431;
    }
    if (error.category() == http::make_error_code(http::error::end_of_stream).category()) {
      return error == http::error::end_of_stream || error == http::error::partial_message ? 0 : 400;
    }
    return 0;  // the connection itself failed or was closed
  }

  void headerRead(const error_code& error) {
    if (error) {
      const int status = failedReadStatus(error);
      if (status == 0) {
        close();
      } else {
        answerError(status);
      }
      return;
    }
    const auto& request = parser_->get();
    if (request.target().size() > kMaxTargetBytes) return answerError(414);
    int hosts = 0;
    bool chunked = false;
    for (const auto& field : request) {
      const std::string_view value = view(field.value());
      if (field.name() == http::field::host) {
        ++hosts;
        if (value.find('\0') != std::string_view::npos) return answerError(400, "its Host header holds a NUL");
      }
      if (field.name() == http::field::transfer_encoding) chunked = equalsNoCase(trimmed(value), "chunked");
    }
    if (hosts > 1) return answerError(400, "it has two Host headers");
    // A body is either counted (Content-Length, the parser refuses two that differ, a negative
    // one, and one beside Transfer-Encoding) or chunked; no other coding is taken.
    if (request.count(http::field::transfer_encoding) > 0 && !chunked) {
      return answerError(400, "its Transfer-Encoding is not chunked, the one coding the server takes");
    }
    if (equalsNoCase(view(request[http::field::expect]), "100-continue") && !parser_->is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](error_code failed, std::size_t) {
                          if (failed || self->state_ != State::Reading) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code error, std::size_t) {
      if (error) {
        const int status = self->failedReadStatus(error);
        if (status == 0) return self->close();
        return self->answerError(status);
      }
      self->handle();
    });
  }

  // The whole request has arrived: a handler thread answers it, the loop writes the answer.
  void handle() {
    state_ = State::Handling;
    timer_.cancel();
    const auto& request = parser_->get();
    keepAlive_ = request.keep_alive() && !server_.stopping() && ++requests_ < kMaxRequestsPerConnection;
    head_ = request.method() == http::verb::head;
    const bool loopback = peer_.is_loopback();
    const bool gzip = !loopback && acceptsGzip(view(request[http::field::accept_encoding]));
    asio::post(server_.handlers(), [self = shared_from_this(), gzip,
                                    guard = asio::make_work_guard(server_.io())]() mutable {
      self->answer(gzip);
      Connection& connection = *self;
      asio::post(connection.server_.io(),
                 [self = std::move(self), guard = std::move(guard)] { self->write(); });
    });
  }

  // On a handler thread: the program's answer, compressed where that pays.
  void answer(bool gzip) {
    try {
      const auto& request = parser_->get();
      const std::string_view target = view(request.target());
      const auto mark = target.find('?');
      const std::string_view path = target.substr(0, mark);
      const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
      const auto text = [](std::string_view part) { return Text{part.data(), part.size()}; };
      const RequestView request_view{text(view(request.method_string())),
                                     text(path),
                                     text(query),
                                     text(view(request[http::field::host])),
                                     text(view(request[http::field::origin])),
                                     text(view(request[http::field::content_type])),
                                     text(request.body())};
      reply_ = Reply{};
      settings_.handle(settings_.context, request_view, &reply_, respond);
      if (gzip && reply_.body.size() >= kCompressFrom && compressible(reply_.contentType)) {
        if (auto packed = gzipped(reply_.body)) {
          reply_.body = std::move(*packed);
          reply_.gzip = true;
        }
      }
    } catch (const std::bad_alloc&) {
      errorReply(503);
    } catch (const std::exception&) {
      errorReply(500);
    }
  }

  void errorReply(int status) {
    reply_ = Reply{};
    reply_.status = status;
    std::array<char, 1024> body{};
    settings_.errorBody(settings_.context, status, detail_.c_str(), body.data(), body.size());
    detail_.clear();
    reply_.body = body.data();
  }

  // An error the module answers itself, for a request it did not read whole.
  void answerError(int status, std::string detail = {}) {
    if (!detail.empty()) detail_ = std::move(detail);
    timer_.cancel();
    keepAlive_ = false;
    unread_ = true;
    head_ = false;
    errorReply(status);
    write();
  }

  void write() {
    if (state_ == State::Closed) return;
    state_ = State::Writing;
    if (server_.stopping()) keepAlive_ = false;
    const char* reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(reply_.status))).data();
    head_text_ = "HTTP/1.1 " + std::to_string(reply_.status) + " " + reason + "\r\n";
    head_text_ += "Content-Type: " + reply_.contentType + "\r\n";
    head_text_ += "Content-Length: " + std::to_string(reply_.body.size()) + "\r\n";
    if (!reply_.disposition.empty()) head_text_ += "Content-Disposition: " + reply_.disposition + "\r\n";
    if (reply_.gzip) head_text_ += "Content-Encoding: gzip\r\n";
    if (compressible(reply_.contentType)) head_text_ += "Vary: Accept-Encoding\r\n";
    head_text_ += kFixedHeaders;
    head_text_ += keepAlive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    const std::array<asio::const_buffer, 2> buffers{
        asio::buffer(head_text_), head_ ? asio::const_buffer() : asio::buffer(reply_.body)};
    arm(kWriteTime);
    asio::async_write(socket_, buffers, [self = shared_from_this()](error_code error, std::size_t) {
      self->written(error);
    });
  }

  void written(const error_code& error) {
    if (error || state_ != State::Writing) return close();
    reply_ = Reply{};
    if (unread_) return drain();
    if (!keepAlive_ || server_.stopping()) return close();
    waitForRequest(settings_.keepAliveSeconds);
  }

  void drain() {
    state_ = State::Draining;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    arm(kDrainTime);
    scratch_.resize(16 * 1024);
    drainMore();
  }

  void drainMore() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code error, std::size_t got) {
      self->drained_ += got;
      if (error || self->state_ != State::Draining || self->drained_ >= kMaxDrainBytes) return self->close();
      self->drainMore();
    });
  }

  void close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Server& server_;
  const ServerSettings& settings_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  asio::ip::address peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  State state_ = State::Waiting;
  bool timedOut_ = false;
  bool keepAlive_ = false;
  bool unread_ = false;
  bool head_ = false;
  int requests_ = 0;
  Reply reply_;
  std::string head_text_;
  std::vector<char> scratch_;
  std::size_t drained_ = 0;
  std::string detail_;  // what was wrong with a request refused as it was read
};

void Server::accept() {
  acceptor_.async_accept([this](error_code error, tcp::socket socket) {
    if (stopping_) return;
    if (error) {
      // out of descriptors, or a connection that ended before it was taken: try again shortly
      retry_.expires_after(kAcceptRetry);
      retry_.async_wait([this](error_code) {
        if (!stopping_) accept();
      });
      return;
    }
    try {
      take(std::move(socket));
    } catch (const std::exception&) {
      // no memory for this connection: it is closed as its socket goes, the next is taken
    }
    accept();
  });
}

void Server::take(tcp::socket socket) {
  error_code failed;
  const tcp::endpoint remote = socket.remote_endpoint(failed);
  if (failed) return;
  const asio::ip::address peer = plainAddress(remote.address());
  int& count = peers_[peer];
  if (connections_.size() >= maxConnections_ || count >= settings_.maxConnectionsPerPeer) {
    if (count == 0) peers_.erase(peer);
    socket.close(failed);
    return;
  }
  socket.set_option(tcp::no_delay(true), failed);
  auto connection = std::make_shared<Connection>(*this, std::move(socket), peer);
  ++count;
  connections_.insert(connection.get());
  connection->start();
}

void Server::stopNow() {
  stopping_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
  std::vector<std::shared_ptr<Connection>> open;
  for (Connection* connection : connections_) open.push_back(connection->shared_from_this());
  for (const auto& connection : open) connection->stop();
}

std::mutex runningMutex;
Server* running = nullptr;
bool stopRequested = false;

bool serve(const ServerSettings& settings, char* error, std::size_t errorSize) {
  try {
    Server server(settings);
    if (const auto reason = server.bind()) {
      copyText(std::string("cannot listen on ") + settings.bindAddress + " port " +
                   std::to_string(settings.port) + ": " + *reason,
               error, errorSize);
      return false;
    }
    {
      const std::lock_guard lock(runningMutex);
      running = &server;
      if (stopRequested) server.stop();
    }
    settings.listening(settings.context, server.port());
    server.run();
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
  stopRequested = true;
  if (running) running->stop();
}

constexpr Functions kFunctions = {kInterfaceVersion, serve, stop};

}  // namespace

}  // namespace crtbeam::server::http_module

extern "C" __attribute__((visibility("default"))) const crtbeam::server::http_module::Functions*
crtbeam_http_module_functions() {
  return &crtbeam::server::http_module::kFunctions;
}

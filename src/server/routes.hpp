// The HTTP side of the design page: which request goes where, what a request must carry to be
// taken (a loopback Host while the server listens on a loopback address, a JSON body of a
// bounded size and depth), and how much work runs at once. It answers every request with a
// status and a body and keeps nothing between requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/api.hpp"

namespace crtbeam::server {

struct Request {
  std::string_view method, path, query, host, origin, contentType, body;
};

struct RouterSettings {
  int jobs = 1;                  // calculations at once, each on a thread of its own
  bool loopbackOnly = true;      // refuse a Host that is no loopback name or address
  std::chrono::milliseconds requestTime{30'000};  // a calculating request's deadline
  std::chrono::milliseconds queueTime{10'000};    // how long a request waits for a thread
  std::size_t maxJsonDepth = 8;
};

class Router {
 public:
  explicit Router(const RouterSettings& settings);
  Answer handle(const Request& request);

 private:
  Answer route(const Request& request);
  template <class F>
  Answer calculating(bool wide, F&& f);

  RouterSettings settings_;
  std::counting_semaphore<1024> threads_;
};

// Whether a Host header names this machine by its loopback name or address ("localhost",
// "127.0.0.1:8866", "[::1]:8866"), with an optional port.
bool isLoopbackHost(std::string_view host);
// Whether an address to listen on is a loopback one (127.0.0.0/8, ::1, localhost).
bool isLoopbackAddress(std::string_view address);

// NAME=VALUE pairs of a query, '+' and %XX decoded; nullopt for a malformed escape.
std::optional<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view query);

}  // namespace crtbeam::server

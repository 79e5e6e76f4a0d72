/*
 * Turns one HTTP request, given as views into its text, into a status, a content type and a body.
 * handle() checks Host and Origin and turns exceptions into 503 or 500; route() then picks the
 * endpoint by path, method and body. Endpoints that compute go through calculating(), which takes
 * permits from a semaphore shared by concurrent requests and sets a deadline. The refusals that
 * need no computing come before a permit is taken, so a malformed request does not wait in the
 * queue or hold a thread.
 */
#include "server/routes.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/json.hpp"
#include "server/page_assets.hpp"

namespace crtbeam::server {

namespace {

using Json = nlohmann::json;

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool isLoopbackIPv4(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// Expects a name already in lower case and an IPv6 address without brackets, as an address to
// listen on is written.
bool isLoopbackName(const std::string& name) {
  if (name == "localhost" || name == "localhost.") return true;
  if (isLoopbackIPv4(name)) return true;
  in6_addr address{};
  return ::inet_pton(AF_INET6, name.c_str(), &address) == 1 &&
         IN6_IS_ADDR_LOOPBACK(&address);
}

// True for an empty text as well, which is how isLoopbackHost() accepts a host without a port.
bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Depth of nesting beyond which a body is refused before it is built.
struct TooDeep {};

// Returns nullopt exactly when it has filled refusal, so the caller can hand refusal on unchanged.
std::optional<Json> parseBody(std::string_view body, std::size_t maxDepth, Answer& refusal) {
  if (body.empty()) {
    refusal = errorAnswer(400, "the request needs a JSON body");
    return std::nullopt;
  }
  try {
    return Json::parse(body, [maxDepth](int depth, Json::parse_event_t, Json&) {
      // Throwing ends the parse at once. Returning false would merely drop this element and let
      // the parser go on through the rest of the body.
      if (static_cast<std::size_t>(depth) > maxDepth) throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    refusal = errorAnswer(400, "the JSON body is nested deeper than " + std::to_string(maxDepth) +
                                   " levels");
  } catch (const Json::exception& error) {
    refusal = errorAnswer(400, std::string("the body is not JSON: ") + error.what());
  }
  return std::nullopt;
}

// Permits of the calculation threads held for one request, given back at its end.
class Permits {
 public:
  explicit Permits(std::counting_semaphore<1024>& semaphore) : semaphore_(semaphore) {}
  ~Permits() {
    if (count_ > 0) semaphore_.release(count_);
  }
  // A copy would release the same permits a second time and let more calculations run than there
  // are threads.
  Permits(const Permits&) = delete;
  Permits& operator=(const Permits&) = delete;
  bool take(std::chrono::milliseconds wait) {
    if (!semaphore_.try_acquire_for(wait)) return false;
    ++count_;
    return true;
  }
  // Does not wait, so two wide requests cannot block each other while both hold permits. most is
  // the total with the permit from take(): with 8 jobs and 5 permits free, a wide request ends
  // with at most 5.
  void takeFree(int most) {
    while (count_ < most && semaphore_.try_acquire()) ++count_;
  }
  int count() const { return count_; }

 private:
  std::counting_semaphore<1024>& semaphore_;
  int count_ = 0;
};

}  // namespace

bool isLoopbackHost(std::string_view host) {
  std::string name;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets keep the colons of the address apart from the one before the port: "[::1]:8866"
    // gives the name "::1" and the port "8866".
    name = lowerCase(host.substr(1, close - 1));
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    in6_addr address{};
    if (::inet_pton(AF_INET6, name.c_str(), &address) != 1 || !IN6_IS_ADDR_LOOPBACK(&address)) {
      return false;
    }
  } else {
    // The first colon ends the name here, so an IPv6 address without brackets, as "::1", leaves an
    // empty name and is refused, like an empty Host.
    const auto colon = host.find(':');
    name = lowerCase(host.substr(0, colon));
    if (colon != std::string_view::npos) port = host.substr(colon + 1);
    if (name != "localhost" && name != "localhost." && !isLoopbackIPv4(name)) return false;
  }
  return allDigits(port) && port.size() <= 5;
}

bool isLoopbackAddress(std::string_view address) { return isLoopbackName(lowerCase(address)); }

std::optional<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view query) {
  const auto decode = [](std::string_view text) -> std::optional<std::string> {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '+') {
        out += ' ';
      } else if (c == '%') {
        // Both digits are checked before std::stoi, which would accept a sign or a blank in their
        // place and throw on other characters. "%41" becomes 'A'; "%4" at the end is malformed.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
          return std::nullopt;
        }
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += c;
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty parts, as in "a=1&&b=2", are passed over. Repeated names are kept in their order, and
    // the caller decides what they mean.
    if (part.empty()) continue;
    const auto equals = part.find('=');
    // Decoding comes after the split, so an encoded "%26" or "%3D" stays part of a name or value
    // and does not act as a separator.
    auto name = decode(part.substr(0, equals));
    auto value = decode(equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

Router::Router(const RouterSettings& settings)
    : settings_(settings), threads_(std::clamp(settings.jobs, 1, 1024)) {
  // The same clamp as for the semaphore, so that takeFree() is bounded by the number of permits
  // that exist. The semaphore's count must lie within 0 and 1024.
  settings_.jobs = std::clamp(settings.jobs, 1, 1024);
}

Answer Router::handle(const Request& request) {
  try {
    if (settings_.loopbackOnly && !isLoopbackHost(request.host)) {
      return errorAnswer(403,
                         "this server answers only requests addressed to this machine by a loopback "
                         "name (localhost, 127.0.0.1, [::1]); the Host header was '" +
                             std::string(request.host) + "'");
    }
    // A page of another site may send requests here, but not read them; it gets nothing done.
    if (!request.origin.empty() && request.origin != "http://" + std::string(request.host)) {
      return errorAnswer(403, "requests from the page of another origin ('" +
                                  std::string(request.origin) + "') are refused");
    }
    return route(request);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is caught before std::exception, its base class, which would otherwise answer
    // it with 500.
    return errorAnswer(503, "the server has no memory for this request now");
  } catch (const std::exception& error) {
    return errorAnswer(500, std::string("the request failed: ") + error.what());
  }
}

template <class F>
Answer Router::calculating(bool wide, F&& f) {
  // f runs while this object lives, so the permits go back both when the answer is ready and when
  // f throws.
  Permits permits(threads_);
  if (!permits.take(settings_.queueTime)) {
    return errorAnswer(503, "every calculation thread of the server is busy; try again");
  }
  if (wide) permits.takeFree(settings_.jobs);
  Work work;
  work.threads = permits.count();
  // The deadline starts after the wait for a permit. With the default settings a request that
  // queued for 9 s still has its full 30 s to calculate.
  work.deadline = std::chrono::steady_clock::now() + settings_.requestTime;
  return f(work);
}

Answer Router::route(const Request& request) {
  const std::string_view path = request.path;
  // HEAD is routed as GET and gets the same answer, body included.
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  const auto wrongMethod = [&](std::string_view allowed) {
    return errorAnswer(405, std::string(path) + " takes " + std::string(allowed) + ", not " +
                                std::string(request.method));
  };

  if (path.rfind("/api/", 0) == 0) {
    if (path == "/api/version") return get ? versionAnswer() : wrongMethod("GET");
    if (path == "/api/params") {
      if (!get) return wrongMethod("GET");
      const auto query = parseQuery(request.query);
      if (!query) return errorAnswer(400, "the query has a malformed %-escape");
      std::string model;
      for (const auto& [name, value] : *query) {
        if (name != "model") return errorAnswer(400, "unknown parameter '" + name + "' (the parameter is model)", name);
        // The last of several model parameters wins; without one, model stays empty.
        model = value;
      }
      return parametersAnswer(model);
    }
    const bool run = path == "/api/run", sweep = path == "/api/sweep",
               optimize = path == "/api/optimize";
    const bool check = path.rfind("/api/check/", 0) == 0;
    if (!run && !sweep && !optimize && !check) return errorAnswer(404, "no endpoint " + std::string(path));
    if (!post) return wrongMethod("POST");
    // A prefix is enough, so that "application/json; charset=utf-8" is taken.
    if (lowerCase(request.contentType).rfind("application/json", 0) != 0) {
      return errorAnswer(415, "the body must be sent as application/json");
    }
    Answer refusal;
    std::optional<Json> body = parseBody(request.body, settings_.maxJsonDepth, refusal);
    if (!body) return refusal;
    // Declared after body, so it is destroyed before body, once the calculation below has
    // returned.
    const engine::JsonRelease release(*body);
    if (check) {
      return calculating(false, [&](const Work& work) {
        return checkAnswer(path.substr(std::string_view("/api/check/").size()), *body, work);
      });
    }
    if (run) return calculating(false, [&](const Work& work) { return runAnswer(*body, work); });
    // Sweeps and optimizations ask for the free threads as well; a run, a check and a download
    // keep to one.
    if (sweep) return calculating(true, [&](const Work& work) { return sweepAnswer(*body, work); });
    return calculating(true, [&](const Work& work) { return optimizeAnswer(*body, work); });
  }

  if (path.rfind("/download/", 0) == 0) {
    if (!get) return wrongMethod("GET");
    const auto query = parseQuery(request.query);
    if (!query) return errorAnswer(400, "the query has a malformed %-escape");
    return calculating(false, [&](const Work& work) {
      return downloadAnswer(path.substr(std::string_view("/download/").size()), *query, work);
    });
  }

  const PageAsset* asset = findPageAsset(path == "/index.html" ? "/" : path);
  if (!asset) return errorAnswer(404, "no page " + std::string(path));
  if (!get) return wrongMethod("GET");
  return Answer{200, std::string(asset->contentType),
                std::string(reinterpret_cast<const char*>(asset->data), asset->size), {}};
}

}  // namespace crtbeam::server

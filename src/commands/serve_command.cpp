/*
 * Runs the web server of the design page from a module loaded at run time. serveCommand reads the
 * options, loads the module, starts a thread that waits for ending signals, and then stays in the
 * module's serve call until the server stops. The module calls back into handle for requests,
 * errorBody for failures of its own and listening for the address, with a Serving object as the
 * context that handle and listening share. Signals have to be blocked before the first thread
 * starts, and the watcher joined before the function returns.
 */
#include "commands/serve_command.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/command_help.hpp"
#include "commands/command_line_errors.hpp"
#include "graphics/font_files.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/work_pool.hpp"
#include "server/http_module_interface.hpp"
#include "server/routes.hpp"
#include "service/exit_status.hpp"
#include "service/input_settings.hpp"
#include "service/name_messages.hpp"

// Handed to posix_spawnp so that the browser opener gets this process's environment.
extern char** environ;

namespace crtbeam::commands {

namespace {

// The server's parts that serve runs.
namespace http_module = server::http_module;
using server::Answer;
using server::errorAnswer;
using server::isLoopbackAddress;
using server::Request;
using server::Router;
using server::RouterSettings;

// Relative to the executable's folder, so the module is found wherever the program is installed: a
// program in /opt/x/bin loads /opt/x/lib/crtbeam/crtbeam_http.so.
constexpr std::string_view kModuleFolder = "../lib/crtbeam";
constexpr std::string_view kModuleFile = "crtbeam_http.so";
constexpr int kDefaultPort = 8866;
// The message for --jobs in readOptions writes this number out, so the two have to change
// together.
constexpr int kMaxJobs = 1024;
constexpr int kDefaultConnectionsPerPeer = 64;
constexpr int kMaxConnectionsPerPeer = 100'000;
// errorBody shows this and the body limit in KiB by whole division by 1024 (16 and 64); a value
// that is no multiple of 1024 would be shown rounded down.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
constexpr int kFirstByteSeconds = 2;
constexpr int kRequestSeconds = 10;
constexpr int kKeepAliveSeconds = 5;

struct ServeOptions {
  int port = kDefaultPort;
  std::string bind = "127.0.0.1";
  bool open = false;
  // 0 means not given, a value the command line itself refuses; serveCommand then takes the number
  // of available processors.
  int jobs = 0;
  int connectionsPerPeer = kDefaultConnectionsPerPeer;
};

void say(const std::string& message) { platform::writeAll(STDERR_FILENO, "crtbeam serve: " + message + "\n"); }

// Takes the whole text or nothing. std::from_chars skips no spaces and takes no plus sign, a
// number too large for int sets its error, and for "80x" the read stops before the end of the
// text, which is refused as well.
std::optional<int> wholeNumber(std::string_view text, int low, int high) {
  int value = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || read.ec != std::errc{} || read.ptr != text.data() + text.size() ||
      value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// What is wrong with a text that is written as a numeric address but is none (256.1.1.1, 1.2.3,
// ::g), so that it is refused in the program's own words before any name is looked up; nullopt
// for an address, and for a name, which is looked up when the server binds.
std::optional<std::string> literalAddressFault(std::string_view text) {
  // inet_pton needs a text that ends in a zero, which a string_view does not promise.
  const std::string address(text);
  in_addr v4{};
  in6_addr v6{};
  // A colon appears in neither a host name nor an IPv4 address, so such a text can only be meant
  // as IPv6. It is typed without brackets: "[::1]" is refused here, and the brackets are added
  // later for the URL.
  if (address.find(':') != std::string::npos) {
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return std::nullopt;
    return "is no IPv6 address";
  }
  // Only digits and dots make a text numeric: 1.2.3 is tested as an address and refused, while
  // host1 passes as a name. An empty text would count as numeric too, but readOptions turns it
  // away earlier.
  const bool numeric = std::all_of(address.begin(), address.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (!numeric) return std::nullopt;  // a name
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return std::nullopt;
  return "is no IPv4 address (four numbers from 0 to 255 joined by dots)";
}

// The command line; a status to end with (after --help, or a usage error said).
std::optional<int> readOptions(int argc, char** argv, ServeOptions& options) {
  // std::less<> lets the string views of the options be looked up without making a string for
  // each.
  std::map<std::string, std::string, std::less<>> given;  // each option's value, as typed
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    std::optional<std::string_view> value;
    // Splits --port=80 into --port and 80 at the first equals sign, so a value may contain further
    // ones. Words without two leading dashes are not split.
    if (const auto equals = option.find('='); option.rfind("--", 0) == 0 && equals != std::string_view::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    if (option == "--help" || option == "-h") {
      return platform::writeAll(STDOUT_FILENO, commands::commandHelp(commands::kServe))
                 ? service::kStatusDone
                 : service::kStatusOutputFailed;
    }
    // The short form becomes the long one before the checks, so that giving both counts as giving
    // the option twice.
    if (option == commands::options::kJobs.shortName) option = commands::options::kJobs.name;
    if (option == "--open") {
      if (value) {
        say("--open takes no value");
        return service::kStatusUsage;
      }
      if (given.contains(option)) {
        say("--open is given twice: give it once");
        return service::kStatusUsage;
      }
      given.emplace(option, "");
      options.open = true;
      continue;
    }
    constexpr std::string_view kPeer = commands::options::kConnectionsPerPeer.name;
    // Tested before a value is taken, so that an unknown option at the end of the line is reported
    // as unknown and not as lacking its value.
    if (option != "--port" && option != "--bind" && option != "--jobs" && option != kPeer) {
      const std::string_view names[] = {"--port", "--bind", "--open", "--jobs", kPeer, "--help"};
      say("unknown option " + service::quoteTyped(argv[i]) + service::didYouMean(option, names) +
          " (the options are --port, --bind, --open, --jobs, " + std::string(kPeer) +
          "; see crtbeam serve --help)");
      return service::kStatusUsage;
    }
    if (!value) {
      if (i + 1 >= argc) {
        say(std::string(option) + " needs a value");
        return service::kStatusUsage;
      }
      // The next word is the value whatever it looks like: --port --open reads "--open" as the
      // port, which wholeNumber then refuses.
      value = argv[++i];
    }
    // A repeat is refused even with the same value, and the message quotes both.
    if (const auto earlier = given.find(option); earlier != given.end()) {
      say(std::string(option) + " is given twice (" + service::quoteTyped(earlier->second) + " and " +
          service::quoteTyped(*value) + "): give it once");
      return service::kStatusUsage;
    }
    given.emplace(option, *value);
    if (option == "--bind") {
      if (value->empty()) {
        say("--bind needs an address");
        return service::kStatusUsage;
      }
      if (const auto wrong = literalAddressFault(*value)) {
        say("--bind takes an address of this machine or its name: " + service::quoteTyped(*value) + " " + *wrong);
        return service::kStatusUsage;
      }
      options.bind = *value;
    } else if (option == kPeer) {
      const auto count = wholeNumber(*value, 1, kMaxConnectionsPerPeer);
      if (!count) {
        say(std::string(kPeer) + " takes a whole number from 1 to " + std::to_string(kMaxConnectionsPerPeer) +
            ", not " + service::quoteTyped(*value));
        return service::kStatusUsage;
      }
      options.connectionsPerPeer = *count;
    } else if (option == "--port") {
      // 0 is allowed; listening prints the port the module reports, not this option.
      const auto port = wholeNumber(*value, 0, 65535);
      if (!port) {
        say("--port takes a port number from 0 to 65535, not " + service::quoteTyped(*value));
        return service::kStatusUsage;
      }
      options.port = *port;
    } else {
      // What is left here is --jobs, since the test above let only four options through.
      const auto jobs = wholeNumber(*value, 1, kMaxJobs);
      if (!jobs) {
        say("--jobs takes a whole number from 1 to 1024, not " + service::quoteTyped(*value));
        return service::kStatusUsage;
      }
      options.jobs = *jobs;
    }
  }
  return std::nullopt;
}

// Returns the module's table of functions, or nullptr with the reason in error. The module is not
// unloaded, because the server runs its code until the process ends.
const http_module::Functions* loadModule(std::string& error) {
  const std::filesystem::path program = graphics::executableFolder();
  if (program.empty()) {
    error = "the HTTP module cannot be found: the program's own folder is unknown";
    return nullptr;
  }
  const std::filesystem::path file = (program / kModuleFolder / kModuleFile).lexically_normal();
  // RTLD_NOW resolves all functions at once, so a module that does not fit the system's libraries
  // fails here with a reason and not in the middle of a request. RTLD_LOCAL keeps its symbols out
  // of the lookups of other libraries.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read at once, because a later call of the dl functions would replace the text.
    const char* reason = ::dlerror();
    error = "the HTTP module " + file.string() + " cannot be loaded: " +
            (reason ? reason : "unknown reason") +
            " (reinstall crtbeam: the module is built with it)";
    return nullptr;
  }
  using Entry = const http_module::Functions* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kHttpModuleEntryName));
  const http_module::Functions* functions = entry ? entry() : nullptr;
  // The version is compared before another member of the table is used, since with another version
  // the rest of the layout could differ.
  if (!functions || functions->interfaceVersion != http_module::kInterfaceVersion) {
    error = "the HTTP module " + file.string() + " does not belong to this version of crtbeam";
    return nullptr;
  }
  return functions;
}

// The context the module carries as a void pointer. It does not own the router; both are locals of
// serveCommand and outlive the serve call.
struct Serving {
  Router* router;
  std::string shownAddress;  // as in a URL: 127.0.0.1, [::1]
  bool open;
};

// Carries one request from the module to the router and its answer back. The request holds views
// into the module's memory and copies nothing.
void handle(void* context, const http_module::RequestView& view, void* responder,
            http_module::Respond respond) {
  Router& router = *static_cast<Serving*>(context)->router;
  const auto text = [](http_module::Text part) { return std::string_view(part.data, part.size); };
  const Request request{text(view.method), text(view.path),   text(view.query),      text(view.host),
                        text(view.origin), text(view.contentType), text(view.body)};
  const Answer answer = router.handle(request);
  const std::string disposition =
      answer.fileName.empty() ? std::string() : "attachment; filename=\"" + answer.fileName + "\"";
  // The pointers lead into answer and disposition, which end with this function, so they are valid
  // for the duration of this call and no longer. The body goes with its size, the other texts end
  // in a zero.
  respond(responder, {answer.status, answer.contentType.c_str(), answer.body.data(),
                      answer.body.size(), disposition.c_str()});
}

// Words the failures the module reports by status, without passing through the router. The limits
// in the messages come from the same constants that serveCommand gives the module.
void errorBody(void*, std::int32_t status, const char* detail, char* buffer, std::size_t size) {
  std::string message;
  switch (status) {
    case 408:
      message = "the request did not arrive whole within " + std::to_string(kRequestSeconds) + " s";
      break;
    case 413:
      message = "the request is larger than the server takes (" +
                std::to_string(kMaxBodyBytes / 1024) + " KiB of body)";
      break;
    case 400:
      message = "the request could not be read as HTTP";
      // The detail may be null or empty, and is used for this status alone.
      if (detail && *detail) message += std::string(": ") + detail;
      break;
    case 414:
      message = "the request's target is longer than the server takes";
      break;
    case 431:
      message = "the request's headers are larger than the server takes (" +
                std::to_string(kMaxHeadBytes / 1024) + " KiB)";
      break;
    case 503:
      message = "the server has no memory for this request now";
      break;
    default:
      message = "HTTP status " + std::to_string(status);
  }
  const std::string body = errorAnswer(status, message).body;
  // size counts the ending zero and must be at least 1. With a size of 512 and a body of 600
  // bytes, 511 are copied and the zero goes to index 511; a longer body is cut.
  const std::size_t length = std::min(body.size(), size - 1);
  std::memcpy(buffer, body.data(), length);
  buffer[length] = '\0';
}

// A failure to start the opener is only reported, and the server goes on.
void openBrowser(const std::string& url) {
  // The opener is not waited for: its end is reaped by the system.
  std::signal(SIGCHLD, SIG_IGN);
  const char* arguments[] = {"xdg-open", url.c_str(), nullptr};
  pid_t child = 0;
  // The URL is passed as an argument of its own, with no shell in between. The cast is needed
  // because the function's type asks for pointers to non-const characters, although it does not
  // change them.
  if (::posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char* const*>(arguments),
                     environ) != 0) {
    say("cannot open the page in a browser (xdg-open): open " + url + " yourself");
  }
}

// The address is printed from here because the port comes from the module; with --port 0 the
// option could not tell it.
void listening(void* context, std::int32_t port) {
  const Serving& serving = *static_cast<Serving*>(context);
  const std::string url = "http://" + serving.shownAddress + ":" + std::to_string(port) + "/";
  platform::writeAll(STDOUT_FILENO, "crtbeam: serving " + url + " \u2014 Ctrl-C ends\n");
  if (serving.open) openBrowser(url);
}

}  // namespace

int serveCommand(int argc, char** argv) {
  ServeOptions options;
  if (const auto end = readOptions(argc, argv, options)) return *end;
  std::string error;
  // Loaded before the signal mask is changed and the watcher starts, so that a failure can return
  // with no thread to join.
  const http_module::Functions* module = loadModule(error);
  if (!module) {
    say(error);
    return service::kStatusOutputFailed;
  }

  // The ending signals are taken by one thread, which stops the server; every other thread
  // (the module's among them) inherits the blocked mask.
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
  // Needed for sigtimedwait below: a signal that is not blocked would end the process by its
  // default action before the watcher could take it.
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  // A write to a connection the other side has closed then returns an error and does not end the
  // whole server.
  std::signal(SIGPIPE, SIG_IGN);
  // Stays 0 when no signal came, which separates a server that ended by itself from one that was
  // stopped.
  std::atomic<int> endedBy{0};
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    // Waits in slices of 0.2 s, so that the watcher notices within that time when the server has
    // ended without a signal.
    const timespec slice{0, 200'000'000};
    while (!finished.load()) {
      // A slice that runs out returns -1, and the loop looks at finished again.
      const int signal = ::sigtimedwait(&ending, nullptr, &slice);
      if (signal > 0) {
        endedBy.store(signal);
        // Makes the serve call in the main thread return. The watcher takes one signal; a second
        // one during the shutdown stays blocked and pending.
        module->stop();
        return;
      }
    }
  });

  RouterSettings settings;
  settings.jobs = options.jobs > 0 ? options.jobs : platform::availableProcessors();
  // Taken from the address as typed, before brackets are put round it for the URL.
  settings.loopbackOnly = isLoopbackAddress(options.bind);
  Router router(settings);
  // An IPv6 address needs brackets in a URL, where a colon otherwise starts the port: ::1 is shown
  // as [::1].
  Serving serving{&router,
                  options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind,
                  options.open};
  // The values go by position and have to follow the order of the struct's members. The third
  // grows with the jobs within limits: 8 jobs give 32, raised to 64; 32 give 128; 100 give 400,
  // cut to 256.
  const http_module::ServerSettings server{options.bind.c_str(),
                                           options.port,
                                           std::clamp(4 * settings.jobs, 64, 256),
                                           options.connectionsPerPeer,
                                           kMaxHeadBytes,
                                           kMaxBodyBytes,
                                           kFirstByteSeconds,
                                           kRequestSeconds,
                                           kKeepAliveSeconds,
                                           handle,
                                           errorBody,
                                           listening,
                                           &serving};
  // Filled with zeros, so it reads as an empty text as long as nothing is written to it.
  std::array<char, 512> reason{};
  const bool served = module->serve(server, reason.data(), reason.size());
  // Set before the join, as the watcher would otherwise wait for a signal without end. The join
  // comes before the locals it refers to go away.
  finished.store(true);
  watcher.join();
  if (!served) {
    say(reason.data());
    return service::kStatusOutputFailed;
  }
  const int signal = endedBy.load();
  if (signal == 0) return service::kStatusDone;
  platform::writeAll(STDERR_FILENO, signal == SIGINT    ? "crtbeam: interrupted (SIGINT)\n"
                                    : signal == SIGTERM ? "crtbeam: terminated (SIGTERM)\n"
                                                        : "crtbeam: hung up (SIGHUP)\n");
  // The status tells which signal ended the server: the base plus 2 for SIGINT, plus 15 for
  // SIGTERM.
  return service::kStatusSignalBase + signal;
}

}  // namespace crtbeam::commands

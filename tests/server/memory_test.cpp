// A request whose allocation fails is answered 503 with a message, and the server goes on: in
// the router, for every kind of calculating request, and through HTTP in a whole server, where
// the failure may come in the router or in the HTTP module as it takes the answer. Memory is
// made short by the test program's operator new (short_memory.hpp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/serve_command.hpp"
#include "server/routes.hpp"
#include "short_memory.hpp"

namespace crtbeam::server {
namespace {

using crtbeam::testing::Allocations;

struct Reply {
  int status = 0;
  std::string body;
};

// The answer is 503 with the message of a request that found no memory.
void expectNoMemory(const Reply& reply, const std::string& what) {
  EXPECT_EQ(reply.status, 503) << what << "\n" << reply.body;
  const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << what << "\n" << reply.body;
  EXPECT_EQ(body.value("status", 0), 503) << what;
  EXPECT_NE(body.value("error", "").find("no memory"), std::string::npos) << what << "\n" << reply.body;
}

// A request whose large allocations fail: first each in turn alone (the n-th, for n = 1, 2, ...
// until the request makes fewer and is answered), then all of them from places spread over the
// request (memory short from its k-th allocation on, until none comes after). Each answer is
// 503 for lack of memory (a request answered 200 made fewer than n), and after each the server
// answers the next request. memory is the record the server's allocations follow; send() asks,
// next() asks the next request.
template <class Send, class Next>
void failEach(const std::string& what, Allocations& memory, Send&& send, Next&& next) {
  const auto answered = [&](const Reply& reply, const std::string& where) {
    if (reply.status != 200) expectNoMemory(reply, where);
    const Reply after = next();
    EXPECT_EQ(after.status, 200) << where << ": the next request\n" << after.body;
    return reply.status == 200 || after.status != 200;
  };
  long n = 1;
  for (; n < 10'000; ++n) {
    memory.failLargeRequest(n);
    const Reply reply = send();
    const long made = memory.large.load();
    memory.failLargeRequest(0);
    const std::string where = what + ", large allocation " + std::to_string(n) + " failed";
    if (reply.status == 200) {
      EXPECT_LT(made, n) << where << ", and yet the request was answered 200";
    }
    if (answered(reply, where)) break;
  }
  EXPECT_GT(n, 1) << what << ": no large allocation to fail";
  for (long k = 1; k < 100'000'000; k = k + 1 + k / 3) {
    memory.runShortFrom(k);
    const Reply reply = send();
    memory.runShortFrom(0);
    if (answered(reply, what + ", memory short from allocation " + std::to_string(k))) break;
  }
}

TEST(ServerMemory, EveryCalculatingRequestWhoseAllocationFailsIs503AndTheNextIsAnswered) {
  RouterSettings settings;
  settings.jobs = 2;
  // a calculation thread kept by a failed request would make the next one wait, and fail
  settings.queueTime = std::chrono::milliseconds(200);
  Router router(settings);
  const auto ask = [&](const Request& request) {
    Answer answer = router.handle(request);
    return Reply{answer.status, std::move(answer.body)};  // (no copy: it would allocate)
  };
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    const char* query;
    const char* body;
  };
  const Case cases[] = {
      {"a run", "POST", "/api/run", "", R"({"lens":0.1})"},
      {"a run of the physical model", "POST", "/api/run", "", R"({"model":"physical","lens":0.1})"},
      {"a checked run", "POST", "/api/check/run", "", R"({"lens":"0.1"})"},
      {"a sweep on two threads", "POST", "/api/sweep", "", R"({"vary":["lens=0.03:0.14:200"],"csv":true})"},
      {"a search", "POST", "/api/optimize", "", R"({"vary":["lens=0.03:0.14"],"minimize":"minRadius"})"},
      {"the trajectory's download", "GET", "/download/trajectory.csv", "lens=0.1", ""},
      {"the column's picture", "GET", "/download/column.svg", "lens=0.1", ""},
  };
  Allocations& memory = crtbeam::testing::allocations();
  for (const Case& c : cases) {
    failEach(
        c.what, memory,
        [&] {
          return ask({c.method, c.path, c.query, "localhost", {}, *c.body ? "application/json" : "",
                      c.body});
        },
        [&] {
          return ask({"POST", "/api/run", {}, "localhost", {}, "application/json", R"({"lens":0.09})"});
        });
  }
}

// ---- A whole server ----------------------------------------------------------------------

// One request over a connection of its own; status 0 when no answer came within a minute.
Reply ask(int port, const std::string& method, const std::string& path, const std::string& body = {}) {
  Reply reply;
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return reply;
  const timeval patience{60, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (!body.empty()) {
      request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      std::string answer;
      char buffer[4096];
      for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
      const auto head = answer.find("\r\n\r\n");
      if (answer.rfind("HTTP/1.1 ", 0) == 0 && head != std::string::npos) {
        reply.status = std::stoi(answer.substr(9, 3));
        reply.body = answer.substr(head + 4);
      }
    }
  }
  ::close(socket);
  return reply;
}

TEST(ServerMemory, AServerAnswers503ToARequestWithoutMemoryAndGoesOn) {
  // `crtbeam serve` in a child process whose allocations follow a record in memory shared with
  // this one, which makes it run short while a request is answered.
  void* shared = ::mmap(nullptr, sizeof(Allocations), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Allocations& memory = *new (shared) Allocations;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    crtbeam::testing::followAllocations(memory);
    std::string words[] = {"serve", "--port", "0", "--jobs", "2"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    _exit(commands::serveCommand(static_cast<int>(argv.size()) - 1, argv.data()));
  }
  ::close(out[1]);
  // "crtbeam: serving http://127.0.0.1:PORT/ ...": the port it listens on
  std::string said;
  char c = 0;
  while (said.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
  ::close(out[0]);
  const auto colon = said.find("127.0.0.1:");
  int port = 0;
  if (colon != std::string::npos) port = std::atoi(said.c_str() + colon + 10);
  if (port > 0) {
    failEach(
        "a run through HTTP", memory,
        [&] { return ask(port, "POST", "/api/run", R"({"lens":0.1})"); },
        [&] { return ask(port, "GET", "/api/version"); });
  }
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(port, 0) << said;
  // it ended as told, not by a fault
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  ::munmap(shared, sizeof(Allocations));
}

}  // namespace
}  // namespace crtbeam::server

// The HTTP side of the design page without a socket: which Host and Origin are taken, how a
// query reads, and what each kind of bad request is answered.
#include "server/routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <string>

namespace crtbeam::server {
namespace {

// A Host header and a bind address are read by different rules. A Host may carry a port and needs
// brackets around an IPv6 address, so ::1 is refused as a Host in the table and accepted as an
// address below it.
TEST(Routes, OnlyLoopbackNamesAndAddressesAreLoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},          {"LocalHost:8866", true},     {"localhost.:80", true},
      {"127.0.0.1", true},          {"127.0.0.1:8866", true},     {"127.1.2.3:1", true},
      {"[::1]", true},              {"[::1]:8866", true},         {"[0:0:0:0:0:0:0:1]:9", true},
      {"", false},                  {"evil.example", false},      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false}, {"128.0.0.1", false},    {"10.0.0.1:8866", false},
      {"[::2]:8866", false},        {"[::1", false},              {"[::1]x", false},
      {"localhost:80x", false},     {"localhost:123456", false},  {"::1", false},
      {"0.0.0.0:8866", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
  EXPECT_TRUE(isLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(isLoopbackAddress("::1"));
  EXPECT_TRUE(isLoopbackAddress("localhost"));
  EXPECT_FALSE(isLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(isLoopbackAddress("::"));
  EXPECT_FALSE(isLoopbackAddress("192.168.1.2"));
}

TEST(Routes, AQueryReadsItsPairsDecoded) {
  // One string holds the edge cases: the empty piece between && gives no pair, %20 is decoded in a
  // name too, and flag without an equals sign gets an empty value. In a%2Bb+c the escaped plus
  // stays a plus while the bare one becomes a blank, giving "a+b c".
  const auto pairs = parseQuery("lens=0.09&Ua=1200&&name%20x=a%2Bb+c&flag");
  ASSERT_TRUE(pairs);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"lens", "0.09"}, {"Ua", "1200"}, {"name x", "a+b c"}, {"flag", ""}};
  EXPECT_EQ(*pairs, expected);
  // An escape cut short or with digits that are not hexadecimal refuses the whole query; the
  // caller gets no list at all, not the pairs read so far.
  EXPECT_FALSE(parseQuery("lens=%2"));
  EXPECT_FALSE(parseQuery("lens=%zz"));
  // An empty query is a success with no pairs, which callers must tell apart from the refusal
  // above.
  EXPECT_TRUE(parseQuery("")->empty());
}

class RouterTest : public ::testing::Test {
 protected:
  // The defaults describe a request that passes the host, origin and type checks, so a test
  // changes just the argument it is about. An empty origin stands for a request that names none.
  Answer send(std::string_view method, std::string_view path, std::string_view body = {},
              std::string_view host = "127.0.0.1:8866", std::string_view origin = {},
              std::string_view type = "application/json", std::string_view query = {}) {
    // The request is filled by position, and its order is not that of the parameters above: query
    // comes third and body last. Nearly all are string views, so a swapped pair would still
    // compile.
    return router.handle({method, path, query, host, origin, type, body});
  }
  // Parsing throws on a body that is not JSON, which fails the test that asked for it.
  static nlohmann::json json(const Answer& answer) { return nlohmann::json::parse(answer.body); }

  // Built anew for each test with default settings, under which only loopback hosts are taken.
  // Tests that need other settings make a router of their own.
  Router router{RouterSettings{}};
};

TEST_F(RouterTest, RefusesHostsOriginsAndBodiesItDoesNotTake) {
  EXPECT_EQ(send("GET", "/api/version", {}, "evil.example").status, 403);
  EXPECT_EQ(send("GET", "/api/version", {}, "").status, 403);
  // The Host is good here, so the 403 comes from the Origin alone; the next request differs only
  // in an Origin that matches its Host, and is answered.
  EXPECT_EQ(send("POST", "/api/run", R"({"lens":0.1})", "127.0.0.1:8866", "http://evil.example").status,
            403);
  EXPECT_EQ(send("POST", "/api/run", R"({"lens":0.1})", "127.0.0.1:8866", "http://127.0.0.1:8866").status,
            200);
  // The body is the one accepted above, so the declared type alone causes the 415.
  EXPECT_EQ(send("POST", "/api/run", R"({"lens":0.1})", "127.0.0.1:8866", {}, "text/plain").status, 415);
  // A known path asked with the wrong method is 405, while an unknown path is 404.
  EXPECT_EQ(send("GET", "/api/run").status, 405);
  EXPECT_EQ(send("DELETE", "/").status, 405);
  EXPECT_EQ(send("GET", "/nothing").status, 404);
  EXPECT_EQ(send("GET", "/download/../../etc/passwd", {}, "localhost", {}, {}, "lens=0.1").status, 404);

  // The brackets balance, so this is well-formed JSON, refused for its depth of 100 alone; the
  // message is checked because other bad bodies are answered 400 too.
  const Answer deep = send("POST", "/api/run", std::string(100, '[') + std::string(100, ']'));
  EXPECT_EQ(deep.status, 400);
  EXPECT_NE(json(deep)["error"].get<std::string>().find("nested deeper"), std::string::npos);
}

TEST_F(RouterTest, AnOpenBindTakesAnyHostButNoForeignOrigin) {
  RouterSettings settings;
  // This lifts the restriction on Host only. An Origin that differs from the Host is still
  // refused, as the second request shows.
  settings.loopbackOnly = false;
  Router open(settings);
  EXPECT_EQ(open.handle({"GET", "/api/version", {}, "crt-lab.example:8866", {}, {}, {}}).status, 200);
  EXPECT_EQ(open.handle({"GET", "/api/version", {}, "crt-lab.example:8866", "http://evil.example", {}, {}})
                .status,
            403);
}

TEST_F(RouterTest, ErrorsAreJsonWithTheirStatusAndField) {
  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* field;
  };
  // 400 is for a request that cannot be read, 413 for a sweep of too many points, and 422 for a
  // well-formed request whose design is refused. The field is a path into the body, such as
  // vary[0].count for the count of the first entry; an empty one here means that the field is not
  // checked.
  const Case cases[] = {
      {"/api/run", R"({"lens":0.1,"inputs":{"Ua":"1200 m"}})", 400, "inputs.Ua"},
      {"/api/run", R"({"lens":"40 kV","inputs":{}})", 400, "lens"},
      {"/api/run", R"({"lens":0.1,"inputs":{"Uq":1}})", 400, "inputs.Uq"},
      {"/api/run", R"({"lens":[0.1]})", 400, "lens"},
      {"/api/run", R"({"lens":0.1,"model":"physics"})", 400, "model"},
      {"/api/run", R"({"lens":0.1,"inputs":{"S":0}})", 422, ""},
      {"/api/run", R"({"lens":0.2})", 422, ""},
      {"/api/sweep", R"({"vary":["lens=0.03:0.14:100001"]})", 413, "vary"},
      {"/api/sweep", R"({"vary":[{"name":"lens","from":0.03,"to":0.14,"count":2.5}]})", 400, "vary[0].count"},
      {"/api/sweep", R"({"vary":[{"name":"lens","from":0.03,"to":0.14,"count":3,"step":1}]})", 400, "vary[0].step"},
      {"/api/optimize", R"({"vary":["lens=0.03:0.14"],"minimize":3})", 400, "minimize"},
      {"/api/optimize", R"({"vary":["lens=0.03:0.14"],"minimize":"minRadius","grid":-1})", 400, "grid"},
  };
  for (const Case& c : cases) {
    const Answer answer = send("POST", c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    EXPECT_EQ(answer.contentType, "application/json");
    const nlohmann::json body = json(answer);
    EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty()) << c.body;
    if (*c.field) {
      EXPECT_EQ(body["field"], c.field) << c.body;
    }
  }
}

TEST_F(RouterTest, ARefusedDesignKeepsItsOutcomeAndCode) {
  // The outcome's status is not the HTTP status, which is 422 for both designs here, but the
  // number the run command exits with: 131 for S=0 and 3 for a rejected lens.
  const nlohmann::json body = json(send("POST", "/api/run", R"({"lens":0.1,"inputs":{"S":0}})"));
  EXPECT_EQ(body["outcome"]["code"], "M6103");
  EXPECT_EQ(body["outcome"]["status"], 131);
  EXPECT_EQ(body["inputs"]["S"], 0.0);
  const nlohmann::json rejected = json(send("POST", "/api/run", R"({"lens":0.2})"));
  EXPECT_EQ(rejected["outcome"]["status"], 3);
  EXPECT_EQ(rejected["outcome"]["calculation"], "lensRejected");
  EXPECT_EQ(rejected["error"], rejected["outcome"]["message"]);
}

TEST_F(RouterTest, ASweepPastItsDeadlineIsGivenUpWith503) {
  RouterSettings settings;
  // A negative time puts the deadline before the start of the request, so the 503 does not depend
  // on how fast the machine is.
  settings.requestTime = std::chrono::milliseconds(-1);
  Router late(settings);
  const Answer answer = late.handle({"POST", "/api/sweep", {}, "localhost", {}, "application/json",
                                     R"({"vary":["Ua=800:1600:40"],"lens":0.1})"});
  EXPECT_EQ(answer.status, 503);
  EXPECT_NE(answer.body.find("more than its time"), std::string::npos);
  // a deadline that passes while the points are computed: given up between two of them, not
  // after a chunk of hundreds (a physical point without traced rays takes milliseconds, these 500
  // a second or more)
  settings.requestTime = std::chrono::milliseconds(5);
  // The complete sweep below also runs with two jobs, so that the two durations can be compared.
  settings.jobs = 2;
  Router soon(settings);
  const auto started = std::chrono::steady_clock::now();
  const Answer cut = soon.handle({"POST", "/api/sweep", {}, "localhost", {}, "application/json",
                                  R"({"model":"physical","vary":["Ua=800:1600:500"],"inputs":{"rays":0},"lens":0.1})"});
  EXPECT_EQ(cut.status, 503) << cut.body;
  EXPECT_NE(cut.body.find("more than its time"), std::string::npos);
  RouterSettings ample;
  ample.jobs = 2;
  // This instant ends the first measurement and starts the second: whole - started covers the cut
  // sweep, and the time from whole to the final check covers the complete one. If the cut sweep
  // took 50 ms and the complete one 1 s, the check would hold.
  const auto whole = std::chrono::steady_clock::now();
  EXPECT_EQ(Router(ample)
                .handle({"POST", "/api/sweep", {}, "localhost", {}, "application/json",
                         R"({"model":"physical","vary":["Ua=800:1600:500"],"inputs":{"rays":0},"lens":0.1})"})
                .status,
            200);
  // the cut request stopped well before the whole of its work
  EXPECT_LT(whole - started, std::chrono::steady_clock::now() - whole);
  // a single calculation has no points to stop between: it is answered
  EXPECT_EQ(late.handle({"POST", "/api/run", {}, "localhost", {}, "application/json", R"({"lens":0.1})"})
                .status,
            200);
}

TEST_F(RouterTest, ASearchPastItsDeadlineStopsAtItsNextCalculationWith503) {
  // The deadline passes while the grid of the physical model is computed (its points take
  // milliseconds, these 400 a second or more): the search stops between two of them and frees
  // its threads, well before the whole search; with time enough the same search is answered.
  const std::string body =
      R"({"model":"physical","vary":["Ua=800:1600"],"minimize":"spot","lens":0.1,"grid":400})";
  // Both searches send the same body with the same number of jobs, so only the time allowed
  // differs between them.
  RouterSettings settings;
  settings.requestTime = std::chrono::milliseconds(5);
  settings.jobs = 2;
  Router soon(settings);
  const auto started = std::chrono::steady_clock::now();
  const Answer cut = soon.handle({"POST", "/api/optimize", {}, "localhost", {}, "application/json", body});
  EXPECT_EQ(cut.status, 503) << cut.body;
  EXPECT_NE(json(cut)["error"].get<std::string>().find("more than its time"), std::string::npos);
  RouterSettings ample;
  ample.jobs = 2;
  const auto whole = std::chrono::steady_clock::now();
  // The default time limit has to suffice for the whole search; otherwise this would be a 503 as
  // well and the comparison of durations would mean nothing.
  const Answer answered =
      Router(ample).handle({"POST", "/api/optimize", {}, "localhost", {}, "application/json", body});
  EXPECT_EQ(answered.status, 200) << answered.body;
  EXPECT_LT(whole - started, std::chrono::steady_clock::now() - whole);
  // past its deadline before it starts: not one calculation
  settings.requestTime = std::chrono::milliseconds(-1);
  // A search is refused outright once its time is over, unlike the single run in the sweep test,
  // which is answered under the same negative limit.
  const Answer late = Router(settings).handle(
      {"POST", "/api/optimize", {}, "localhost", {}, "application/json",
       R"({"vary":["lens=0.03:0.14"],"minimize":"minRadius"})"});
  EXPECT_EQ(late.status, 503) << late.body;
}

}  // namespace
}  // namespace crtbeam::server

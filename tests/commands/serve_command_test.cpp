// crtbeam serve's command line: each mistake is a usage error said in words before anything
// listens. (An address that is none, 256.1.1.1, ends a command line taken by mistake at once.)
#include <gtest/gtest.h>

#include <string>

#include "program_run.hpp"
#include "usage_error.hpp"

namespace crtbeam::server {
namespace {

using crtbeam::testing::ProgramRun;
using crtbeam::testing::runProgram;

TEST(ServeCommand, MistakesAreUsageErrorsSaidBeforeAnythingListens) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"serve --prot 80", "crtbeam serve: unknown option '--prot' (did you mean --port?)"},
      {"serve --port 1 --port 2 --bind 256.1.1.1", "crtbeam serve: --port is given twice ('1' and '2'): give it once\n"},
      {"serve --port=1 --port 2 --bind 256.1.1.1", "crtbeam serve: --port is given twice ('1' and '2'): give it once\n"},
      {"serve -j 2 --jobs 3 --bind 256.1.1.1", "crtbeam serve: --jobs is given twice ('2' and '3'): give it once\n"},
      {"serve --open --open --bind 256.1.1.1", "crtbeam serve: --open is given twice: give it once\n"},
      {"serve --open=yes --bind 256.1.1.1", "crtbeam serve: --open takes no value\n"},
      {"serve --port 70000", "crtbeam serve: --port takes a port number from 0 to 65535, not '70000'\n"},
      {"serve --bind ''", "crtbeam serve: --bind needs an address\n"},
      // an address that is none is refused in the program's words, before any name is looked up
      {"serve --bind 256.1.1.1", "crtbeam serve: --bind takes an address of this machine or its name: '256.1.1.1' is no IPv4 address"},
      {"serve --bind 1.2.3", "crtbeam serve: --bind takes an address of this machine or its name: '1.2.3' is no IPv4 address"},
      {"serve --bind ::g", "crtbeam serve: --bind takes an address of this machine or its name: '::g' is no IPv6 address"},
      {"serve --max-connections-per-peer 0", "crtbeam serve: --max-connections-per-peer takes a whole number from 1 to 100000, not '0'\n"},
      {"serve --max-connections-per-peer=lots", "crtbeam serve: --max-connections-per-peer takes a whole number from 1 to 100000, not 'lots'\n"},
      {"serve --max-conections-per-peer 3", "crtbeam serve: unknown option '--max-conections-per-peer' (did you mean --max-connections-per-peer?)"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    testing::expectUsageError(run, c.arguments, c.message, testing::MessageAt::Start);
  }
}

// An address of no interface of this machine (TEST-NET-1, RFC 5737: no packet is sent to it):
// status 4, the address and port, and the system's reason, whatever its words.
TEST(ServeCommand, AnAddressThatCannotBeListenedOnIsStatusFourWithItsReason) {
  ProgramRun run;
  runProgram(run, "serve --bind 192.0.2.1 --port 0");
  EXPECT_EQ(run.status, 4);
  const std::string prefix = "crtbeam serve: cannot listen on 192.0.2.1 port 0: ";
  ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
  EXPECT_GT(run.err.size(), prefix.size() + 1) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace crtbeam::server

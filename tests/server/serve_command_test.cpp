// crtbeam serve's command line: each mistake is a usage error said in words before anything
// listens. (An address no machine has, 256.1.1.1, ends a command line taken by mistake at once.)
#include <gtest/gtest.h>

#include <string>

#include "program_run.hpp"

namespace crtbeam::server {
namespace {

using crtbeam::testing::ProgramRun;
using crtbeam::testing::runProgram;

// The status tells the cases apart: a mistake found on the command line gives 2, while one let
// through would reach the bad address and give 4, as in the next test.
TEST(ServeCommand, MistakesAreUsageErrorsSaidBeforeAnythingListens) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  // Repeats are found across spellings: --port=1 with --port 2, and -j with --jobs, which the
  // message calls by its long name. The arguments pass through a shell, so '' arrives as an empty
  // word.
  const Case cases[] = {
      {"serve --prot 80", "crtbeam serve: unknown option '--prot' (did you mean --port?)"},
      {"serve --port 1 --port 2 --bind 256.1.1.1", "crtbeam serve: --port is given twice ('1' and '2'): give it once\n"},
      {"serve --port=1 --port 2 --bind 256.1.1.1", "crtbeam serve: --port is given twice ('1' and '2'): give it once\n"},
      {"serve -j 2 --jobs 3 --bind 256.1.1.1", "crtbeam serve: --jobs is given twice ('2' and '3'): give it once\n"},
      {"serve --open --open --bind 256.1.1.1", "crtbeam serve: --open is given twice: give it once\n"},
      {"serve --open=yes --bind 256.1.1.1", "crtbeam serve: --open takes no value\n"},
      {"serve --port 70000", "crtbeam serve: --port takes a port number from 0 to 65535, not '70000'\n"},
      {"serve --bind ''", "crtbeam serve: --bind needs an address\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    // Finding the message at position 0 means that the error output starts with it; more text may
    // follow.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.arguments << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.arguments;
  }
}

TEST(ServeCommand, AnAddressThatCannotBeListenedOnIsStatusFourWithItsReason) {
  ProgramRun run;
  // 256 does not fit in a byte of an IPv4 address, so the result does not depend on the network of
  // the machine running the test.
  runProgram(run, "serve --bind 256.1.1.1 --port 8866");
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err,
            "crtbeam serve: cannot listen on 256.1.1.1 port 8866: no address of this machine has "
            "that name\n");
}

}  // namespace
}  // namespace crtbeam::server

// The progress line of a long sweep, in a real terminal (a tmux pane): shown on stderr while
// the sweep runs, absent with --quiet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tmux_session.hpp"

namespace crtbeam::commands {
namespace {

using testing::contains;
using testing::TmuxSession;

// Long enough in every build to be interrupted while it runs: a million input sets.
const std::string kLongSweep =
    "sweep --vary U2=20000:60000:1000000 --lens 0.1 --jobs 1 --csv out.csv";

TEST(SweepTerminal, ALongSweepShowsItsProgressOnTheTerminal) {
  testing::ProgramSession program(kLongSweep, 100, 10);
  TmuxSession& session = program.session;
  ASSERT_TRUE(session.started()) << session.startError();
  EXPECT_TRUE(session.waitFor([](const std::string& screen) {
    return contains(screen, "crtbeam sweep: ") && contains(screen, " of 1000000 points, ") &&
           contains(screen, " points/s, ") && contains(screen, " left");
  }, 60)) << session.capture();
  // Ctrl-C ends the sweep (and, as it may, the shell around it) before anything is written.
  const auto ended = [](const std::string& screen) {
    return contains(screen, "crtbeam: interrupted (SIGINT)") || contains(screen, "Pane is dead") ||
           contains(screen, "exit status");
  };
  session.sendKeys("C-c");
  if (!session.waitFor(ended, 5)) session.sendKeys("C-c");
  EXPECT_TRUE(session.waitFor(ended, 30)) << session.capture();
  EXPECT_FALSE(std::filesystem::exists(program.file("out.csv")));
}

TEST(SweepTerminal, QuietShowsNoProgress) {
  // A sweep that ends by itself after well over half a second (10 000 input sets, each a first
  // and a second pass, on one thread).
  testing::ProgramSession program(
      "sweep --vary U2=20000:60000:10000 --lens 0.1 --jobs 1 --csv out.csv --quiet", 100, 10);
  TmuxSession& session = program.session;
  ASSERT_TRUE(session.started()) << session.startError();
  EXPECT_EQ(session.waitForExit(300), 0) << session.capture();
  EXPECT_FALSE(contains(session.captureWithHistory(), "points/s")) << session.captureWithHistory();
  EXPECT_TRUE(std::filesystem::exists(program.file("out.csv")));
}

}  // namespace
}  // namespace crtbeam::commands

// The real terminal, end to end: the smoke program shows the input form in a detached tmux
// session of 80x25 cells with its own server, whatever terminal runs the tests; tmux's
// capture of the pane shows what a user would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "form_lines.hpp"
#include "forms/program_forms.hpp"
#include "tmux_session.hpp"

namespace crtbeam::terminal {
namespace {

using testing::CommandResult;
using testing::contains;
using testing::runCommand;
using testing::splitLines;
using testing::TmuxSession;

// The screen lines of the input form as the terminal shows them: rows 3 to 23 from column 10,
// markers as blanks.
std::vector<std::string> expectedInputFormLines() {
  const std::vector<std::string> form = testing::formLines(forms::makeInputForm(), 10);
  std::vector<std::string> expected(25);
  std::copy(form.begin(), form.end(), expected.begin() + 2);
  return expected;
}

bool showsInputForm(const std::string& capture) {
  std::vector<std::string> shown = splitLines(capture);
  shown.resize(25);
  return shown == expectedInputFormLines();
}

class TerminalSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::tmuxInstalled()) << "tmux is needed for the terminal tests";
  }
};

TEST_F(TerminalSmokeTest, InputFormShowsInTheTerminalTakesKeysAndArrowsAndEscRestoresTheTerminal) {
  TmuxSession session(testing::shellQuoted(CRTBEAM_TERMINAL_SMOKE), 80, 25);
  ASSERT_TRUE(session.started()) << session.startError();
  ASSERT_TRUE(session.waitFor(showsInputForm)) << session.capture();
  // The CGA colours in the terminal's order: the form bright white on blue, the highlighted
  // field black on light grey, the other fields bright yellow on blue.
  const std::vector<std::string> coloured =
      splitLines(session.tmux("capture-pane -e -p -t pane").output);
  ASSERT_GE(coloured.size(), 8u);
  EXPECT_TRUE(contains(coloured[6], "\x1b[97m\x1b[44m ║ ")) << coloured[6];
  EXPECT_TRUE(contains(coloured[6], "\x1b[30m\x1b[47m7000")) << coloured[6];
  EXPECT_TRUE(contains(coloured[7], "\x1b[93m.0011")) << coloured[7];

  session.sendKeys("1 2");
  ASSERT_TRUE(session.waitFor([](const std::string& screen) { return contains(screen, "j= 1200 А/м**2║"); }))
      << session.capture();
  session.sendKeys("Down 9");
  ASSERT_TRUE(session.waitFor([](const std::string& screen) { return contains(screen, "R0= 90011 м"); }))
      << session.capture();
  session.sendKeys("Escape");
  EXPECT_EQ(session.waitForExit(), 0);
  const std::string after = session.captureWithHistory();
  EXPECT_TRUE(contains(after, "exit code 0, j = 1200, read")) << after;
  EXPECT_FALSE(contains(after, "╔")) << "the form is still on the screen:\n" << after;
}

TEST_F(TerminalSmokeTest, CtrlCIsCtrlBreakAndEndsWithStatusOneAndTheTerminalRestored) {
  TmuxSession session(testing::shellQuoted(CRTBEAM_TERMINAL_SMOKE), 80, 25);
  ASSERT_TRUE(session.started()) << session.startError();
  ASSERT_TRUE(session.waitFor(showsInputForm)) << session.capture();
  session.sendKeys("C-c");
  EXPECT_EQ(session.waitForExit(), 1);
  const std::string after = session.captureWithHistory();
  EXPECT_FALSE(contains(after, "╔")) << after;
  EXPECT_FALSE(contains(after, "exit code")) << after;
}

TEST_F(TerminalSmokeTest, ASmallTerminalShowsAMessageUntilItIsMadeLarger) {
  TmuxSession session(testing::shellQuoted(CRTBEAM_TERMINAL_SMOKE), 60, 20);
  ASSERT_TRUE(session.started()) << session.startError();
  ASSERT_TRUE(session.waitFor([](const std::string& screen) { return contains(screen, "80x25"); }))
      << session.capture();
  // Keys other than Ctrl-C wait for the larger terminal.
  session.sendKeys("Enter");
  session.tmux("resize-window -t pane -x 80 -y 25");
  ASSERT_TRUE(session.waitFor(showsInputForm)) << session.capture();
  session.sendKeys("Escape");
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_TRUE(contains(session.captureWithHistory(), "exit code 0")) << session.captureWithHistory();
}

TEST_F(TerminalSmokeTest, AtFortyByTenTheMessageKeepsTheSizeWholeAndEscEndsTheProgram) {
  TmuxSession session(testing::shellQuoted(CRTBEAM_TERMINAL_SMOKE), 40, 10);
  ASSERT_TRUE(session.started()) << session.startError();
  ASSERT_TRUE(session.waitFor([](const std::string& screen) {
    return contains(screen, "80x25") && contains(screen, "Ctrl-C");
  })) << session.capture();
  EXPECT_TRUE(contains(session.capture(), "40x10")) << session.capture();
  // Esc, like Ctrl-C, ends the program as Ctrl-Break does; the form never appeared.
  session.sendKeys("Escape");
  EXPECT_EQ(session.waitForExit(), 1);
  EXPECT_FALSE(contains(session.captureWithHistory(), "exit code")) << session.captureWithHistory();
}

// A locale whose character set is KOI8-R: the terminal gets the screen's text in KOI8-R (tmux,
// which speaks UTF-8, would show it garbled; its raw output is read instead).
TEST_F(TerminalSmokeTest, UnderAKoi8rLocaleTheScreenIsWrittenInKoi8r) {
  const testing::TemporaryFolder locale;
  const std::filesystem::path& folder = locale.path();
  const CommandResult made = runCommand("localedef -i ru_RU -f KOI8-R " +
                                        testing::shellQuoted((folder / "ru_RU.KOI8-R").string()));
  ASSERT_EQ(made.status, 0) << "localedef (package locales) is needed: " << made.output;
  const std::string raw = (folder / "raw").string();
  {
    // The program starts once pipe-pane has attached, so that its first screen is read too.
    const std::string go = (folder / "go").string();
    const std::string waitThenRun = "while [ ! -e " + testing::shellQuoted(go) +
                                    " ]; do sleep 0.05; done; exec env LOCPATH=" +
                                    testing::shellQuoted(folder.string()) + " LC_ALL=ru_RU.KOI8-R " +
                                    testing::shellQuoted(CRTBEAM_TERMINAL_SMOKE);
    TmuxSession session("sh -c " + testing::shellQuoted(waitThenRun), 80, 25);
    ASSERT_TRUE(session.started()) << session.startError();
    const CommandResult piped =
        session.tmux("pipe-pane -o -t pane " + testing::shellQuoted("cat >> " + testing::shellQuoted(raw)));
    ASSERT_EQ(piped.status, 0) << piped.output;
    std::ofstream{go};
    const auto decoded = [&] { return runCommand("iconv -f KOI8-R -t UTF-8 " + testing::shellQuoted(raw)).output; };
    bool shown = false;
    for (int i = 0; i < 400 && !shown; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shown = contains(decoded(), "ВВЕДИТЕ ИСХОДНЫЕ ДАННЫЕ И НАЖМИТЕ [ENTER]") && contains(decoded(), "╔═══");
    }
    EXPECT_TRUE(shown) << decoded();
    session.sendKeys("Escape");
    EXPECT_EQ(session.waitForExit(), 0);
  }
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(contains(bytes, "ВВЕДИТЕ")) << "the text went out in UTF-8";
}

}  // namespace
}  // namespace crtbeam::terminal

// The real terminal, end to end: the smoke program shows the input form in a detached tmux
// session of 80x25 cells with its own server, whatever terminal runs the tests; tmux's
// capture of the pane shows what a user would see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "forms/program_forms.hpp"
#include "platform/cp866.hpp"

namespace crtbeam::platform {
namespace {

struct CommandResult {
  int status;
  std::string output;
};

CommandResult runCommand(const std::string& command) {
  CommandResult result{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  result.status = ::pclose(pipe);
  return result;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// One tmux server of our own, its socket and configuration in a folder of their own, all
// removed when the session object goes. The pane runs the program under a shell that prints its
// exit status, and stays after the end so that its last screen can be read.
class TmuxSession {
 public:
  TmuxSession(const std::string& program, int columns, int rows) {
    std::string pattern = std::filesystem::temp_directory_path() / "crtbeam-tmux-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    // No status line, so that the pane has all the rows.
    std::ofstream(folder_ / "tmux.conf") << "set -g status off\nset -g remain-on-exit on\n";
    const std::string command = "env TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 " + quoted(program) +
                                "; echo \"exit status $?\"";
    const CommandResult started =
        tmux("-f " + quoted((folder_ / "tmux.conf").string()) + " new-session -d -s smoke -x " +
             std::to_string(columns) + " -y " + std::to_string(rows) + " " + quoted("sh -c " + quoted(command)));
    started_ = started.status == 0;
    startError_ = started.output;
  }
  ~TmuxSession() {
    if (folder_.empty()) return;
    tmux("kill-server");
    std::filesystem::remove_all(folder_);
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  const std::string& startError() const { return startError_; }

  CommandResult tmux(const std::string& arguments) {
    return runCommand("env -u TMUX TMUX_TMPDIR=" + quoted(folder_.string()) + " tmux -u -L crtbeam " + arguments);
  }
  std::string capture() { return tmux("capture-pane -p -t smoke").output; }
  // The screen with the lines scrolled off it; tmux's notice of the program's end scrolls it.
  std::string captureWithHistory() { return tmux("capture-pane -p -S - -t smoke").output; }
  void sendKeys(const std::string& keys) { tmux("send-keys -t smoke " + keys); }

  // Polls the pane until the condition holds, for at most ten seconds.
  bool waitFor(const std::function<bool(const std::string&)>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition(capture())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The program's exit status once it has ended, or -1 after ten seconds.
  int waitForExit() {
    const std::string mark = "exit status ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string screen = captureWithHistory();
      const std::size_t at = screen.rfind(mark);
      if (at != std::string::npos) return std::atoi(screen.c_str() + at + mark.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  std::filesystem::path folder_;
  bool started_ = false;
  std::string startError_;
};

// The screen lines of the input form as the terminal shows them: rows 3 to 23 from column 10,
// markers as blanks.
std::vector<std::string> expectedInputFormLines() {
  const forms::FormTemplate form = forms::makeInputForm();
  std::vector<std::string> expected(25);
  for (int row = 1; row <= form.rows(); ++row) {
    std::string line(9, ' ');
    for (const char c : form.row(row)) {
      const auto byte = static_cast<unsigned char>(c);
      appendUtf8(line, byte == forms::FormTemplate::kFieldMarker ? U' ' : unicodeFromCp866(byte));
    }
    line.erase(line.find_last_not_of(' ') + 1);
    expected[static_cast<std::size_t>(row + 1)] = line;
  }
  return expected;
}

bool showsInputForm(const std::string& capture) {
  std::vector<std::string> shown = lines(capture);
  shown.resize(25);
  return shown == expectedInputFormLines();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TerminalSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(runCommand("tmux -V").status, 0) << "tmux is needed for the terminal tests";
  }
};

TEST_F(TerminalSmokeTest, InputFormShowsInTheTerminalTakesKeysAndArrowsAndEscRestoresTheTerminal) {
  TmuxSession session(CRTBEAM_TERMINAL_SMOKE, 80, 25);
  ASSERT_TRUE(session.started()) << session.startError();
  ASSERT_TRUE(session.waitFor(showsInputForm)) << session.capture();
  // The CGA colours in the terminal's order: the form bright white on blue, the highlighted
  // field black on light grey, the other fields bright yellow on blue.
  const std::vector<std::string> coloured = lines(session.tmux("capture-pane -e -p -t smoke").output);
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
  TmuxSession session(CRTBEAM_TERMINAL_SMOKE, 80, 25);
  ASSERT_TRUE(session.started()) << session.startError();
  ASSERT_TRUE(session.waitFor(showsInputForm)) << session.capture();
  session.sendKeys("C-c");
  EXPECT_EQ(session.waitForExit(), 1);
  const std::string after = session.captureWithHistory();
  EXPECT_FALSE(contains(after, "╔")) << after;
  EXPECT_FALSE(contains(after, "exit code")) << after;
}

TEST_F(TerminalSmokeTest, ASmallTerminalShowsAMessageUntilItIsMadeLarger) {
  TmuxSession session(CRTBEAM_TERMINAL_SMOKE, 60, 20);
  ASSERT_TRUE(session.started()) << session.startError();
  ASSERT_TRUE(session.waitFor([](const std::string& screen) { return contains(screen, "80x25"); }))
      << session.capture();
  // Keys other than Ctrl-C wait for the larger terminal.
  session.sendKeys("Enter");
  session.tmux("resize-window -t smoke -x 80 -y 25");
  ASSERT_TRUE(session.waitFor(showsInputForm)) << session.capture();
  session.sendKeys("Escape");
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_TRUE(contains(session.captureWithHistory(), "exit code 0")) << session.captureWithHistory();
}

}  // namespace
}  // namespace crtbeam::platform

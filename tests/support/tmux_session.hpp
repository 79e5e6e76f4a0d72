// A program in a real terminal for tests: a detached tmux session of a given size with a
// server of its own, whatever terminal runs the tests; tmux's capture of the pane shows what
// a user would see, send-keys types.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "temporary_folder.hpp"

namespace crtbeam::testing {

// True when the tmux the terminal tests need is installed.
bool tmuxInstalled();

std::vector<std::string> splitLines(const std::string& text);
inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The socket and configuration live in a folder of their own, removed with the object. The
// pane runs the program under a shell that prints "exit status N" after it, and stays after the
// end so that its last screen can be read.
class TmuxSession {
 public:
  // The program sees the terminal type term (tmux emulates the terminal whatever it is).
  TmuxSession(const std::string& program, int columns, int rows,
              const std::filesystem::path& workingFolder = {},
              const std::string& term = "xterm-256color");
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  const std::string& startError() const { return startError_; }

  CommandResult tmux(const std::string& arguments);
  std::string capture();
  // The screen with the lines scrolled off it.
  std::string captureWithHistory();
  void sendKeys(const std::string& keys);
  // Sends a signal (TERM, INT, ...) to the program that the pane's shell runs.
  CommandResult signalProgram(const std::string& signal);

  // Polls the pane until the condition holds, for at most the given seconds.
  bool waitFor(const std::function<bool(const std::string&)>& condition, int seconds = 10);
  // The program's exit status once it has ended, or -1 after the given seconds.
  int waitForExit(int seconds = 10);

 private:
  std::filesystem::path folder_;
  bool started_ = false;
  std::string startError_;
};

// The built program in an xterm-like pane of a tmux session, in a fresh folder of its own;
// arguments as for programCommand.
struct ProgramSession {
  ProgramSession(const std::string& arguments, int columns, int rows,
                 const std::string& term = "xterm-256color")
      : session(programCommand(arguments), columns, rows, folder.path(), term) {}

  std::filesystem::path file(const std::string& name) const { return folder.path() / name; }

  TemporaryFolder folder;  // made before the session starts, removed after it ends
  TmuxSession session;
};

}  // namespace crtbeam::testing

/*
 * Runs a program in a tmux pane and watches it from outside. The constructor writes a
 * configuration and starts a detached session; each later call is a separate tmux command that
 * finds the same server through the socket folder. Nothing tells the tests when the screen
 * changes, so the waiting methods capture it again and again, and the end of the program is read
 * from the line its shell prints.
 */
#include "tmux_session.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace crtbeam::testing {

bool tmuxInstalled() { return runCommand("tmux -V").status == 0; }

// Empty lines are kept, but a closing newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

TmuxSession::TmuxSession(const std::string& program, int columns, int rows,
                         const std::filesystem::path& workingFolder, const std::string& term) {
  std::string pattern = std::filesystem::temp_directory_path() / "crtbeam-tmux-XXXXXX";
  // With no folder, started() stays false and the destructor has nothing to undo.
  if (::mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  // No status line, so that the pane has all the rows.
  std::ofstream(folder_ / "tmux.conf") << "set -g status off\nset -g remain-on-exit on\n";
  // TERM is set inside the pane because tmux puts its own value there.
  std::string command = "env TERM=" + shellQuoted(term) + " LANG=C.UTF-8 LC_ALL=C.UTF-8 " + program +
                        "; echo \"exit status $?\"";
  if (!workingFolder.empty()) command = "cd " + shellQuoted(workingFolder.string()) + " && " + command;
  // The command is quoted twice, once as the single argument of sh -c and once for the shell that
  // runs tmux; without this $? would be expanded too early.
  const CommandResult started =
      tmux("-f " + shellQuoted((folder_ / "tmux.conf").string()) + " new-session -d -s pane -x " +
           std::to_string(columns) + " -y " + std::to_string(rows) + " " +
           shellQuoted("sh -c " + shellQuoted(command)));
  started_ = started.status == 0;
  startError_ = started.output;
}

TmuxSession::~TmuxSession() {
  if (folder_.empty()) return;
  // The server must go first, while the socket that reaches it still exists.
  tmux("kill-server");
  std::filesystem::remove_all(folder_);
}

CommandResult TmuxSession::tmux(const std::string& arguments) {
  // The label is the same for all sessions; the separate socket folders keep their servers apart.
  // Dropping TMUX detaches the command from a tmux the tests may run in.
  return runCommand("env -u TMUX TMUX_TMPDIR=" + shellQuoted(folder_.string()) +
                    " tmux -u -L crtbeam " + arguments);
}

std::string TmuxSession::capture() { return tmux("capture-pane -p -t pane").output; }

std::string TmuxSession::captureWithHistory() { return tmux("capture-pane -p -S - -t pane").output; }

// The keys are shell words, so the caller quotes what the shell would change.
void TmuxSession::sendKeys(const std::string& keys) { tmux("send-keys -t pane " + keys); }

CommandResult TmuxSession::signalProgram(const std::string& signal) {
  // The pane's process is the shell, so the signal goes to its children and the shell lives on to
  // print the status.
  const std::string shell = tmux("display -p -t pane '#{pane_pid}'").output;
  return runCommand("pkill -" + signal + " -P " + shell.substr(0, shell.find('\n')));
}

bool TmuxSession::waitFor(const std::function<bool(const std::string&)>& condition, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition(capture())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int TmuxSession::waitForExit(int seconds) {
  const std::string mark = "exit status ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // The history is searched too, as the line may have scrolled away, and from the end, in case
    // the program printed the same words earlier.
    const std::string screen = captureWithHistory();
    const std::size_t at = screen.rfind(mark);
    if (at != std::string::npos) return std::atoi(screen.c_str() + at + mark.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

}  // namespace crtbeam::testing

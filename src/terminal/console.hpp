// The console: line-oriented output of a calculation. A line is written as a line break
// followed by its text, except the first line the program writes and a line that continues one
// left open. In the interactive program it writes through the text screen's teletype, so that
// forms and console share one screen; headless it writes UTF-8 lines to a file descriptor.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace crtbeam::terminal {

class TextScreen;

class Console {
 public:
  virtual ~Console() = default;
  // A line of code page 866 text; leaveOpen keeps the line open for the next write to continue.
  virtual void writeLine(std::string_view text, bool leaveOpen = false) = 0;
  void writeEmptyLine() { writeLine({}); }
  virtual void clearScreen() = 0;
  // Moves the cursor back by a number of cells, across line boundaries (screen consoles only).
  virtual void moveCursorBack(int /*cells*/) {}
  // True when nothing has been written since the last line break (or nothing at all).
  virtual bool atLineStart() const = 0;
  virtual bool anythingWritten() const = 0;
};

// The console of the interactive program, on the text screen.
class ScreenConsole final : public Console {
 public:
  explicit ScreenConsole(TextScreen& screen) : screen_(screen) {}
  void writeLine(std::string_view text, bool leaveOpen = false) override;
  void clearScreen() override;
  void moveCursorBack(int cells) override;
  bool atLineStart() const override { return atLineStart_; }
  bool anythingWritten() const override { return written_; }

 private:
  TextScreen& screen_;
  bool written_ = false;
  bool open_ = false;
  bool atLineStart_ = true;
};

// The console of a headless run: each line ends with a newline, code page 866 shown as UTF-8.
// Each line goes straight to the descriptor, or, while buffered, when the buffer is full or
// flushed: a listing written in one go costs one write, not one a line. Nothing is allocated.
// A descriptor that takes no more loses the rest; the first failure is kept for the caller to
// report, except a reader that has gone (EPIPE), which is no error of the run.
class StreamConsole final : public Console {
 public:
  // A descriptor below 0 makes a console that discards its lines.
  explicit StreamConsole(int fileDescriptor) : fd_(fileDescriptor) {}
  ~StreamConsole() override { flush(); }
  StreamConsole(const StreamConsole&) = delete;
  StreamConsole& operator=(const StreamConsole&) = delete;
  void writeLine(std::string_view text, bool leaveOpen = false) override;
  void clearScreen() override {}
  bool atLineStart() const override { return !open_; }
  bool anythingWritten() const override { return written_; }
  // Ends a line left open.
  void closeLine();
  // While buffered, lines wait in the buffer until it is full or flushed; the caller flushes
  // before anything else may write to the same descriptor (a report, the end of the program).
  void setBuffered(bool buffered) {
    buffered_ = buffered;
    if (!buffered) flush();
  }
  void flush();
  // The errno of the first write that failed for another reason than EPIPE; 0 when none.
  int writeError() const { return writeError_; }

 private:
  int fd_;
  int writeError_ = 0;
  bool buffered_ = false;
  bool written_ = false;
  bool open_ = false;
  std::size_t used_ = 0;
  std::array<char, 4096> buffer_;
};

// Discards everything; for headless runs that show no progress, and for tests.
class NullConsole final : public Console {
 public:
  void writeLine(std::string_view, bool leaveOpen = false) override {
    written_ = true;
    open_ = leaveOpen;
  }
  void clearScreen() override {}
  bool atLineStart() const override { return !open_; }
  bool anythingWritten() const override { return written_; }

 private:
  bool written_ = false;
  bool open_ = false;
};

}  // namespace crtbeam::terminal

// The results file: code page 866 lines ending with CR LF, written front to back. The lines of
// a phase of the calculation (the heading, a listing, the final results) are held and written
// in one go when the phase ends (flush), before the program waits for the user and at its
// end; every other end writes the held lines too (platform/process_end.hpp: a fatal report,
// Ctrl-Break, a signal), so that what the file holds at any end is every line written before
// it. Nothing is allocated: a phase longer than the hold is written as the hold fills. The same
// lines can go to a text in memory instead (the design page's download), where no write can
// fail and nothing is held.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/process_end.hpp"

namespace crtbeam::files {

class ResultsFile {
 public:
  ResultsFile() = default;
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;
  ~ResultsFile() { close(); }

  // Creates the file or truncates an existing one; "-" writes to standard output. False with
  // errno set when it cannot be opened.
  bool open(const std::string& path);
  // The lines are appended to text, which must outlive the writing; nothing is written to a file.
  void openInMemory(std::string& text);
  bool isOpen() const { return held_.fd >= 0 || memory_ != nullptr; }
  const std::string& path() const { return path_; }
  // A line without its end (at most kLongestLine characters are kept); the CR LF is added.
  void writeLine(std::string_view text);
  void writeEmptyLine() { writeLine({}); }
  // Writes the held lines. A write error ends the program with an input/output error report,
  // unless the program goes on after one (keepGoingOnWriteError): the file then takes no more
  // lines and writeError() says why.
  void flush();
  void keepGoingOnWriteError() { endOnWriteError_ = false; }
  // The errno of the write that failed; 0 when none did.
  int writeError() const { return writeError_; }
  // Flushes and closes.
  void close();

  static constexpr std::size_t kLongestLine = 510;

 private:
  platform::HeldOutput held_;
  std::string* memory_ = nullptr;
  std::string path_;
  bool endOnWriteError_ = true;
  int writeError_ = 0;
  std::array<char, 8192> hold_;
};

// The status of an end by a write error on the results file (or any requested output).
inline constexpr int kOutputErrorStatus = 4;

}  // namespace crtbeam::files

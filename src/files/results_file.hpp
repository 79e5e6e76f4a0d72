// The results file: code page 866 lines ending with CR LF, written front to back. Each line
// reaches the file as soon as it is written (one write call a line, no buffer of ours), so
// that an end by an error loses nothing written before it. The same lines can go to a text in
// memory instead (the design page's download), where no write can fail.
#pragma once

#include <string>
#include <string_view>

namespace crtbeam::files {

class ResultsFile {
 public:
  ResultsFile() = default;
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;
  ~ResultsFile() { close(); }

  // Creates the file or truncates an existing one. False with errno set when it cannot be opened.
  bool open(const std::string& path);
  // The lines are appended to text, which must outlive the writing; nothing is written to a file.
  void openInMemory(std::string& text);
  bool isOpen() const { return fd_ >= 0 || memory_ != nullptr; }
  const std::string& path() const { return path_; }
  // A line without its end; the CR LF is added. A write error ends the program with an
  // input/output error report.
  void writeLine(std::string_view text);
  void writeEmptyLine() { writeLine({}); }
  void close();

 private:
  int fd_ = -1;
  std::string* memory_ = nullptr;
  std::string path_;
};

// The status of an end by a write error on the results file (or any requested output).
inline constexpr int kOutputErrorStatus = 4;

}  // namespace crtbeam::files

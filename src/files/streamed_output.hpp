// An output written as it is made (the records of a long sweep), so that it is never held in
// memory: into a temporary file beside the target, put in place by finish() only when it is
// complete, so that a failure or an interruption leaves what was there; a device or a pipe
// ("-", standard output, among them) is written directly. A reader that has gone (a closed
// pipe) ends the output quietly: what it no longer reads is no failure.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "files/whole_file.hpp"

namespace crtbeam::files {

class StreamedOutput {
 public:
  // "-" is standard output.
  explicit StreamedOutput(std::string path);
  ~StreamedOutput();  // unfinished: the temporary file removed, the target untouched
  StreamedOutput(const StreamedOutput&) = delete;
  StreamedOutput& operator=(const StreamedOutput&) = delete;

  // Makes the temporary file (or opens the device); false with a reason in error().
  bool open();
  // Appends text (held in a buffer and written in large pieces). False once the output takes
  // no more: its reader has gone or a write failed (error() says why).
  bool write(std::string_view text);
  // Writes what is held and puts the file in place. True when the output is complete, or when
  // its reader went away; false with a reason in error().
  bool finish();
  // Gives up the output: the temporary file removed, the target untouched.
  void abandon();

  bool writing() const { return state_ == State::Writing; }
  bool readerGone() const { return state_ == State::ReaderGone; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  enum class State { Closed, Writing, ReaderGone, Failed, Finished };
  bool flush();
  void startWriteBack(std::size_t size);  // of the size bytes written last
  void fail(int error);

  std::string path_;
  std::unique_ptr<WholeFileOutput> file_;  // a regular file: its temporary and the rename
  int fd_ = -1;
  bool ownsDescriptor_ = false;
  std::string buffer_;
  std::size_t written_ = 0;  // bytes written to the descriptor
  State state_ = State::Closed;
  std::string error_;
};

}  // namespace crtbeam::files

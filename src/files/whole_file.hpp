// Outputs written as a whole (PNG, SVG, PDF, JSON, CSV): the contents go to a temporary file in
// the folder of the target and are renamed into place only when complete, so that a failure
// leaves what was there untouched and a reader never sees half a file. A target that is no
// regular file (a device, a pipe) cannot be replaced: it is written directly, and left in
// place whatever happens. A symbolic link is followed: the file it leads to is replaced. A
// replaced file keeps its permissions; its other hard links, if any, keep the old contents.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace crtbeam::files {

// The name of standard output as an output.
inline constexpr std::string_view kStandardOutputName = "-";

// Where an output named by path goes: absolute, its symbolic links followed (a dangling link
// to the file it names), lexically normal.
std::filesystem::path resolveOutputPath(const std::string& path);

// The whole of contents to path. False with a reason ("cannot write PATH: No space left on
// device") in error.
bool writeWholeFile(const std::string& path, std::string_view contents, std::string& error);

// For a library that writes a file by its name: it writes temporaryPath(), then commit() puts
// the file in place. Without a commit (a failure, an exception) the temporary is removed.
class WholeFileOutput {
 public:
  explicit WholeFileOutput(const std::string& path);
  ~WholeFileOutput();
  WholeFileOutput(const WholeFileOutput&) = delete;
  WholeFileOutput& operator=(const WholeFileOutput&) = delete;

  // False when no temporary file could be made; error() says why.
  bool ok() const { return !temporary_.empty(); }
  const std::string& temporaryPath() const { return temporary_; }
  const std::string& error() const { return error_; }
  // Puts the complete temporary file in place of the target. False with a reason in error.
  bool commit(std::string& error);

 private:
  std::string path_;       // as named, for messages
  std::string target_;     // resolved
  std::string temporary_;  // empty once committed or removed
  bool special_ = false;   // the target is a device or a pipe: its contents are copied there
  int pendingSlot_ = -1;   // where an end by a signal finds the temporary
  std::string error_;
};

}  // namespace crtbeam::files

/*
 * Collects lines in a fixed buffer and writes them to a descriptor in large pieces, or appends
 * them to a caller's string. open() hands the address of held_ to the platform code, so an end of
 * the program can reach the buffer, its size and the descriptor; writeLine() and flush() therefore
 * change these in a fixed order.
 */
#include "files/results_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace crtbeam::files {

bool ResultsFile::open(const std::string& path) {
  close();
  writeError_ = 0;
  // A duplicate numbered 3 or higher, so that close() leaves standard output itself open.
  const int fd = path == "-" ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)
                             : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  path_ = path;
  held_.data = hold_.data();
  held_.size = 0;
  held_.fd = fd;
  platform::setHeldOutput(&held_);
  return true;
}

void ResultsFile::openInMemory(std::string& text) {
  close();
  memory_ = &text;
}

void ResultsFile::writeLine(std::string_view text) {
  const std::size_t size = std::min(text.size(), kLongestLine);
  if (memory_) {
    memory_->append(text.data(), size).append("\r\n");
    return;
  }
  if (writeError_ != 0) return;
  // The CR LF needs room too: with 8180 bytes held a 10-character line just fits the 8192, with
  // 8181 the hold is written first.
  if (static_cast<std::size_t>(held_.size) + size + 2 > hold_.size()) flush();
  char* const at = hold_.data() + held_.size;
  if (size > 0) std::memcpy(at, text.data(), size);
  at[size] = '\r';
  at[size + 1] = '\n';
  // the line is complete before an end can see it
  std::atomic_signal_fence(std::memory_order_seq_cst);
  held_.size = held_.size + static_cast<std::sig_atomic_t>(size + 2);
}

void ResultsFile::flush() {
  if (held_.size == 0) return;
  // Set before the first write and cleared only after size is 0, so a signal handler never finds
  // partly written lines with the flag clear.
  held_.writing = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const char* data = hold_.data();
  auto remaining = static_cast<std::size_t>(held_.size);
  while (remaining > 0) {
    const ssize_t written = ::write(held_.fd, data, remaining);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : ENOSPC;
      // Emptied before endProgram, since an end of the program writes the held lines too.
      held_.size = 0;
      held_.writing = 0;
      if (!endOnWriteError_) {
        writeError_ = error;
        return;
      }
      std::array<char, 600> report;
      const int length = std::snprintf(report.data(), report.size(),
                                       "\nrun-time error: cannot write the results file %s: %s\n",
                                       path_.c_str(), std::strerror(error));
      // snprintf returns the length of the untruncated text: for 700 the view still ends at 599.
      platform::endProgram(kOutputErrorStatus,
                 std::string_view(report.data(), std::min<std::size_t>(length, report.size() - 1)));
    }
    data += written;
    remaining -= static_cast<std::size_t>(written);
  }
  held_.size = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  held_.writing = 0;
}

void ResultsFile::close() {
  memory_ = nullptr;
  if (held_.fd < 0) return;
  flush();
  platform::clearHeldOutput(&held_);
  ::close(held_.fd);
  held_.fd = -1;
}

}  // namespace crtbeam::files

#include "files/results_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process_end.hpp"

namespace crtbeam::files {

bool ResultsFile::open(const std::string& path) {
  close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  path_ = path;
  return true;
}

void ResultsFile::openInMemory(std::string& text) {
  close();
  memory_ = &text;
}

void ResultsFile::writeLine(std::string_view text) {
  std::array<char, 512> line;
  const std::size_t size = std::min(text.size(), line.size() - 2);
  if (size > 0) std::memcpy(line.data(), text.data(), size);
  line[size] = '\r';
  line[size + 1] = '\n';
  if (memory_) {
    memory_->append(line.data(), size + 2);
    return;
  }
  const char* data = line.data();
  std::size_t remaining = size + 2;
  while (remaining > 0) {
    const ssize_t written = ::write(fd_, data, remaining);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : ENOSPC;
      std::array<char, 600> report;
      const int length = std::snprintf(report.data(), report.size(),
                                       "\nrun-time error: cannot write the results file %s: %s\n",
                                       path_.c_str(), std::strerror(error));
      platform::endProgram(kOutputErrorStatus,
                 std::string_view(report.data(), std::min<std::size_t>(length, report.size() - 1)));
    }
    data += written;
    remaining -= static_cast<std::size_t>(written);
  }
}

void ResultsFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memory_ = nullptr;
}

}  // namespace crtbeam::files

#include "platform/descriptor_output.hpp"

#include <unistd.h>

#include <cerrno>

namespace crtbeam::platform {

int writeAllOrError(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

bool writeAll(int fd, std::string_view text) noexcept {
  // errno is kept as it was, for callers inside a signal handler
  const int saved = errno;
  const bool written = writeAllOrError(fd, text) == 0;
  errno = saved;
  return written;
}

}  // namespace crtbeam::platform

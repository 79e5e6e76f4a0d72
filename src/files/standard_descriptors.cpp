#include "files/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace crtbeam::files {

bool reopenClosedStandardDescriptors() noexcept {
  bool ok = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      ok = false;
    } else if (opened != fd) {
      // The lower descriptors are open, so open gives fd itself; this is only a safeguard.
      ok = ::dup2(opened, fd) == fd && ok;
      ::close(opened);
    }
  }
  return ok;
}

}  // namespace crtbeam::files

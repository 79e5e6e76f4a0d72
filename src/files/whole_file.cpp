/*
 * Puts finished contents at a path in one step, by filling a temporary file and renaming it over
 * the target. WholeFileOutput makes the temporary and registers it with the platform code for
 * removal at a sudden end; the caller fills it by name, and commit() or the destructor disposes of
 * it. writeWholeFile() goes through the same object for a regular file but writes straight to a
 * device, a pipe or standard output. temporary_ carries the state: while it is not empty, there is
 * a file still to be renamed or removed.
 */
#include "files/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "platform/process_end.hpp"

namespace crtbeam::files {

namespace {

// Bounds the walk in resolveOutputPath, which a loop of links would otherwise keep going for ever.
constexpr int kMaxLinks = 40;
// Room left in a file name for the temporary's dot and suffix.
constexpr std::size_t kMaxNameStem = 200;

std::string failure(const std::string& path, int error) {
  return "cannot write " + platform::escapeControlCharacters(path) + ": " + std::strerror(error);
}

// The target when it exists and is neither a regular file nor a folder (device, pipe, socket).
bool isSpecial(const struct stat& status) {
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// A new temporary file beside target, created with mode 0666 less the umask (as any new file);
// its descriptor, or -1 with errno set.
int makeTemporary(const std::filesystem::path& target, std::string& temporary) {
  static std::atomic<unsigned> counter{0};
  std::string stem = target.filename().string();
  if (stem.size() > kMaxNameStem) stem.resize(kMaxNameStem);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    // At most a dot and 8 + 4 + 8 hex digits, 21 characters; with the leading dot and a stem cut
    // to 200 the name has at most 222, below the usual limit of 255.
    std::snprintf(suffix, sizeof suffix, ".%x%04x%x", static_cast<unsigned>(::getpid()),
                  counter++ & 0xFFFFu,
                  static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    temporary = (target.parent_path() / ("." + stem + suffix)).string();
    // O_EXCL makes the open fail when the name is taken, even by a link, so no existing file is
    // overwritten; only that failure leads to another name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) temporary.clear();
      return fd;
    }
  }
  temporary.clear();
  errno = EEXIST;
  return -1;
}

int writeSpecial(const std::string& target, std::string_view contents) {
  if (target == kStandardOutputName) return platform::writeAllOrError(STDOUT_FILENO, contents);
  // O_NOCTTY keeps a terminal named as the target from becoming the controlling terminal.
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = platform::writeAllOrError(fd, contents);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace

std::filesystem::path resolveOutputPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::absolute(path, error);
  if (error) return std::filesystem::path(path).lexically_normal();
  for (int links = 0; links < kMaxLinks; ++links) {
    // weakly_canonical does not follow a link whose target is missing, so the last component is
    // followed by hand. With /out a plain folder, a link /out/a.png to ../b.png gives
    // /out/../b.png, which comes out below as /b.png.
    if (!std::filesystem::is_symlink(resolved, error)) break;
    const std::filesystem::path target = std::filesystem::read_symlink(resolved, error);
    if (error) break;
    resolved = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  std::filesystem::path canonical = std::filesystem::weakly_canonical(resolved, error);
  return error ? resolved.lexically_normal() : canonical;
}

bool writeWholeFile(const std::string& path, std::string_view contents, std::string& error) {
  struct stat status {};
  if (path == kStandardOutputName ||
      (!path.empty() && ::stat(path.c_str(), &status) == 0 && isSpecial(status))) {
    const int failed = writeSpecial(path, contents);
    if (failed != 0) error = failure(path, failed);
    return failed == 0;
  }
  WholeFileOutput output(path);
  if (!output.ok()) {
    error = output.error();
    return false;
  }
  // The temporary exists already, so O_CREAT is not needed; on the early returns below the
  // destructor of output removes it.
  const int fd = ::open(output.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    error = failure(path, errno);
    return false;
  }
  int failed = platform::writeAllOrError(fd, contents);
  if (::close(fd) != 0 && failed == 0 && errno != EINTR) failed = errno;
  if (failed != 0) {
    error = failure(path, failed);
    return false;
  }
  return output.commit(error);
}

WholeFileOutput::WholeFileOutput(const std::string& path) : path_(path) {
  if (path.empty()) {
    error_ = failure(path, ENOENT);
    return;
  }
  struct stat status {};
  // The ELOOP test below reads the errno of this call, so no other call may come between.
  const bool exists = ::stat(path.c_str(), &status) == 0;
  // a link loop would be replaced by a file of its own
  if (!exists && errno == ELOOP) {
    error_ = failure(path, ELOOP);
    return;
  }
  if (exists && S_ISDIR(status.st_mode)) {
    error_ = failure(path, EISDIR);
    return;
  }
  special_ = path == kStandardOutputName || (exists && isSpecial(status));
  // A device or a pipe is written by copying, so its temporary may lie anywhere; a file is
  // replaced by renaming, so its temporary lies in the same folder.
  target_ = special_ ? path : resolveOutputPath(path).string();
  std::error_code ignored;
  const std::filesystem::path near =
      special_ ? std::filesystem::temp_directory_path(ignored) / "crtbeam-output"
               : std::filesystem::path(target_);
  const int fd = makeTemporary(near, temporary_);
  if (fd < 0) {
    error_ = failure(path, errno);
    return;
  }
  // a file replaced keeps its permissions
  if (exists && !special_) ::fchmod(fd, status.st_mode & 07777);
  ::close(fd);
  pendingSlot_ = platform::addPendingTemporaryFile(temporary_.c_str());
}

WholeFileOutput::~WholeFileOutput() {
  // Empty after a commit or a failed constructor: nothing is left to remove.
  if (temporary_.empty()) return;
  platform::clearPendingTemporaryFile(pendingSlot_);
  pendingSlot_ = -1;
  ::unlink(temporary_.c_str());
}

bool WholeFileOutput::commit(std::string& error) {
  if (temporary_.empty()) {
    // A failed constructor left its reason in error_; a second commit finds none there and reports
    // EINVAL.
    error = error_.empty() ? failure(path_, EINVAL) : error_;
    return false;
  }
  int failed = 0;
  if (special_) {
    // read the finished temporary back and copy it to the device or pipe
    const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      failed = errno;
    } else {
      std::string contents;
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = errno;
        if (got <= 0) break;
        contents.append(buffer.data(), static_cast<std::size_t>(got));
      }
      ::close(fd);
      // Nothing reaches the device until the whole temporary has been read, so a read error leaves
      // it unwritten.
      if (failed == 0) failed = writeSpecial(target_, contents);
    }
  } else if (::rename(temporary_.c_str(), target_.c_str()) == 0) {
    platform::clearPendingTemporaryFile(pendingSlot_);
    pendingSlot_ = -1;
    // The rename has used up this name; emptying it keeps the destructor from unlinking it and
    // makes ok() false.
    temporary_.clear();
    return true;
  } else {
    failed = errno;
  }
  // Reached after a failed rename, and for a special target whether or not the copy worked: the
  // temporary is removed in each case.
  platform::clearPendingTemporaryFile(pendingSlot_);
  pendingSlot_ = -1;
  ::unlink(temporary_.c_str());
  temporary_.clear();
  if (failed != 0) {
    error = failure(path_, failed);
    return false;
  }
  return true;
}

}  // namespace crtbeam::files

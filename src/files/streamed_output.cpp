#include "files/streamed_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::files {

namespace {

// Written in pieces of this size; a sweep's writer hands over a point's few hundred bytes at a
// time.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

std::string failure(const std::string& path, int error) {
  const std::string shown = path == "-" ? "standard output" : platform::escapeControlCharacters(path);
  return "cannot write " + shown + ": " + std::strerror(error);
}

}  // namespace

StreamedOutput::StreamedOutput(std::string path) : path_(std::move(path)) {}

StreamedOutput::~StreamedOutput() { abandon(); }

bool StreamedOutput::open() {
  if (path_ == "-") {
    fd_ = STDOUT_FILENO;
  } else {
    struct stat status {};
    if (!path_.empty() && ::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISDIR(status.st_mode)) {
      // a device or a pipe cannot be replaced: it is written as the records come
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) {
        error_ = failure(path_, errno);
        state_ = State::Failed;
        return false;
      }
    } else {
      file_ = std::make_unique<WholeFileOutput>(path_);
      if (!file_->ok()) {
        error_ = file_->error();
        file_.reset();
        state_ = State::Failed;
        return false;
      }
      fd_ = ::open(file_->temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd_ < 0) {
        error_ = failure(path_, errno);
        file_.reset();
        state_ = State::Failed;
        return false;
      }
    }
    ownsDescriptor_ = true;
  }
  buffer_.reserve(kBufferSize);
  state_ = State::Writing;
  return true;
}

void StreamedOutput::fail(int error) {
  state_ = error == EPIPE ? State::ReaderGone : State::Failed;
  if (state_ == State::Failed) error_ = failure(path_, error);
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (ownsDescriptor_) ::close(fd_);
  fd_ = -1;
  ownsDescriptor_ = false;
  file_.reset();  // the temporary removed
}

bool StreamedOutput::flush() {
  if (buffer_.empty()) return true;
  const int error = platform::writeAllOrError(fd_, buffer_);
  if (error == 0) startWriteBack(buffer_.size());
  buffer_.clear();
  if (error != 0) {
    fail(error);
    return false;
  }
  return true;
}

void StreamedOutput::startWriteBack(std::size_t size) {
  // The temporary file's pages sent towards the disk as they are written, without waiting for
  // them: replacing a file by a rename makes the file system write out the new file's
  // unwritten blocks then and there, which would otherwise all fall at the end of the run.
  if (file_) ::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(size),
                               SYNC_FILE_RANGE_WRITE);
  written_ += size;
}

bool StreamedOutput::write(std::string_view text) {
  if (state_ != State::Writing) return false;
  if (buffer_.size() + text.size() > kBufferSize && !flush()) return false;
  if (text.size() >= kBufferSize) {
    const int error = platform::writeAllOrError(fd_, text);
    if (error != 0) {
      fail(error);
      return false;
    }
    startWriteBack(text.size());
    return true;
  }
  buffer_.append(text);
  return true;
}

bool StreamedOutput::finish() {
  if (state_ == State::ReaderGone) return true;
  if (state_ != State::Writing) return false;
  if (!flush()) return state_ == State::ReaderGone;
  if (ownsDescriptor_ && ::close(fd_) != 0 && errno != EINTR) {
    fd_ = -1;
    ownsDescriptor_ = false;
    fail(errno);
    return false;
  }
  fd_ = -1;
  ownsDescriptor_ = false;
  if (file_) {
    std::string error;
    const bool committed = file_->commit(error);
    file_.reset();
    if (!committed) {
      error_ = error;
      state_ = State::Failed;
      return false;
    }
  }
  state_ = State::Finished;
  return true;
}

void StreamedOutput::abandon() {
  if (ownsDescriptor_) ::close(fd_);
  fd_ = -1;
  ownsDescriptor_ = false;
  file_.reset();
  buffer_.clear();
  if (state_ == State::Writing) state_ = State::Closed;
}

}  // namespace crtbeam::files

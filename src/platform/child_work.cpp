#include "platform/child_work.hpp"

#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <vector>

#include "platform/process_end.hpp"
#include "platform/work_pool.hpp"

namespace crtbeam::platform {

namespace {

// A finished item as a helper tells it, in one write of at most PIPE_BUF bytes (so that the
// reports of several helpers never mix): a byte 1 (done) or 0 (failed), two bytes of the
// failure's length, the failure.
constexpr std::size_t kMaxMessage = 1000;

void tell(int fd, const std::string& failure) {
  // Longer texts are cut, which keeps the record within one unmixed write.
  const std::size_t length = std::min(failure.size(), kMaxMessage);
  char record[3 + kMaxMessage];
  record[0] = failure.empty() ? 1 : 0;
  record[1] = static_cast<char>(length & 0xFF);
  record[2] = static_cast<char>(length >> 8);
  std::memcpy(record + 3, failure.data(), length);
  const std::size_t size = 3 + length;
  for (;;) {
    const ssize_t written = ::write(fd, record, size);
    // After any other error the report is dropped, and the parent counts the item among those
    // never told of.
    if (written >= 0 || errno != EINTR) return;
  }
}

// Reads exactly size bytes; false at the end of the pipe.
bool readAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Whether this process is a helper: its work runs here, never in a helper of its own.
bool inHelper = false;

void becomeHelper(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) _exit(1);  // the parent ended before the line above
  useQuietSignalEnds();
  inHelper = true;
}

// A helper's work, its exceptions as failures.
std::string failureOf(const std::function<std::string()>& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& exception) {
    const std::string what = exception.what();
    return what.empty() ? "the helper process failed" : what;
  }
}

// How a helper that ended by a signal is reported.
std::string endedBySignal(int signal) {
  std::string text = std::string("a helper process ended by signal ") + ::strsignal(signal);
  // A library that finds no memory where it never expected to be refused ends that way.
  if (signal == SIGSEGV || signal == SIGBUS || signal == SIGTRAP || signal == SIGABRT ||
      signal == SIGKILL) {
    text += " (out of memory, or a fault of a library it ran)";
  }
  return text;
}

[[noreturn]] void helper(int fd, std::atomic<std::size_t>& next, std::size_t count,
                         const ChildWork& work, pid_t parent) {
  becomeHelper(parent);
  for (;;) {
    const std::size_t item = next.fetch_add(1);
    if (item >= count) break;
    tell(fd, failureOf([&] { return work(item); }));
  }
  _exit(0);
}

}  // namespace

bool runInChildren(std::size_t count, int jobs, const ChildWork& work, const ChildReport& report) {
  if (count == 0) return true;
  if (jobs <= 0) jobs = availableProcessors();
  const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(jobs), count);
  bool allDone = true;
  std::size_t finished = 0;
  auto inThisProcess = [&](std::size_t from) {
    for (std::size_t item = from; item < count; ++item) {
      const std::string failure = work(item);
      allDone = allDone && failure.empty();
      report(++finished, failure);
    }
    return allDone;
  };
  if (helpers <= 1) return inThisProcess(0);

  // The next item to take, shared by the helpers.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  int fds[2];
  if (shared == MAP_FAILED) return inThisProcess(0);
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::munmap(shared, sizeof(std::atomic<std::size_t>));
    return inThisProcess(0);
  }
  auto* next = new (shared) std::atomic<std::size_t>(0);
  const pid_t parent = ::getpid();
  std::vector<pid_t> children;
  for (std::size_t h = 0; h < helpers; ++h) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      helper(fds[1], *next, count, work, parent);
    }
    if (child < 0) break;
    children.push_back(child);
  }
  ::close(fds[1]);
  if (!children.empty()) {
    char head[3];
    while (readAll(fds[0], head, sizeof head)) {
      const std::size_t length = static_cast<unsigned char>(head[1]) |
                                 static_cast<std::size_t>(static_cast<unsigned char>(head[2])) << 8;
      std::string failure(length, '\0');
      if (length > 0 && !readAll(fds[0], failure.data(), length)) break;
      if (head[0] != 1 && failure.empty()) failure = "failed";
      allDone = allDone && head[0] == 1;
      report(++finished, failure);
    }
  }
  ::close(fds[0]);
  std::string ended;
  for (const pid_t child : children) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && ended.empty()) ended = endedBySignal(WTERMSIG(status));
  }
  const std::size_t taken = std::min(next->load(), count);
  ::munmap(shared, sizeof(std::atomic<std::size_t>));
  if (children.empty()) return inThisProcess(0);
  // Items a helper took but never told of (it ended), and items none took (every helper ended).
  for (std::size_t lost = finished; lost < taken; ++lost) {
    allDone = false;
    report(++finished, ended.empty() ? "a helper process ended before it finished" : ended);
  }
  if (taken < count) return inThisProcess(taken);
  return allDone;
}

std::string runInHelper(const std::function<std::string()>& work) {
  if (inHelper) return failureOf(work);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failureOf(work);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    becomeHelper(parent);
    tell(fds[1], failureOf(work));
    _exit(0);
  }
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    return failureOf(work);
  }
  std::string failure;
  char head[3];
  const bool told = readAll(fds[0], head, sizeof head);
  if (told) {
    const std::size_t length = static_cast<unsigned char>(head[1]) |
                               static_cast<std::size_t>(static_cast<unsigned char>(head[2])) << 8;
    failure.assign(length, '\0');
    if (length > 0 && !readAll(fds[0], failure.data(), length)) failure = "the helper's report was cut short";
    if (head[0] != 1 && failure.empty()) failure = "failed";
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (told) return failure;
  if (WIFSIGNALED(status)) return endedBySignal(WTERMSIG(status));
  return "a helper process ended before it finished";
}

}  // namespace crtbeam::platform

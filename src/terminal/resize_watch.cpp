/*
 * The signal handler writes a byte into a process-wide pipe, and takeChange() empties it for the
 * reader. The pipe is made before the handler is installed, and the earlier handler is put back
 * before the pipe is closed.
 */
#include "terminal/resize_watch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace crtbeam::terminal {

namespace {

// Process-wide by nature: a signal handler has nothing else to reach.
int gPipe[2] = {-1, -1};
struct sigaction gPrevious {};

void onResize(int signal, siginfo_t* info, void* context) {
  // The write and the chained handler may change errno, which the interrupted code may still have
  // to read.
  const int savedErrno = errno;
  const char note = 1;
  // On a full pipe the non-blocking write fails at once; nothing is lost, since the unread notes
  // already tell of a change.
  const ssize_t written = ::write(gPipe[1], &note, 1);
  static_cast<void>(written);
  if (gPrevious.sa_flags & SA_SIGINFO) {
    if (gPrevious.sa_sigaction != nullptr) gPrevious.sa_sigaction(signal, info, context);
  } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN &&
             gPrevious.sa_handler != nullptr) {
    gPrevious.sa_handler(signal);
  }
  errno = savedErrno;
}

}  // namespace

ResizeWatch::ResizeWatch() {
  if (gPipe[0] >= 0 || ::pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_sigaction = onResize;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, &gPrevious);
}

ResizeWatch::~ResizeWatch() {
  if (gPipe[0] < 0) return;
  sigaction(SIGWINCH, &gPrevious, nullptr);
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

int ResizeWatch::descriptor() { return gPipe[0]; }

bool ResizeWatch::takeChange() {
  if (gPipe[0] < 0) return false;
  bool changed = false;
  char notes[64];
  while (::read(gPipe[0], notes, sizeof notes) > 0) changed = true;
  return changed;
}

}  // namespace crtbeam::terminal

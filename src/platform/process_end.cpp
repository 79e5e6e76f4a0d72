/*
 * Brings the process to an end with its held output written and its terminal put back, either
 * through endProgram or through a termination signal. Ordinary code registers what the end needs
 * in process-wide variables, which the signal handler reads. Both ways leave by _exit, so no
 * destructors or atexit handlers run.
 */
#include "platform/process_end.hpp"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/descriptor_output.hpp"

namespace crtbeam::platform {

namespace {

// Process-wide by nature: a signal handler has nothing else to reach.
TerminalRestore gTerminal;
volatile std::sig_atomic_t gHeadlessSignals = 0;
volatile std::sig_atomic_t gOpenProgressLine = 0;
constexpr int kPendingSlots = 8;
// Fixed buffers, so that the handler finds each path without allocating; a path of 4095 bytes
// still fits with its terminator.
char gPendingTemporary[kPendingSlots][4096];
volatile std::sig_atomic_t gPendingTemporarySet[kPendingSlots] = {};
volatile std::sig_atomic_t gQuietSignals = 0;
std::mutex gPendingMutex;  // between threads; the signal handler only reads
HeldOutput* volatile gHeldOutput = nullptr;

std::string_view headlessSignalMessage(int signal) {
  switch (signal) {
    case SIGINT:
      return "crtbeam: interrupted (SIGINT)\n";
    case SIGTERM:
      return "crtbeam: terminated (SIGTERM)\n";
    default:
      return "crtbeam: hung up (SIGHUP)\n";
  }
}

// The quiet exit comes before the terminal is touched: a forked helper inherits the parent's
// gTerminal and must leave that terminal as it is. A quiet or headless end by SIGTERM (15) gives
// status 143.
void onTerminationSignal(int signal) {
  writeHeldOutput();
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    if (gPendingTemporarySet[slot]) ::unlink(gPendingTemporary[slot]);
  }
  if (gQuietSignals) _exit(128 + signal);
  if (gTerminal.restoreFromSignal) gTerminal.restoreFromSignal();
  if (gHeadlessSignals) {
    if (gOpenProgressLine) writeAll(STDERR_FILENO, "\r\x1b[K");
    writeAll(STDERR_FILENO, headlessSignalMessage(signal));
    _exit(128 + signal);
  }
  _exit(1);
}

}  // namespace

void setTerminalRestore(TerminalRestore restore) { gTerminal = restore; }

void clearTerminalRestore() { gTerminal = {}; }

TerminalRestore currentTerminalRestore() { return gTerminal; }

// Cleared before the call, so that a second call finds nothing to restore.
void restoreTerminal() {
  const TerminalRestore terminal = gTerminal;
  gTerminal = {};
  if (terminal.restore) terminal.restore();
}

void setHeldOutput(HeldOutput* held) noexcept { gHeldOutput = held; }

// Does nothing when another output has been registered since, so a late clear cannot drop the
// newer one.
void clearHeldOutput(const HeldOutput* held) noexcept {
  if (gHeldOutput == held) gHeldOutput = nullptr;
}

void writeHeldOutput() noexcept {
  HeldOutput* const held = gHeldOutput;
  if (held == nullptr || held->writing || held->size <= 0) return;
  writeAll(held->fd, std::string_view(held->data, static_cast<std::size_t>(held->size)));
  held->size = 0;
}

// The report bypasses stdio, so the flush must come first to keep the output in order.
void endProgram(int status, std::string_view report) {
  restoreTerminal();
  writeHeldOutput();
  std::fflush(nullptr);
  writeAll(STDOUT_FILENO, report);
  _exit(status);
}

void useHeadlessSignalEnds() { gHeadlessSignals = 1; }

void noteOpenProgressLine(bool open) noexcept { gOpenProgressLine = open ? 1 : 0; }

// Gives the slot to pass to clearPendingTemporaryFile, or -1 (which that accepts) when the path is
// too long or all slots are taken; a signal then leaves the file behind.
int addPendingTemporaryFile(const char* path) noexcept {
  const std::size_t length = std::strlen(path);
  if (length >= sizeof gPendingTemporary[0]) return -1;
  const std::lock_guard lock(gPendingMutex);
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    if (gPendingTemporarySet[slot]) continue;
    std::memcpy(gPendingTemporary[slot], path, length + 1);
    // Set only after the path is copied, since the handler takes no lock and unlinks whatever is
    // marked.
    gPendingTemporarySet[slot] = 1;
    return slot;
  }
  return -1;
}

void clearPendingTemporaryFile(int slot) noexcept {
  const std::lock_guard lock(gPendingMutex);
  if (slot >= 0 && slot < kPendingSlots) gPendingTemporarySet[slot] = 0;
}

void useQuietSignalEnds() noexcept { gQuietSignals = 1; }

void installFatalSignalHandlers() {
  struct sigaction termination {};
  termination.sa_handler = onTerminationSignal;
  sigemptyset(&termination.sa_mask);
  // one end at a time: a second signal waits for the first handler, which never returns
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&termination.sa_mask, signal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &termination, nullptr);
  // A file grown past the size limit (ulimit -f) fails its write with EFBIG, reported as any
  // failed write, instead of ending the program with its temporary files left behind.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace crtbeam::platform

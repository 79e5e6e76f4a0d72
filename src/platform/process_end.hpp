// The one place that ends the program. Every end restores the terminal first (when the
// interactive terminal is active) and then leaves with its status; the results file loses
// nothing, because each of its lines reaches the file as soon as it is written.
#pragma once

#include <string_view>

namespace crtbeam::platform {

// What the terminal registers while it is in use. restoreFromSignal must be async-signal-safe.
struct TerminalRestore {
  void (*restore)() = nullptr;                     // an ordinary end
  void (*restoreFromSignal)() noexcept = nullptr;  // an end from a signal handler
};

void setTerminalRestore(TerminalRestore restore);
void clearTerminalRestore();
// The restore registered now, so that a nested owner of the terminal can chain to it.
TerminalRestore currentTerminalRestore();
// Restores the terminal if one is registered (and forgets it); for ordinary ends.
void restoreTerminal();

// Restores the terminal, writes report to standard output (it is taken as it stands) and exits.
[[noreturn]] void endProgram(int status, std::string_view report = {});

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (the terminal restored, status 1). The
// fatal mathematical errors need none: they come back from the calculation as values.
void installFatalSignalHandlers();

// From now on SIGINT, SIGTERM and SIGHUP end the program as a headless command: a line on
// standard error naming the signal and status 128 + its number (130, 143, 129), as shells
// report a command ended by a signal.
void useHeadlessSignalEnds();

// A temporary file that an end by a signal removes (a whole-file output being written); one at
// a time. The path is copied; a path longer than the buffer is not registered.
void setPendingTemporaryFile(const char* path) noexcept;
void clearPendingTemporaryFile() noexcept;

}  // namespace crtbeam::platform

// The one place that ends the program. Every end restores the terminal first (when the
// interactive terminal is active), writes the output held back for a file (the results file's
// lines of the phase under way), and then leaves with its status; an end by a signal writes
// the held output too, so that holding lines back loses none of them.
#pragma once

#include <csignal>
#include <cstddef>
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

// Bytes held back for a descriptor, to be written in one go. The holder appends and then
// raises size; while it writes them itself it sets writing, and an end leaves them to that
// write (a write to a regular file is not cut by a signal handler: the bytes are in the file
// when the handler runs).
struct HeldOutput {
  int fd = -1;
  const char* data = nullptr;
  volatile std::sig_atomic_t size = 0;
  volatile std::sig_atomic_t writing = 0;
};
// The output every end writes before it leaves: one at a time, registered and cleared by the
// program's own thread (a later registration takes the place of an earlier one).
void setHeldOutput(HeldOutput* held) noexcept;
// Forgets held when it is the one registered.
void clearHeldOutput(const HeldOutput* held) noexcept;
// Writes the held bytes (errors are not reported: the program is ending) and forgets them.
void writeHeldOutput() noexcept;

// Restores the terminal, writes the held output, writes report to standard output (it is taken
// as it stands) and exits.
[[noreturn]] void endProgram(int status, std::string_view report = {});

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (the held output written, the terminal
// restored, status 1), and ignores SIGXFSZ, so that a write past the limit of a file's size
// fails (EFBIG) as a write to a full disk does. The
// fatal mathematical errors need none: they come back from the calculation as values.
void installFatalSignalHandlers();

// From now on SIGINT, SIGTERM and SIGHUP end the program as a headless command: a line on
// standard error naming the signal and status 128 + its number (130, 143, 129), as shells
// report a command ended by a signal.
void useHeadlessSignalEnds();

// Whether a line of progress stands open on standard error (a terminal): the line of an end by
// a signal then replaces it instead of following it on the same line.
void noteOpenProgressLine(bool open) noexcept;

// Temporary files that an end by a signal removes (whole-file outputs being written), a few
// at a time (a sweep streams its CSV and JSON at once). The path is copied; the slot it takes
// is returned, -1 when every slot is taken or the path is longer than a slot (it is then not
// removed by a signal). Clearing -1 does nothing.
int addPendingTemporaryFile(const char* path) noexcept;
void clearPendingTemporaryFile(int slot) noexcept;

// For a helper process forked to do part of a command's work (drawing pictures): a signal
// ends it with its temporary files removed and without the line that the command itself says.
void useQuietSignalEnds() noexcept;

}  // namespace crtbeam::platform

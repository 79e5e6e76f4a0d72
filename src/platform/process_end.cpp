#include "platform/process_end.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/descriptor_output.hpp"
#include "platform/math_errors.hpp"

namespace crtbeam::platform {

namespace {

// Process-wide by nature: a signal handler has nothing else to reach.
TerminalRestore gTerminal;

void onFloatingPointTrap(int, siginfo_t* info, void*) {
  FloatingPointError error = FloatingPointError::Invalid;
  switch (info->si_code) {
    case FPE_FLTDIV:
    case FPE_INTDIV:
      error = FloatingPointError::DivideByZero;
      break;
    case FPE_FLTOVF:
      error = FloatingPointError::Overflow;
      break;
    default:
      break;
  }
  if (gTerminal.restoreFromSignal) gTerminal.restoreFromSignal();
  const std::string_view report = floatingPointReport(error);
  writeAll(STDOUT_FILENO, report);
  _exit(floatingPointStatus(error));
}

void onTerminationSignal(int) {
  if (gTerminal.restoreFromSignal) gTerminal.restoreFromSignal();
  _exit(1);
}

}  // namespace

void setTerminalRestore(TerminalRestore restore) { gTerminal = restore; }

void clearTerminalRestore() { gTerminal = {}; }

TerminalRestore currentTerminalRestore() { return gTerminal; }

void restoreTerminal() {
  const TerminalRestore terminal = gTerminal;
  gTerminal = {};
  if (terminal.restore) terminal.restore();
}

void endProgram(int status, std::string_view report) {
  restoreTerminal();
  std::fflush(nullptr);
  writeAll(STDOUT_FILENO, report);
  _exit(status);
}

void installFatalSignalHandlers() {
  struct sigaction action {};
  action.sa_sigaction = onFloatingPointTrap;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);

  struct sigaction termination {};
  termination.sa_handler = onTerminationSignal;
  sigemptyset(&termination.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &termination, nullptr);
}

}  // namespace crtbeam::platform

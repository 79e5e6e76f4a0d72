#include "platform/process_end.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/descriptor_output.hpp"

namespace crtbeam::platform {

namespace {

// Process-wide by nature: a signal handler has nothing else to reach.
TerminalRestore gTerminal;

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
  struct sigaction termination {};
  termination.sa_handler = onTerminationSignal;
  sigemptyset(&termination.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &termination, nullptr);
}

}  // namespace crtbeam::platform

// crtbeam: the program's start, its standard descriptors, signal ends and memory reserve in
// place, then its command line to the commands (commands/program.hpp): each command reads its
// own command line, so that a start parses only what it needs.
#include <new>

#include "commands/program.hpp"
#include "files/standard_descriptors.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/memory_reserve.hpp"
#include "platform/process_end.hpp"
#include "service/exit_status.hpp"
#include "service/run_messages.hpp"

// An allocation that fails ends every command with a message and status 4, the outputs under
// way left as they were (their temporary files removed as the stack unwinds), never with an
// abort.
int main(int argc, char** argv) try {
  using namespace crtbeam;
  if (!files::reopenClosedStandardDescriptors()) {
    platform::writeAll(2,
                       "crtbeam: a standard descriptor is closed and /dev/null cannot be opened\n");
    return service::kStatusUsage;
  }
  platform::installFatalSignalHandlers();
  platform::installMemoryReserve();
  return commands::runProgram(argc, argv);
} catch (const std::bad_alloc&) {
  return crtbeam::service::endForLackOfMemory();
}

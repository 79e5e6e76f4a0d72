/*
 * Runs a CLI11 parse, turns the exception that ends it into a status and two texts, and writes
 * those to the standard descriptors.
 */
#include "driver/command_line_parser.hpp"

#include <unistd.h>

#include <sstream>

#include "driver/exit_status.hpp"
#include "platform/descriptor_output.hpp"

namespace crtbeam::driver {

std::optional<CommandLineEnd> parseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out, err;
    // CLI11 prints into the string streams; its many error codes all become kStatusUsage.
    const int status = app.exit(error, out, err);
    return CommandLineEnd{status == 0 ? kStatusDone : kStatusUsage, out.str(), err.str()};
  }
  return std::nullopt;
}

int finishCommandLine(const CommandLineEnd& end) {
  platform::writeAll(STDOUT_FILENO, end.out);
  platform::writeAll(STDERR_FILENO, end.err);
  return end.status;
}

}  // namespace crtbeam::driver

// The reading of a command's line from its table of options (commands/command_options.hpp),
// by CLI11. CLI11 is included by one translation unit alone (command_line_parser.cpp): each
// that includes it constructs CLI11's validator objects when the program starts, whatever the
// command, and none here includes <iostream> (see that file).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_options.hpp"
#include "platform/descriptor_output.hpp"
#include "service/exit_status.hpp"

namespace crtbeam::commands {

// How a command ends when its command line was refused or answered (--help): the texts for
// standard output and error, and the status (0 after --help, 2 for a usage error).
struct CommandLineEnd {
  int status = 0;
  std::string out, err;
};

// A command's line read with the options of the command's table: each option is added by its
// name, and takes its short form, its values and whether it is required or repeatable from the
// table.
class CommandLine {
 public:
  explicit CommandLine(const CommandSpec& command);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  const CommandSpec& command() const { return command_; }

  // The option of the command's table named name, read into target (an optional string, or a
  // vector of strings for a repeatable option).
  void add(std::string_view name, std::optional<std::string>& target);
  void add(std::string_view name, std::vector<std::string>& target);
  // The operands after the options (the command's PARTS...), required.
  void addOperands(std::vector<std::string>& target);
  void addFlag(std::string_view name, bool& target);

  // Parses the command line; the end of the command when it should not go on: --help, or the
  // message of a usage error.
  std::optional<CommandLineEnd> parse(int argc, const char* const* argv);

 private:
  struct Parser;
  const CommandSpec& command_;
  std::unique_ptr<Parser> parser_;
};

// Writes an end's texts to standard output and error and gives its status.
inline int finishCommandLine(const CommandLineEnd& end) {
  // a reader that has gone (crtbeam run --help | head) is no error
  const int error = platform::writeAllOrError(STDOUT_FILENO, end.out);
  if (error != 0 && error != EPIPE && end.status == service::kStatusDone) return service::kStatusOutputFailed;
  platform::writeAll(STDERR_FILENO, end.err);
  return end.status;
}

}  // namespace crtbeam::commands

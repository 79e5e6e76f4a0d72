// CLI11, the command-line parser of the headless commands, included without the standard
// stream objects. With GCC 12's library every translation unit that includes <iostream> runs
// the construction of std::cout, std::cerr and the classic locale at the start of the program
// (a static std::ios_base::Init in the header), which costs about a seventh of a whole process
// start, also for commands that never print through them. CLI11 only names the stream objects
// (default arguments of App::exit, warnings of deprecated options): their declarations serve,
// and the commands pass their own streams to App::exit. No translation unit of the program
// includes <iostream>, so nothing pays for the stream objects at start.
#pragma once

#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_options.hpp"
#include "driver/exit_status.hpp"
#include "platform/descriptor_output.hpp"

namespace crtbeam::driver {

// How a command ends when CLI11 refused its command line or answered it itself (--help): the
// texts for standard output and error, and the status (0 after --help, 2 for a usage error).
struct CommandLineEnd {
  int status = 0;
  std::string out, err;
};

// Parses a command's line into app; the end of the command when it should not go on. CLI11's
// texts are caught in our own streams, never in the standard stream objects. Inline, so that no
// translation unit of its own builds CLI11's validator objects at every start.
inline std::optional<CommandLineEnd> parseCommandLine(CLI::App& app, int argc,
                                                      const char* const* argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out, err;
    const int status = app.exit(error, out, err);
    return CommandLineEnd{status == 0 ? kStatusDone : kStatusUsage, out.str(), err.str()};
  }
  return std::nullopt;
}

// The option's names for CLI11: "--jobs,-j".
inline std::string optionNames(const OptionSpec& option) {
  std::string names(option.name);
  if (!option.shortName.empty()) names.append(",").append(option.shortName);
  return names;
}

// Adds a shared option to a command, with its value name and help; detail, when given, follows
// the shared help and says what the option does in this command.
template <class Target>
CLI::Option* addOption(CLI::App& app, const OptionSpec& option, Target& target,
                       std::string_view detail = {}) {
  std::string help(option.help);
  if (!detail.empty()) help.append(": ").append(detail);
  CLI::Option* added = app.add_option(optionNames(option), target, help);
  added->type_name(std::string(option.valueName));
  return added;
}

inline CLI::Option* addFlag(CLI::App& app, const OptionSpec& option, bool& target,
                            std::string_view detail = {}) {
  std::string help(option.help);
  if (!detail.empty()) help.append(": ").append(detail);
  return app.add_flag(optionNames(option), target, help);
}

// --set, repeatable, as every command takes it.
inline CLI::Option* addSettings(CLI::App& app, std::vector<std::string>& settings,
                                std::string_view detail = {}) {
  return addOption(app, options::kSet, settings, detail)->take_all()->allow_extra_args(false);
}

// Writes an end's texts to standard output and error and gives its status.
inline int finishCommandLine(const CommandLineEnd& end) {
  platform::writeAll(STDOUT_FILENO, end.out);
  platform::writeAll(STDERR_FILENO, end.err);
  return end.status;
}

}  // namespace crtbeam::driver

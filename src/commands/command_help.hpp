// The help of the program and of each command, made from the declarations of
// commands/command_options.hpp: a command's usage, its options with their value names, what each
// does there and its default, its notes and exit statuses. The man page and the bash
// completion are made from the same declarations (manual/).
#pragma once

#include <string>
#include <string_view>

#include "commands/command_options.hpp"

namespace crtbeam::commands {

// A declaration's text with {inputs} and {figures} replaced by the names of the default
// model's inputs and figures.
std::string expandHelpText(std::string_view text);

// What an option does in a command, in one text: the shared help, the command's detail after
// a colon, "required" or the default in brackets.
std::string optionHelp(const CommandOption& option);

// "--jobs, -j N", "--set NAME=VALUE...", "--quiet, -q".
std::string optionSynopsis(const OptionSpec& option);

// `crtbeam COMMAND --help`.
std::string commandHelp(const CommandSpec& command);

// The program's exit statuses, each with what it means: for `crtbeam --help` and the man page.
struct ExitStatusText {
  std::string_view statuses;  // "0", "129, 131, 132"
  std::string_view meaning;
};
inline constexpr ExitStatusText kExitStatuses[] = {
    {"0", "done"},
    {"1", "an error of an elementary function (run-time error M6201 to M6205); in the "
          "interactive program also Ctrl-Break"},
    {"2", "usage: an unknown command, option or name, a value that cannot be read, two outputs "
          "on one file, a design file that cannot be read"},
    {"3", "the lens position matches no stored row of the first pass"},
    {"4", "an output could not be written"},
    {"5", "optimize: no design within the bounds meets every target and requirement"},
    {"6", "optimize: a stage of the search failed"},
    {"129, 131, 132", "a floating-point invalid operation, division by zero or overflow "
                      "(run-time error M6101, M6103, M6104)"},
    {"130, 143, 129", "a headless command ended by SIGINT, SIGTERM or SIGHUP"},
};

// `crtbeam --help`.
std::string programHelp();

// The lines of text wrapped at width columns, each line after the first indented by indent
// spaces (the first starts where the caller is).
std::string wrapText(std::string_view text, std::size_t indent, std::size_t width = 79);

}  // namespace crtbeam::commands

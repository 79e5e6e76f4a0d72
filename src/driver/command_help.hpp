// The help of the program and of each command, made from the declarations of
// driver/command_options.hpp: a command's usage, its options with their value names, what each
// does there and its default, its notes and exit statuses. The man page and the bash
// completion are made from the same declarations (manual/).
#pragma once

#include <string>
#include <string_view>

#include "driver/command_options.hpp"

namespace crtbeam::driver {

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

// `crtbeam --help`.
std::string programHelp();

// The lines of text wrapped at width columns, each line after the first indented by indent
// spaces (the first starts where the caller is).
std::string wrapText(std::string_view text, std::size_t indent, std::size_t width = 79);

}  // namespace crtbeam::driver

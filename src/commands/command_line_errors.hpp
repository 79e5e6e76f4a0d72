// The messages of a refused command line, in the program's own words: an unknown option with
// the nearest one ("did you mean --column?") or the commands that have it, a stray word, an
// option given twice, one without its value, a required one missing. Without CLI11, which only
// the commands' own files include.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_options.hpp"

namespace crtbeam::commands {

// What the parser refused, as the words of the command line it concerns.
struct ParseFailure {
  enum class Kind {
    Other,         // text says it
    Unexpected,    // words that no option takes (words: as the parser left them)
    Required,      // option is required and missing
    Repeated,      // option was given more than once (words: its values)
    MissingValue,  // option came without its value
    FlagValue,     // option takes no value and was given one (--quiet=3)
  };
  Kind kind = Kind::Other;
  std::string option;
  std::vector<std::string> words;
  std::string text;  // the parser's own message
};

// The message, without the "crtbeam: " before it.
std::string parseFailureMessage(const CommandSpec& command, const ParseFailure& failure);

}  // namespace crtbeam::commands

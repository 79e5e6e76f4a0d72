// CLI11, the command-line parser of the headless commands, included without the standard
// stream objects, and the reading of a command's line from its table of options
// (commands/command_options.hpp). With GCC 12's library every translation unit that includes
// <iostream> runs the construction of std::cout, std::cerr and the classic locale at the start
// of the program (a static std::ios_base::Init in the header), which costs about a seventh of
// a whole process start, also for commands that never print through them. CLI11 only names the
// stream objects (default arguments of App::exit, warnings of deprecated options): their
// declarations serve, and nothing here prints through them. No translation unit of the
// program includes <iostream>, so nothing pays for the stream objects at start.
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

#include <cctype>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_help.hpp"
#include "commands/command_line_errors.hpp"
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

// A command's line read by CLI11 with the options of the command's table: each option is
// added by its name, and takes its short form, its values and whether it is required or
// repeatable from the table. Inline, so that no translation unit of its own builds CLI11's
// validator objects at every start.
class CommandLine {
 public:
  explicit CommandLine(const CommandSpec& command) : command_(command) {
    app_.name("crtbeam " + std::string(command.name));
    app_.set_help_flag("-h,--help");
  }

  const CommandSpec& command() const { return command_; }

  // The option of the command's table named name, read into target (a string, an optional
  // string, or a vector of strings for a repeatable option).
  template <class Target>
  CLI::Option* add(std::string_view name, Target& target) {
    const CommandOption& option = entry(name);
    CLI::Option* added = app_.add_option(names(*option.option), target);
    if (option.required) added->required();
    if (option.option->repeatable) added->take_all();
    added->allow_extra_args(option.option->severalValues);
    return added;
  }

  // The operands after the options (the command's PARTS...), required.
  CLI::Option* addOperands(std::vector<std::string>& target) {
    std::string name(command_.operands);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c == '.' ? ' ' : c)));
    name.erase(name.find_last_not_of(' ') + 1);
    return app_.add_option(name, target)->required();
  }

  CLI::Option* addFlag(std::string_view name, bool& target) {
    return app_.add_flag(names(*entry(name).option), target)->disable_flag_override();
  }

  // Parses the command line; the end of the command when it should not go on: --help, or the
  // message of a usage error.
  std::optional<CommandLineEnd> parse(int argc, const char* const* argv) {
    try {
      app_.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      return CommandLineEnd{service::kStatusDone, commandHelp(command_), {}};
    } catch (const CLI::ParseError& error) {
      return CommandLineEnd{service::kStatusUsage, {}, usageErrorLine(failureOf(error))};
    }
    return std::nullopt;
  }

 private:
  const CommandOption& entry(std::string_view name) const {
    const CommandOption* option = command_.find(name);
    if (!option) throw std::logic_error("no option " + std::string(name) + " in the table");
    return *option;
  }

  static std::string names(const OptionSpec& option) {
    std::string names(option.name);
    if (!option.shortName.empty()) names.append(",").append(option.shortName);
    return names;
  }

  // What CLI11 refused, as the words of the command line it concerns.
  ParseFailure failureOf(const CLI::ParseError& error) {
    ParseFailure failure;
    failure.text = error.what();
    const std::string option = failure.text.substr(0, failure.text.find_first_of(": "));
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
      failure.kind = ParseFailure::Kind::Unexpected;
      failure.words = app_.remaining();
    } else if (dynamic_cast<const CLI::RequiredError*>(&error)) {
      failure.kind = ParseFailure::Kind::Required;
      failure.option = option;
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) &&
               failure.text.ends_with(CLI::ArgumentMismatch::FlagOverride("").what())) {
      failure.kind = ParseFailure::Kind::FlagValue;
      failure.option = "--" + option;  // CLI11 names the flag without its dashes
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
      failure.option = option;
      const CLI::Option* given = app_.get_option_no_throw(option);
      if (given && given->count() > 1) {
        failure.kind = ParseFailure::Kind::Repeated;
        failure.words = given->results();
      } else {
        failure.kind = ParseFailure::Kind::MissingValue;
      }
    }
    return failure;
  }

  std::string usageErrorLine(const ParseFailure& failure) const {
    return "crtbeam: " + parseFailureMessage(command_, failure) + "\n";
  }

  const CommandSpec& command_;
  CLI::App app_;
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

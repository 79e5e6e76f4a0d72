// CLI11, the command-line parser of the headless commands, included here alone (each translation
// unit that includes it constructs its validator objects at every start) and without the
// standard stream objects (platform/without_iostream.hpp).
#include "commands/command_line_parser.hpp"

#include "platform/without_iostream.hpp"

#include <CLI/CLI.hpp>

#include <cctype>
#include <stdexcept>

#include "commands/command_help.hpp"
#include "commands/command_line_errors.hpp"

namespace crtbeam::commands {

namespace {

// CLI11 takes the forms of one option as a comma-separated list: "--jobs,-j", or just "--set"
// without a short form.
std::string names(const OptionSpec& option) {
  std::string names(option.name);
  if (!option.shortName.empty()) names.append(",").append(option.shortName);
  return names;
}

}  // namespace

// Defined here and only declared in the header, so that the CLI11 type stays out of the files that
// include the header.
struct CommandLine::Parser {
  CLI::App app;

  // A name the table lacks is a mistake in the command's code, not in the user's line, hence a
  // logic_error rather than a ParseFailure.
  const CommandOption& entry(const CommandSpec& command, std::string_view name) const {
    const CommandOption* option = command.find(name);
    if (!option) throw std::logic_error("no option " + std::string(name) + " in the table");
    return *option;
  }

  template <class Target>
  void add(const CommandSpec& command, std::string_view name, Target& target) {
    const CommandOption& option = entry(command, name);
    CLI::Option* added = app.add_option(names(*option.option), target);
    if (option.required) added->required();
    if (option.option->repeatable) added->take_all();
    // Set from the table for vectors too: --vary may be repeated but takes one word each time,
    // whereas --set goes on taking words.
    added->allow_extra_args(option.option->severalValues);
  }

  // What CLI11 refused, as the words of the command line it concerns.
  ParseFailure failureOf(const CLI::ParseError& error) {
    ParseFailure failure;
    failure.text = error.what();
    // The option's name is cut from CLI11's message at the first colon or space, whichever comes
    // first, so this depends on messages that begin with the name.
    const std::string option = failure.text.substr(0, failure.text.find_first_of(": "));
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
      failure.kind = ParseFailure::Kind::Unexpected;
      failure.words = app.remaining();
    } else if (dynamic_cast<const CLI::RequiredError*>(&error)) {
      failure.kind = ParseFailure::Kind::Required;
      failure.option = option;
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) &&
               failure.text.ends_with(CLI::ArgumentMismatch::FlagOverride("").what())) {
      failure.kind = ParseFailure::Kind::FlagValue;
      failure.option = "--" + option;  // CLI11 names the flag without its dashes
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
      failure.option = option;
      const CLI::Option* given = app.get_option_no_throw(option);
      if (given && given->count() > 1) {
        failure.kind = ParseFailure::Kind::Repeated;
        failure.words = given->results();
      } else {
        failure.kind = ParseFailure::Kind::MissingValue;
      }
    }
    return failure;
  }
};

// Only a reference to command is kept, so it must outlive this object, as the constant specs do.
CommandLine::CommandLine(const CommandSpec& command)
    : command_(command), parser_(std::make_unique<Parser>()) {
  parser_->app.name("crtbeam " + std::string(command.name));
  parser_->app.set_help_flag("-h,--help");
}

// The unique_ptr needs the complete Parser to delete it, which only this file has.
CommandLine::~CommandLine() = default;

void CommandLine::add(std::string_view name, std::optional<std::string>& target) {
  parser_->add(command_, name, target);
}

void CommandLine::add(std::string_view name, std::vector<std::string>& target) {
  parser_->add(command_, name, target);
}

void CommandLine::addOperands(std::vector<std::string>& target) {
  // "PARTS..." becomes "parts   " and then "parts", the name CLI11 knows the operands by. The
  // command's operands text must not be empty.
  std::string name(command_.operands);
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c == '.' ? ' ' : c)));
  }
  name.erase(name.find_last_not_of(' ') + 1);
  parser_->app.add_option(name, target)->required();
}

void CommandLine::addFlag(std::string_view name, bool& target) {
  parser_->app.add_flag(names(*parser_->entry(command_, name).option), target)
      ->disable_flag_override();
}

std::optional<CommandLineEnd> CommandLine::parse(int argc, const char* const* argv) {
  try {
    parser_->app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return CommandLineEnd{service::kStatusDone, commandHelp(command_), {}};
  } catch (const CLI::ParseError& error) {
    return CommandLineEnd{service::kStatusUsage, {},
                          "crtbeam: " + parseFailureMessage(command_, parser_->failureOf(error)) +
                              "\n"};
  }
  // The targets are filled now. An option that was not given leaves its optional empty; the
  // command applies the default itself.
  return std::nullopt;
}

}  // namespace crtbeam::commands

/*
 * Turns a refused command line into one message for the user, without the program's prefix and
 * line end. The kind of the failure picks the wording; a kind without wording of its own falls
 * back to the parser's text. An unknown option is looked up in the other commands' tables first,
 * and only then compared with the names of its own command. Nothing is kept between calls: the
 * answers come from the constant tables alone.
 */
#include "commands/command_line_errors.hpp"

#include "commands/command_help.hpp"
#include "service/input_settings.hpp"
#include "service/name_messages.hpp"

namespace crtbeam::commands {

namespace {

std::string seeHelp(const CommandSpec& command) {
  return "see crtbeam " + std::string(command.name) + " --help";
}

// The option's name as typed: up to an "=" that gives its value.
std::string_view optionWord(std::string_view word) { return word.substr(0, word.find('=')); }

// A letter or a second dash must follow the first dash, so "--colum" and "-x" count as options,
// while "-5", "-.5" and a lone "-" are taken as values.
bool looksLikeOption(std::string_view word) {
  if (word.size() < 2 || word.front() != '-') return false;
  const char next = word[1];
  return next == '-' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
}

// "--jobs is an option of sweep, optimize and serve", when other commands have it.
std::string otherCommandsText(const CommandSpec& command, std::string_view name) {
  std::vector<std::string_view> others;
  for (const CommandSpec* other : commands::kAll) {
    // The command itself is skipped by address, so command has to be the object kAll points to; a
    // copy would be listed among the others.
    if (other != &command && other->find(name)) others.push_back(other->name);
  }
  if (others.empty()) return {};
  std::string list;
  for (std::size_t k = 0; k < others.size(); ++k) {
    if (k > 0) list += k + 1 == others.size() ? " and " : ", ";
    list += others[k];
  }
  return std::string(name) + " is an option of " + list + ", not of " + std::string(command.name);
}

std::string unknownOption(const CommandSpec& command, std::string_view typed) {
  const std::string_view name = optionWord(typed);
  // A name that is right for another command is told as such, before any spelling suggestion could
  // lead away from it.
  if (const std::string others = otherCommandsText(command, name); !others.empty()) {
    return others + " (" + seeHelp(command) + ")";
  }
  std::vector<std::string_view> names;
  for (const CommandOption& option : command.options) {
    names.push_back(option.option->name);
    if (!option.option->shortName.empty()) names.push_back(option.option->shortName);
  }
  return "unknown option " + service::quoteTyped(name) + service::didYouMean(name, names) + "; " + seeHelp(command);
}

std::string optionWithValue(const CommandSpec& command, std::string_view name) {
  const CommandOption* option = command.find(name);
  // An operand is not in the table, so its bare name is given instead of a synopsis.
  if (!option) return std::string(name);
  return optionSynopsis(*option->option);
}

}  // namespace

std::string parseFailureMessage(const CommandSpec& command, const ParseFailure& failure) {
  using Kind = ParseFailure::Kind;
  switch (failure.kind) {
    case Kind::Unexpected: {
      // The first word that looks like an option is blamed even when a stray word stands before
      // it: of "foo --colum" the message names --colum.
      for (const std::string& word : failure.words) {
        if (looksLikeOption(word)) return unknownOption(command, word);
      }
      const std::string word = failure.words.empty() ? std::string() : failure.words.front();
      return "unexpected argument " + service::quoteTyped(word) + ": crtbeam " + std::string(command.name) +
             " takes options, each with its value (--set takes several; a value with spaces "
             "needs quotes); " +
             seeHelp(command);
    }
    case Kind::Required:
      return std::string(command.name) + " needs " +
             optionWithValue(command, failure.option) + " (" + seeHelp(command) + ")";
    case Kind::Repeated: {
      std::string values;
      for (std::size_t k = 0; k < failure.words.size(); ++k) {
        if (k > 0) values += k + 1 == failure.words.size() ? " and " : ", ";
        values += service::quoteTyped(failure.words[k]);
      }
      return failure.option + " is given " + service::timesText(failure.words.size()) + " (" + values +
             "): give it once";
    }
    case Kind::MissingValue:
      return failure.option + " needs a value: " + optionWithValue(command, failure.option);
    case Kind::FlagValue:
      return failure.option + " takes no value: give " + failure.option + " alone";
    case Kind::Other:
      break;
  }
  // Reached by Kind::Other alone, since the other cases return.
  return failure.text + " (" + seeHelp(command) + ")";
}

}  // namespace crtbeam::commands

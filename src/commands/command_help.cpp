/*
 * Builds the help texts of the program and of its commands, and looks up commands and options by
 * name. Both help screens share one layout: a synopsis on the left, then a description that
 * wrapText folds at a common column. An option's description is assembled by optionHelp, which
 * expands placeholders before the text is wrapped, since wrapping has to measure the final words.
 */
#include "commands/command_help.hpp"

#include "engine/models.hpp"

namespace crtbeam::commands {

namespace {

// Column, counted from zero, where descriptions start. It serves as both padding and wrap indent,
// and the fixed lines in programHelp are spaced to it by hand, so they must change with it.
constexpr std::size_t kOptionColumn = 26;

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty, as an empty one matches everywhere.
void replaceAll(std::string& text, std::string_view what, const std::string& by) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size())) {
    text.replace(at, what.size(), by);
  }
}

}  // namespace

const CommandOption* CommandSpec::find(std::string_view optionName) const {
  for (const CommandOption& option : options) {
    if (option.option->name == optionName || option.option->shortName == optionName) return &option;
  }
  return nullptr;
}

const CommandSpec* findCommand(std::string_view name) {
  for (const CommandSpec* command : commands::kAll) {
    if (command->name == name) return command;
  }
  return nullptr;
}

std::string expandHelpText(std::string_view text) {
  std::string expanded(text);
  const engine::Model& model = engine::defaultModel();
  if (expanded.find("{inputs}") != std::string::npos) {
    replaceAll(expanded, "{inputs}", engine::inputNames(model, " "));
  }
  if (expanded.find("{figures}") != std::string::npos) {
    std::string figures;
    for (const engine::FigureSpec& figure : model.figures()) {
      // Figures of other kinds are left out of the list.
      if (figure.kind != engine::FigureKind::Number) continue;
      figures += (figures.empty() ? "" : " ") + std::string(figure.name);
    }
    replaceAll(expanded, "{figures}", figures);
  }
  return expanded;
}

// Joins the parts as "help: detail (required) (default X)", leaving out the absent ones; expanding
// last lets a placeholder stand in any part.
std::string optionHelp(const CommandOption& option) {
  std::string help(option.option->help);
  if (!option.detail.empty()) help.append(": ").append(option.detail);
  if (option.required) help.append(" (required)");
  if (!option.defaultText.empty()) help.append(" (default ").append(option.defaultText).append(")");
  return expandHelpText(help);
}

std::string optionSynopsis(const OptionSpec& option) {
  std::string text(option.name);
  if (!option.shortName.empty()) text.append(", ").append(option.shortName);
  if (!option.isFlag()) text.append(" ").append(option.valueName);
  return text;
}

// Folds text at spaces. The caller has already filled the first line up to indent, so only later
// lines are indented here. With indent 4 and width 10, "ab cd efg" reaches column 9 after "cd";
// "efg" would end at 13 and moves to a new line.
std::string wrapText(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out;
  std::size_t column = indent;
  bool lineStart = true;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The last word has no space behind it; npos + 1 would wrap to 0, remove nothing and keep the
    // loop running.
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    // Repeated spaces give empty words, which are dropped, so runs collapse to one space.
    if (word.empty()) continue;
    // A word too long for any line is not broken: at the start of a line it is placed whatever its
    // length.
    if (!lineStart && column + 1 + word.size() > width) {
      out.append("\n").append(indent, ' ');
      column = indent;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out.append(word);
    column += word.size();
    lineStart = false;
  }
  return out;
}

std::string commandHelp(const CommandSpec& command) {
  std::string text = "Usage: crtbeam " + std::string(command.name) + " [OPTIONS]" +
                     (command.operands.empty() ? "" : " " + std::string(command.operands)) + "\n" +
                     std::string(command.summary) + "\n\nOptions:\n";
  for (const CommandOption& option : command.options) {
    std::string line = "  " + optionSynopsis(*option.option);
    // Keeps at least two spaces before the description: a line of 24 characters still fits, one of
    // 25 puts its description on the next line.
    if (line.size() + 2 > kOptionColumn) {
      line += "\n" + std::string(kOptionColumn, ' ');
    } else {
      line.append(kOptionColumn - line.size(), ' ');
    }
    text += line + wrapText(optionHelp(option), kOptionColumn) + "\n";
  }
  if (!command.notes.empty()) text += "\n" + wrapText(expandHelpText(command.notes), 0) + "\n";
  text += "\n" + wrapText("Exit statuses: " + std::string(command.statuses) + ".", 0) + "\n";
  return text;
}

std::string programHelp() {
  std::string text =
      "crtbeam: the electron-optical column of a cathode-ray tube\n"
      "\n"
      "Usage:\n"
      "  crtbeam                 the interactive program (needs a terminal)\n";
  for (const CommandSpec* command : commands::kAll) {
    std::string line = "  crtbeam " + std::string(command->name) + " [OPTIONS]" +
                       (command->operands.empty() ? "" : " " + std::string(command->operands));
    // Here one space is enough, so 25 characters still fit.
    if (line.size() + 1 > kOptionColumn) {
      line += "\n" + std::string(kOptionColumn, ' ');
    } else {
      line.append(kOptionColumn - line.size(), ' ');
    }
    text += line + wrapText(command->summary, kOptionColumn) + "\n";
  }
  text +=
      "  crtbeam COMMAND --help  the options of a command\n"
      "  crtbeam --version       the version\n"
      "\n";
  std::string statuses = "Exit statuses:";
  for (const ExitStatusText& status : kExitStatuses) {
    // The text ends in ':' right after the heading, which gives the first entry a space and later
    // ones a semicolon.
    statuses += (statuses.back() == ':' ? " " : "; ") + std::string(status.statuses) + " " +
                std::string(status.meaning);
  }
  text += wrapText(statuses + ". man crtbeam tells more.", 0) + "\n";
  return text;
}

}  // namespace crtbeam::commands

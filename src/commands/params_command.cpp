/*
 * Describes one model's inputs, lens position and figures, as aligned text on standard output or
 * as JSON where --json says. paramsTable collects rows of strings, with acceptedText and
 * columnText putting the ranges into words, and table lays them out once every cell is known.
 * paramsCommand settles the command line, the model and the output path first, so that a usage
 * error ends it before any of the text is made.
 */
#include "commands/command_outputs.hpp"
#include "commands/params_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "commands/command_line_parser.hpp"
#include "engine/json.hpp"
#include "files/whole_file.hpp"
#include "platform/descriptor_output.hpp"
#include "service/output_checks.hpp"
#include "service/run_messages.hpp"

namespace crtbeam::commands {

namespace {

// One end of a range as text; "" for an end that is no bound (the largest number of the
// precision).
std::string boundText(const engine::InputSpec& input, double value) {
  // The largest float widens to double exactly, so a range end set to that limit compares equal
  // below and counts as no bound.
  const double largest = input.precision == engine::Precision::Float
                             ? double{std::numeric_limits<float>::max()}
                             : std::numeric_limits<double>::max();
  // Both signs are tested because the function serves low and high ends alike. An infinite end
  // passes the test too and gives "".
  if (value >= largest || value <= -largest) return {};
  return engine::numberText(input.precision, value);
}

// "any float", "above 0", "0 to 1", "a key of the gun's table", "a choice".
std::string acceptedText(const engine::InputSpec& input) {
  // Choices and keys come first: for such an input the cell says just what kind of value it takes,
  // its range is not worded, and paramsTable lists the values under the table.
  if (input.isChoice()) return "a choice";
  if (input.hasKeys()) return "a key";
  const std::string low = boundText(input, input.range.low);
  const std::string high = boundText(input, input.range.high);
  const char* any = input.precision == engine::Precision::Float ? "any float" : "any number";
  if (low.empty() && high.empty()) return any;
  if (high.empty()) return (input.range.lowIncluded ? "from " : "above ") + low;
  if (low.empty()) return (input.range.highIncluded ? "up to " : "below ") + high;
  // With two real bounds the low one leads: 0 to 1 with 0 left out gives "above 0 to 1".
  return (input.range.lowIncluded ? "" : "above ") + low + " to " + high;
}

// What a column needs of an input beyond what the model accepts: "above 0", "above 2 Rc", or
// "-" when it takes whatever the model does.
std::string columnText(const engine::InputSpec& input) {
  std::string text;
  const engine::Range& column = input.column;
  const engine::Range& range = input.range;
  // only where it is narrower than what the model accepts
  if (column.low > range.low || (column.low == range.low && range.lowIncluded && !column.lowIncluded)) {
    // Equal ends count as narrower when the model takes the end itself and the column does not: a
    // model range from 0 with a column low of 0 left out gives "above 0".
    text = (column.lowIncluded ? "from " : "above ") + engine::numberText(input.precision, column.low);
  }
  if (column.high < range.high ||
      (column.high == range.high && range.highIncluded && !column.highIncluded)) {
    // The high end joins a low one after a comma, as in "above 0, below 1". The std::string around
    // the choice is needed, since two plain literals cannot be added.
    text += (text.empty() ? "" : ", ") + std::string(column.highIncluded ? "up to " : "below ") +
            engine::numberText(input.precision, column.high);
  }
  if (!input.columnCondition.empty()) {
    text += (text.empty() ? "" : ", ") + std::string(input.columnCondition);
  }
  // paramsTable compares this result with "-" to decide whether its note on design warnings is
  // printed, so the two have to change together.
  return text.empty() ? "-" : text;
}

// Works in two passes, as the padding of the first row depends on the widest cell of the last.
// Rows may differ in length.
std::string table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // The maximum keeps a short row from cutting off widths found in longer ones; new columns
    // start at 0.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], row[k].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t k = 0; k < row.size(); ++k) {
      line += row[k];
      // Pads to the column's width plus a gap of two: a cell of 3 in a column of 5 gets 4 spaces.
      // The last cell of a row gets none, so lines have no trailing spaces. The subtraction cannot
      // go below zero, because the widths were taken from these same rows.
      if (k + 1 < row.size()) line.append(widths[k] - row[k].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace

// Builds the whole text in memory: the inputs with the lens as last row, the lists of keys and
// choices, the note on design warnings where it applies, then the figures in a table of their own
// widths.
std::string paramsTable(const engine::Model& model) {
  std::string out = "The inputs of " + std::string(model.title()) +
                    " (crtbeam run --set NAME=VALUE, sweep and optimize --vary NAME=...):\n\n";
  std::vector<std::vector<std::string>> rows{
      {"NAME", "SYMBOL", "UNIT", "START", "ACCEPTS", "A COLUMN NEEDS", "MEANING"}};
  // Lists of keys and choices are gathered here during the loop and appended after the table,
  // where their length does not widen a column.
  std::string keys;
  for (const engine::InputSpec& input : model.inputs()) {
    rows.push_back({std::string(input.name), std::string(input.symbol),
                    input.unit.empty() ? "-" : std::string(input.unit),
                    engine::inputText(input, input.start), acceptedText(input),
                    columnText(input), std::string(input.meaning)});
    if (input.hasKeys()) {
      keys += "\n" + std::string(input.name) + " takes the keys of " + std::string(input.keysOf) + ":";
      for (const double key : input.keys) keys += " " + engine::numberText(input.precision, key);
      keys += "\n";
    }
    if (input.isChoice()) {
      keys += "\n" + std::string(input.name) + " is one of:";
      for (const engine::Choice& choice : input.choices) keys += " " + std::string(choice.name);
      keys += "\n";
    }
  }
  // The lens has its own option and is added by hand after the model's inputs, but its range is
  // worded by acceptedText like theirs.
  const engine::InputSpec lens = model.lensSpec();
  rows.push_back({"lens", "Z", std::string(engine::kLensUnit),
                  engine::numberText(model.precision(), model.defaultLens()), acceptedText(lens),
                  "-", "position of the magnetic lens (--lens Z)"});
  out += table(rows) + keys;
  const auto inputs = model.inputs();
  // The note is left out for a model in which no input has a column need of its own.
  if (std::any_of(inputs.begin(), inputs.end(),
                  [](const engine::InputSpec& input) { return columnText(input) != "-"; })) {
    out += "\nAn input outside what a column needs is computed all the same, with a design warning "
           "(inputOutOfRange)\nthat names it; one the model does not accept is a usage error.\n";
  }
  out += "\nThe figures (the records of sweep, optimize's --minimize, --target, --require):\n\n";
  std::vector<std::vector<std::string>> figures{{"NAME", "UNIT", "MEANING"}};
  // A flag has no unit to show, so its cell names its two values instead; a number without a unit
  // gets "-".
  for (const engine::FigureSpec& figure : model.figures()) {
    figures.push_back({std::string(figure.name),
                       figure.kind == engine::FigureKind::Flag ? "true/false"
                       : figure.unit.empty()                   ? "-"
                                                               : std::string(figure.unit),
                       std::string(figure.meaning)});
  }
  return out + table(figures);
}

int paramsCommand(int argc, char** argv) {
  std::optional<std::string> model, jsonPath;
  CommandLine command(commands::kParams);
  command.add("--model", model);
  command.add("--json", jsonPath);
  // An end is --help as well as a usage error; its status and texts are passed on as they are.
  if (const auto end = command.parse(argc, argv)) return finishCommandLine(*end);
  const engine::Model* chosen = service::modelOption(model.value_or("classic"));
  if (!chosen) return service::kStatusUsage;
  if (const auto error = checkOutputs(kParams, {{"--json", &jsonPath}})) {
    service::say(*error);
    return service::kStatusUsage;
  }
  // With --json the text table is not printed at all.
  if (jsonPath) {
    std::string error;
    const std::string text = engine::jsonText(engine::modelJson(*chosen), chosen->precision(), 2) + "\n";
    if (!files::writeWholeFile(*jsonPath, text, error)) {
      service::say(error);
      return service::kStatusOutputFailed;
    }
    return service::kStatusDone;
  }
  const int error = platform::writeAllOrError(STDOUT_FILENO, paramsTable(*chosen));
  // A reader that closes the pipe early, as in crtbeam params | head, has what it wanted, so a
  // write that ends with EPIPE counts as done. Other errors fail the command.
  return error == 0 || error == EPIPE ? service::kStatusDone : service::kStatusOutputFailed;
}

}  // namespace crtbeam::commands

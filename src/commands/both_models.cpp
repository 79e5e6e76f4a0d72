/*
 * Takes one set of run options through both the classic and the physical model and reports the two
 * results together. runBothModels fills a Side per model in a fixed order: settings, then the
 * lens, then the design check, and only then the evaluation, so a usage error returns before
 * anything is computed or printed. The finished sides go to table, which walks the shared list of
 * model pairs and asks valueText for each cell. With --json the two summaries are then joined into
 * one object.
 */
#include "commands/command_outputs.hpp"
#include "commands/both_models.hpp"

#include <unistd.h>

#include <csignal>
#include <string>
#include <variant>
#include <vector>

#include "engine/figure_texts.hpp"
#include "engine/json.hpp"
#include "engine/models.hpp"
#include "files/output_paths.hpp"
#include "files/whole_file.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "service/model_pairs.hpp"
#include "service/output_checks.hpp"
#include "service/run_messages.hpp"

namespace crtbeam::commands {

namespace {

using service::PairSource;
using service::QuantityPair;

// One model's half of the run. The model is borrowed, not owned, and must outlive the Side;
// evaluation holds no result until runBothModels assigns it, so valueText may be called only after
// that.
struct Side {
  const engine::Model* model = nullptr;
  engine::Design design;
  engine::Evaluation evaluation;
  explicit Side(const engine::Model& m) : model(&m), design(m) {}
};

// The text of a source's value in one model.
std::string valueText(const Side& side, const PairSource& source, bool si) {
  // After a failed evaluation figures and the lens position show "-", while inputs are still
  // printed, because they are read from the design and not from the result.
  if (!side.evaluation.outcome.ok() && source.kind != PairSource::Input) return "-";
  switch (source.kind) {
    case PairSource::Figure: {
      const auto index = engine::findFigure(*side.model, source.name);
      // A name this model does not have gives an empty cell rather than an error.
      if (!index) return "";
      return engine::figureText(side.model->figures()[*index], side.evaluation.figure(*index), si);
    }
    case PairSource::Input: {
      const auto index = engine::findInput(*side.model, source.name);
      if (!index) return "";
      const engine::InputSpec& spec = side.model->inputs()[*index];
      return spec.isChoice() ? engine::inputText(spec, side.design.value(*index))
                             : engine::quantityText(side.design.value(*index), spec.unit,
                                                    spec.precision, si);
    }
    case PairSource::Lens:
      return engine::quantityText(side.design.lens(), engine::kLensUnit, side.model->precision(),
                                  si);
  }
  return "";
}

// Lays out one row: the description is padded to 44 characters, the left value to 20, and the
// right value follows. Trailing spaces are cut, so a row without a right value ends at its left
// one.
std::string columns(std::string_view what, const std::string& left, const std::string& right) {
  const auto pad = [](std::string text, std::size_t width) {
    std::size_t shown = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped, so a two-byte letter followed by "m" is three bytes but counts as 2.
    for (const unsigned char c : text) shown += (c & 0xC0) != 0x80;
    // Text that fills or exceeds its column still gets one space, so cells never run together; a
    // description of 50 characters moves the left value to column 51 instead of 44.
    text.append(shown < width ? width - shown : 1, ' ');
    return text;
  };
  std::string line = pad(std::string(what), 44) + pad(left, 20) + right;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// Tells whether a figure already has a row among the pairs, so that table does not print it twice.
// Only sources of kind Figure count; an input of the same name does not hide the figure.
bool paired(std::string_view name, bool classic) {
  for (const QuantityPair& pair : service::modelPairs()) {
    const PairSource& source = classic ? pair.classic : pair.physical;
    if (source.kind == PairSource::Figure && source.name == name) return true;
  }
  return false;
}

// "NI", "minRadius, spot": a pair's names in the two models.
std::string pairNames(const QuantityPair& pair) {
  return std::string(pair.classic.name) +
         (pair.classic.name == pair.physical.name ? "" : ", " + std::string(pair.physical.name));
}

// The quantities both models give side by side, each model's other figures under its own
// column, then what each paired quantity means in each model, one line each.
std::string table(const Side& classic, const Side& physical, bool si) {
  std::string out = columns("", "classic", "physical");
  for (const QuantityPair& pair : service::modelPairs()) {
    out += columns(std::string(pair.what) + " (" + pairNames(pair) + ")",
                   valueText(classic, pair.classic, si), valueText(physical, pair.physical, si));
  }
  for (const Side* side : {&classic, &physical}) {
    // The loop holds the addresses of the two parameters, so comparing pointers tells which column
    // the side's values belong in.
    const bool isClassic = side == &classic;
    for (const engine::FigureSpec& spec : side->model->figures()) {
      if (paired(spec.name, isClassic)) continue;
      const std::string value = valueText(*side, {PairSource::Figure, spec.name}, si);
      out += columns(spec.name, isClassic ? value : "", isClassic ? "" : value);
    }
  }
  out += "\nWhat the two models mean by each quantity they share:\n";
  for (const QuantityPair& pair : service::modelPairs()) {
    out += "  " + pairNames(pair) + ": " + std::string(pair.differs) + "\n";
  }
  return out;
}

// The model of a name, which the registry holds.
const engine::Model& modelNamed(std::string_view name) {
  // std::get throws std::bad_variant_access if the lookup yields the other alternative, so the
  // name must be a registered one.
  return *std::get<const engine::Model*>(engine::findModel(name));
}

}  // namespace

int runBothModels(const service::HeadlessOptions& options) {
  const std::pair<bool, std::string_view> oneModelOutputs[] = {
      {options.resultsPath.has_value(), "--results"}, {options.plotPath.has_value(), "--plot"},
      {options.columnPath.has_value(), "--column"},
      {options.trajectoryPath.has_value(), "--trajectory"},
      {options.trajectoryJson, "--trajectory-json"},
      {options.saveDesignPath.has_value(), "--save-design"}};
  // The first option given, in the order of this list, is the one named in the message.
  for (const auto& [given, name] : oneModelOutputs) {
    if (given) {
      service::say(std::string(name) +
          " writes the output of one model; --model both prints the two side by side (and "
          "--json their two summaries)");
      return service::kStatusUsage;
    }
  }
  Side classic(modelNamed("classic")), physical(modelNamed("physical"));
  // Each setting goes to the models that have its input.
  for (const std::string& setting : options.settings) {
    // Without an '=' find returns npos and substr keeps the whole text; "a=b=c" gives the name
    // "a".
    const std::string name = setting.substr(0, setting.find('='));
    bool used = false;
    for (Side* side : {&classic, &physical}) {
      // Only a setting with an '=' is matched against input names. One without it goes to both
      // models and so never reaches the unknown-parameter message below.
      if (setting.find('=') != std::string::npos && !engine::findInput(*side->model, name)) continue;
      used = true;
      // Settings are applied one at a time in the order given, so a later one acts on the design
      // the earlier ones left.
      if (const auto error = service::applySettings(side->design, {setting})) {
        service::say(*error);
        return service::kStatusUsage;
      }
    }
    if (!used) {
      service::say("unknown input parameter " + service::quoteTyped(name) + " of both models (the classic model's are " +
          engine::inputNames(*classic.model) + "; the physical model's " +
          engine::inputNames(*physical.model) + ")");
      return service::kStatusUsage;
    }
  }
  for (Side* side : {&classic, &physical}) {
    // Without a lens option each model starts from its own default, so the two positions can
    // differ. The default is turned into text to pass through the same reading as a typed value.
    const std::string lensText = options.lens.value_or(
        engine::numberText(side->model->precision(), side->model->defaultLens()));
    double lens = 0;
    if (const auto error = service::readLensPosition(*side->model, lensText, lens)) {
      service::say(*error);
      return service::kStatusUsage;
    }
    side->design.setLens(lens);
    // The check comes after the settings and the lens so that it sees the complete design.
    if (const auto refused = side->model->checkDesign(side->design)) {
      service::say(*refused);
      return service::kStatusUsage;
    }
  }
  // A copy, because the options are const and checkOutputs takes a pointer to the path; the file
  // is later written to this copy.
  std::optional<std::string> jsonPath = options.jsonPath;
  bool onStandardOutput = false;
  if (const auto error = checkOutputs(kRun, {{"--json", &jsonPath}}, &onStandardOutput)) {
    service::say(*error);
    return service::kStatusUsage;
  }
  // the summaries on standard output send the table to stderr
  const int screen = onStandardOutput ? STDERR_FILENO : STDOUT_FILENO;
  // With SIGPIPE ignored, writing to a closed pipe fails with an error instead of ending the
  // process, so the failure can be reported and the JSON still written.
  std::signal(SIGPIPE, SIG_IGN);

  int status = service::kStatusDone;
  for (Side* side : {&classic, &physical}) {
    // The second flag follows --json, and the JSON step below reads the summary under that same
    // condition; keep the two in agreement.
    side->evaluation = side->model->evaluate(side->design, {false, options.jsonPath.has_value()});
    const engine::Outcome& outcome = side->evaluation.outcome;
    const std::string model(side->model->name());
    if (!outcome.ok()) {
      service::say(model + ": " + (outcome.message.empty() ? std::string(outcome.kind) : outcome.message));
      if (!outcome.report.empty()) service::say(model + ": " + platform::escapeControlCharacters(outcome.report));
      // A failure of one model does not stop the other, and the first failure decides the exit
      // status.
      if (status == service::kStatusDone) status = outcome.status;
    }
  }
  // Quiet counts as written: the short circuit skips building the table as well as printing it.
  bool written = options.quiet || platform::writeAll(screen, table(classic, physical, options.si));
  if (!options.quiet) {
    for (const Side* side : {&classic, &physical}) service::sayWarnings(*side->model, side->evaluation, true);
  }
  if (!written) {
    service::say("cannot write the figures on standard output");
    // A model's failure keeps its status over a failed table write, whereas a failed JSON write
    // further down returns its own status whatever happened before.
    if (status == service::kStatusDone) status = service::kStatusOutputFailed;
  }
  if (options.jsonPath) {
    engine::Json both = engine::Json::object();
    for (const Side* side : {&classic, &physical}) {
      // Each summary is printed at its model's own precision and parsed back, so the joint output,
      // printed at Double, starts from the digits that model gives.
      both[std::string(side->model->name())] =
          engine::Json::parse(engine::jsonText(*side->evaluation.summary, side->model->precision()));
    }
    if (std::string error; !files::writeWholeFile(*jsonPath,
                                                  engine::jsonText(both, engine::Precision::Double, 2) + "\n",
                                                  error)) {
      service::say("the JSON summary: " + error);
      return service::kStatusOutputFailed;
    }
  }
  return status;
}

}  // namespace crtbeam::commands

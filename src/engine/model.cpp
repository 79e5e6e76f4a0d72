/*
 * Holds what the models share: rounding and checking of inputs, a design's stored values, the
 * spreading of evaluations over threads, and names and texts. A Design rounds what it is given but
 * does not judge it; checkDesign does that, input by input and then the lens. Model::evaluateAll
 * ends in the evaluateEach that takes a count, which evaluates one design at a time and hands over
 * each result with its index. The free evaluateAll first groups designs by model and puts the
 * results back in the order asked for.
 */
#include "engine/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/float_text.hpp"
#include "platform/work_pool.hpp"

namespace crtbeam::engine {

double roundTo(Precision precision, double value) {
  if (precision == Precision::Double || std::isnan(value)) return value;
  // beyond the largest float (a conversion the language leaves undefined) the float is infinite
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (std::fabs(value) > kLargest) {
    // as rounding to nearest gives it: the largest float up to half an ulp beyond it
    const double halfUlp = std::ldexp(1.0, 127 - 24);
    // The largest float is 2^128 - 2^104 and half its ulp is 2^103. So 3.4028235e38, just beyond
    // it, comes back as the largest float, while 1e39 gives infinity; a value exactly half an ulp
    // beyond gives infinity too, as the tie rounds to even. The sign is kept.
    return std::fabs(value) < kLargest + halfUlp ? std::copysign(kLargest, value)
                                                 : std::copysign(HUGE_VAL, value);
  }
  return static_cast<double>(static_cast<float>(value));
}

// NaN fails every comparison and so lies in no range.
bool Range::contains(double value) const {
  const bool aboveLow = lowIncluded ? value >= low : value > low;
  const bool belowHigh = highIncluded ? value <= high : value < high;
  return aboveLow && belowHigh;
}

bool InputSpec::accepts(double value) const {
  // The automatic value is settled first: only an input that has one takes it, whatever its
  // choices, keys or range say.
  if (isAutomatic(value)) return hasAutomatic();
  if (isChoice()) {
    // A choice is stored as its index: with three choices 0, 1 and 2 pass, while 1.5 and 3 do not.
    return value >= 0 && value < static_cast<double>(choices.size()) && value == std::floor(value);
  }
  // Keys are compared exactly, without tolerance, so a value must already carry the same rounding
  // as the key.
  if (hasKeys()) return std::find(keys.begin(), keys.end(), value) != keys.end();
  return range.contains(value);
}

// The design keeps a pointer to the model, which must outlive it. Inputs beyond kMaxInputs have no
// place in values_.
Design::Design(const Model& model) : model_(&model) {
  const auto inputs = model.inputs();
  for (std::size_t k = 0; k < inputs.size() && k < kMaxInputs; ++k) values_[k] = inputs[k].start;
  lens_ = roundTo(model.precision(), model.defaultLens());
}

void Design::setLens(double lens) { lens_ = roundTo(model_->precision(), lens); }

// input must be a valid index of the model's table. The rounding follows that input's precision,
// whereas the lens follows the model's.
void Design::set(std::size_t input, double value) {
  values_[input] = roundTo(model_->inputs()[input].precision, value);
}

// The view covers the model's inputs, not the rest of the fixed array, and points into the design,
// so it must not outlive it.
std::span<const double> Design::values() const {
  return {values_.data(), std::min(model_->inputs().size(), kMaxInputs)};
}

bool WarningList::has(std::string_view kind) const {
  return std::any_of(items().begin(), items().end(),
                     [&](const Warning& warning) { return warning.kind == kind; });
}

namespace {

std::string rangeText(const InputSpec& input) {
  const Range& range = input.range;
  // An end at the largest double or beyond counts as open, so an infinite limit is never printed
  // as a number.
  const bool low = range.low > -std::numeric_limits<double>::max();
  const bool high = range.high < std::numeric_limits<double>::max();
  const std::string unit = input.unit.empty() ? "" : " " + std::string(input.unit);
  const auto number = [&](double value) { return numberText(input.precision, value); };
  if (low && high) {
    return "from " + number(range.low) + (range.lowIncluded ? "" : " (excluded)") + " to " +
           number(range.high) + (range.highIncluded ? "" : " (excluded)") + unit;
  }
  if (low) return (range.lowIncluded ? "at least " : "above ") + number(range.low) + unit;
  if (high) return (range.highIncluded ? "at most " : "below ") + number(range.high) + unit;
  return "any number";
}

}  // namespace

std::optional<std::string> Model::checkInput(std::size_t input, double value) const {
  const InputSpec& spec = inputs()[input];
  // An empty result means accepted. The refusals below go through choices, keys and range in the
  // same order as accepts, so the message names the rule that failed.
  if (spec.accepts(value)) return std::nullopt;
  const std::string name(spec.name);
  if (spec.isChoice()) {
    std::string names;
    for (const Choice& choice : spec.choices) {
      names += (names.empty() ? "" : ", ") + std::string(choice.name);
    }
    return name + " is one of " + names;
  }
  const std::string text = name + " = " + numberText(spec.precision, value);
  if (spec.hasKeys()) {
    std::string keys;
    for (const double key : spec.keys) keys += " " + numberText(spec.precision, key);
    return text + " is not one of the values " + std::string(title()) + " takes:" + keys;
  }
  return text + " lies outside what " + std::string(title()) + " takes: " + rangeText(spec);
}

InputSpec Model::lensSpec() const {
  InputSpec lens;
  lens.name = "lens";
  lens.symbol = "Z";
  lens.unit = kLensUnit;
  lens.meaning = "position of the magnetic lens";
  lens.start = defaultLens();
  lens.range = lensRange();
  lens.precision = precision();
  return lens;
}

std::optional<std::string> Model::checkLens(double lens) const {
  const InputSpec declared = lensSpec();
  if (declared.range.contains(lens)) return std::nullopt;
  return "lens = " + numberText(declared.precision, lens) + " lies outside what " +
         std::string(title()) + " takes: " + rangeText(declared);
}

// Only the first refusal is reported, the inputs in table order and the lens last.
std::optional<std::string> Model::checkDesign(const Design& design) const {
  for (std::size_t k = 0; k < inputs().size(); ++k) {
    if (auto error = checkInput(k, design.value(k))) return error;
  }
  return checkLens(design.lens());
}

std::vector<Evaluation> Model::evaluateAll(std::span<const Design> designs, int jobs,
                                           const Request& request,
                                           const Progress& progress) const {
  // The results are sized before the work starts, so a thread that delivers design k writes only
  // its own element and needs no lock.
  std::vector<Evaluation> results(designs.size());
  evaluateEach(
      designs, jobs,
      [&](std::size_t design, Evaluation& evaluation) { results[design] = std::move(evaluation); },
      request, progress);
  return results;
}

void Model::evaluateEach(std::span<const Design> designs, int jobs, const EvaluationSink& deliver,
                         const Request& request, const Progress& progress) const {
  evaluateEach(
      designs.size(), [&](std::size_t k) { return designs[k]; }, jobs, deliver, request,
      progress);
}

void Model::evaluateEach(std::size_t count, const DesignSource& design, int jobs,
                         const EvaluationSink& deliver, const Request& request,
                         const Progress& progress) const {
  if (jobs <= 0) jobs = platform::availableProcessors();
  // Units of consecutive designs, small enough that every thread has some when the designs are
  // few (a design of an expensive model may take milliseconds).
  const std::size_t unit =
      std::clamp<std::size_t>(count / (static_cast<std::size_t>(jobs) * 16), 1, 16);
  // Rounds up so that a remainder gets its own unit: 1000 designs on 8 threads give units of 1000
  // / 128 = 7, thus 143 units, the last with 6 designs. With no designs there are no units.
  const std::size_t units = (count + unit - 1) / unit;
  platform::runUnits(
      units, jobs,
      [&](std::size_t u) {
        const std::size_t begin = u * unit;
        const std::size_t end = std::min(count, begin + unit);
        for (std::size_t k = begin; k < end; ++k) {
          // Units run on several threads, so design and deliver can be called at the same time for
          // different k, and results may arrive in any order. evaluation is a local that deliver
          // may move from.
          Evaluation evaluation = evaluate(design(k), request);
          deliver(k, evaluation);
        }
        return end - begin;
      },
      progress);
  // The last report gives the full count once the units are done, also when there are no designs.
  if (progress) progress(count);
}

LensPlaces Model::lensPlaces(const Design&, double, double) const { return {}; }

std::shared_ptr<const Json> Model::summaryNotStarted(const Design&) const { return nullptr; }

std::string Model::whyNotCompleted(const Outcome& outcome) const {
  if (!outcome.message.empty()) return outcome.message;
  return "the calculation ended in its " + std::string(outcome.step) + " step";
}

std::string_view Model::verdictLabel(Verdict verdict) const {
  switch (verdict) {
    case Verdict::Design:
      return "converged";
    case Verdict::NotConverged:
      return "not converged";
    case Verdict::NoFocus:
      return "no focus";
    case Verdict::NoLensPosition:
      return "no lens position";
    // Failed leaves the switch for the return below, which also serves a value outside the
    // enumeration.
    case Verdict::Failed:
      break;
  }
  return "failed (no result)";
}

std::optional<std::size_t> findInput(const Model& model, std::string_view name) {
  const auto inputs = model.inputs();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (inputs[k].name == name) return k;
  }
  return std::nullopt;
}

std::optional<std::size_t> findFigure(const Model& model, std::string_view name) {
  const auto figures = model.figures();
  for (std::size_t k = 0; k < figures.size(); ++k) {
    if (figures[k].name == name) return k;
  }
  return std::nullopt;
}

std::string inputNames(const Model& model, std::string_view separator) {
  std::string names;
  for (const InputSpec& input : model.inputs()) {
    if (!names.empty()) names += separator;
    names += input.name;
  }
  return names;
}

std::string figureNames(const Model& model, std::string_view separator) {
  std::string names;
  for (const FigureSpec& figure : model.figures()) {
    if (!names.empty()) names += separator;
    names += figure.name;
  }
  return names;
}

std::string numberText(Precision precision, double value) {
  // Under Float the value is narrowed first, so digits a float cannot hold do not appear.
  return precision == Precision::Float ? platform::shortestText(static_cast<float>(value))
                                       : platform::shortestText(value);
}

// Gives the singular and the plural of a failure. A code wins over a failure's name, and the kind
// serves as both when neither is set.
std::pair<std::string, std::string> failureNames(const Outcome& outcome) {
  if (!outcome.code.empty()) {
    return {"run-time error " + std::string(outcome.code),
            "run-time errors " + std::string(outcome.code)};
  }
  if (!outcome.failure.empty()) {
    return {std::string(outcome.failure), std::string(outcome.failures)};
  }
  return {std::string(outcome.kind), std::string(outcome.kind)};
}

std::string inputText(const InputSpec& input, double value) {
  if (input.hasAutomatic() && isAutomatic(value)) return std::string(input.automaticWord);
  // accepts guards the index, as it lets through only whole numbers below the number of choices;
  // other values are shown as numbers.
  if (input.isChoice() && input.accepts(value)) {
    return std::string(input.choices[static_cast<std::size_t>(value)].name);
  }
  return numberText(input.precision, value);
}

std::vector<Evaluation> evaluateAll(std::span<const Design> designs, int jobs,
                                    const Request& request, const Progress& progress) {
  if (designs.empty()) {
    if (progress) progress(0);
    return {};
  }
  const Model& first = designs.front().model();
  // Models are compared by address, so two objects of the same kind count as two models.
  const bool oneModel = std::all_of(designs.begin(), designs.end(),
                                    [&](const Design& design) { return &design.model() == &first; });
  if (oneModel) return first.evaluateAll(designs, jobs, request, progress);
  // Designs of several models: each model's designs together, in their order.
  std::vector<Evaluation> results(designs.size());
  std::vector<const Model*> models;
  for (const Design& design : designs) {
    if (std::find(models.begin(), models.end(), &design.model()) == models.end()) {
      models.push_back(&design.model());
    }
  }
  std::size_t done = 0;
  for (const Model* model : models) {
    std::vector<Design> own;
    // places[k] is where own[k] stood: for designs of a first, a second and again the first model,
    // the first round has places 0 and 2, the second has 1.
    std::vector<std::size_t> places;
    for (std::size_t k = 0; k < designs.size(); ++k) {
      if (&designs[k].model() == model) {
        own.push_back(designs[k]);
        places.push_back(k);
      }
    }
    // Each model counts its progress from 0, so before shifts it: with 30 designs done, a count of
    // 5 is reported as 35. Without a callback an empty Progress is passed on, since a wrapper
    // would pass the model's test and then call an empty function.
    const std::size_t before = done;
    std::vector<Evaluation> evaluated = model->evaluateAll(
        own, jobs, request,
        progress ? Progress([&](std::size_t count) { progress(before + count); }) : Progress());
    for (std::size_t k = 0; k < places.size(); ++k) results[places[k]] = std::move(evaluated[k]);
    done += own.size();
  }
  return results;
}

}  // namespace crtbeam::engine

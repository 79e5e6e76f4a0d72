/*
 * Turns the result of a design search into a JSON document or a text for the console. The JSON is
 * made in three parts that must be joined in order: optimizeReportOpening leaves the grid's list
 * of points open, appendGridRows adds rows to it block by block, and optimizeReportClosing closes
 * it and adds the problem, the best design, the stages and the refinements. printSearchReport
 * writes the console text from the same problem and result, and shares the texts of the stages,
 * the plateau and the objective with the JSON.
 */
#include "service/search_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "engine/figure_texts.hpp"
#include "engine/models.hpp"
#include "engine/units.hpp"
#include "reports/json_value.hpp"
#include "service/design_texts.hpp"

namespace crtbeam::service {

namespace {

using Json = reports::JsonValue;
using optimize::Constraint;
using optimize::Design;
using optimize::DesignProblem;
using optimize::Evaluation;
using optimize::OptimizationResult;
using optimize::Relation;

// Three significant digits: 0.01234 gives "1.23 %".
std::string percent(double fraction) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3g %%", fraction * 100);
  return buffer;
}

std::string objectiveText(const optimize::Objective& objective) {
  return std::string(objective.sense == optimize::Sense::Minimize ? "minimize " : "maximize ") +
         std::string(objective.figure.name);
}

// A figure's value with its unit (in SI with si), or the text of one that does not apply.
std::string figureText(const engine::Model& model, std::optional<double> value,
                       std::string_view unit, bool si) {
  return value ? engine::quantityText(*value, unit, model.precision(), si) : "none";
}

// Every figure of the model's table, null where one does not apply.
Json figuresJson(const engine::Model& model, const engine::Evaluation& evaluation) {
  Json json = Json::object();
  const auto figures = model.figures();
  for (std::size_t k = 0; k < figures.size(); ++k) {
    // The model's figure table and the evaluation are read with the same index k, so name and
    // value belong together only while both keep one order.
    json[std::string(figures[k].name)] = engine::figureJson(figures[k], evaluation.figure(k));
  }
  return json;
}

// Used for the best design and for each step of a refinement's history, so both have the same
// layout. Members that do not apply are left out here, while the grid's rows hold null to keep
// their columns.
Json evaluationJson(const DesignProblem& problem, const Evaluation& evaluation) {
  Json json = Json::object();
  Json values = Json::object();
  for (std::size_t k = 0; k < problem.variables.size(); ++k) {
    // values runs parallel to problem.variables: entry k is the value tried for variable k.
    values[std::string(problem.variables[k].parameter.name)] = evaluation.values[k];
  }
  json["values"] = values;
  const engine::Outcome& outcome = evaluation.result.outcome;
  Json outcomeJson = {{"status", outcome.status}};
  if (!outcome.ok()) {
    outcomeJson["step"] = std::string(outcome.step);
    if (!outcome.code.empty()) outcomeJson["code"] = std::string(outcome.code);
    if (!outcome.report.empty()) outcomeJson["report"] = outcome.report;
  }
  json["outcome"] = outcomeJson;
  // An outcome that is not ok gets no figures member at all; its step, code and report stand in
  // outcome instead.
  if (outcome.ok()) json["figures"] = figuresJson(problem.model(), evaluation.result);
  Json warnings = Json::array();
  for (const engine::Warning& warning : evaluation.result.warnings.items()) {
    warnings.push_back(reports::warningJson(warning, problem.model()));
  }
  json["warnings"] = warnings;
  json["computed"] = evaluation.computed;
  json["feasible"] = evaluation.feasible;
  // Given only for a design that was computed and is not feasible; a feasible design, or one that
  // was not computed, has no such member.
  if (evaluation.computed && !evaluation.feasible) {
    json["violation"] = engine::roundTo(problem.model().precision(), evaluation.violation);
  }
  return json;
}

Json constraintsJson(const DesignProblem& problem, const Evaluation& evaluation) {
  Json list = Json::array();
  // A constraint may refer to an input parameter, so the judgement needs the full design and not
  // just the varied values.
  const Design design = optimize::designOf(problem, evaluation);
  for (const Constraint& constraint : problem.constraints) {
    // Judged anew with the problem's two tolerances, as printSearchReport does, so both reports
    // agree on what is met.
    const auto state = optimize::judgeConstraint(constraint, design, evaluation.result,
                                                 problem.tolerance, problem.toleranceAbs);
    const engine::Precision precision = problem.model().precision();
    Json entry = {{"constraint", constraint.text()},
                  {"kind", constraint.relation == Relation::Equal ? "target" : "requirement"},
                  {"figure", engine::roundTo(precision, state.figure)},
                  {"reference", engine::roundTo(precision, state.reference)},
                  {"met", state.met}};
    if (constraint.relation == Relation::Equal) {
      // state.absolute tells which kind of tolerance was applied to this target. allowed goes out
      // unrounded, unlike figure and reference.
      entry["tolerance"] = state.absolute ? "absolute" : "relative";
      entry["allowed"] = state.allowed;
    }
    list.push_back(entry);
  }
  return list;
}

// How a grid point ended, in one word: "done", the run-time error's code, or the kind of the
// outcome ("lensRejected").
std::string outcomeWord(const engine::Outcome& outcome) {
  if (outcome.ok()) return "done";
  return std::string(outcome.code.empty() ? outcome.kind : outcome.code);
}

}  // namespace

// The result is worded to stand inside a sentence, after "The search" or after a number of
// calculations. It is also the key under which stageCounts adds up the runs, so a change of
// wording can merge or split stages.
std::string stageText(const optimize::RefinementRun& run, const DesignProblem& problem) {
  if (run.method == "TOMS 748") {
    // Takes the first constraint as the one whose root is sought, so a run of this method needs at
    // least one constraint.
    return "finding the root of " + problem.constraints.front().text() + " (TOMS 748)";
  }
  if (run.method == "Brent") return "in Brent's method";
  if (run.method == "bound") return "beside the bound";
  if (run.method == "plateau") return "finding the edges of the plateau";
  // A method with no case above is taken as the name of an NLopt algorithm.
  return "in NLopt's " + run.method;
}

namespace {

// The calculations of each kind of stage, in the order they first ran.
std::vector<std::pair<std::string, std::size_t>> stageCounts(const DesignProblem& problem,
                                                             const OptimizationResult& result) {
  // A vector and not a map, which keeps the order of first use. Two runs in Brent's method with 12
  // and 9 evaluations give one entry of 21.
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const auto& run : result.refinements) {
    const std::string text = stageText(run, problem);
    auto at = std::find_if(counts.begin(), counts.end(),
                           [&](const auto& count) { return count.first == text; });
    if (at == counts.end()) at = counts.insert(counts.end(), {text, 0});
    at->second += run.evaluations.size();
  }
  return counts;
}

// "minRadius is the same for lens 75.8 to 140 mm" (with si "lens 0.0758 to 0.14 m")
std::string plateauText(const DesignProblem& problem, const optimize::Plateau& plateau, bool si) {
  // Needs problem.objective to be set; both callers come here only when the result has a plateau.
  std::string text = std::string(problem.objective->figure.name) + " is the same for ";
  for (std::size_t r = 0; r < plateau.ranges.size(); ++r) {
    const auto& range = plateau.ranges[r];
    const optimize::Parameter& parameter = problem.variables[range.variable].parameter;
    // The unit is chosen from the end with the larger magnitude, so both ends of a range are shown
    // in one unit. With si the parameter's own unit is kept.
    const engine::ShownUnit shown =
        si ? engine::ShownUnit{std::string(parameter.unit), 0}
           : engine::shownUnit(parameter.unit, std::max(std::fabs(range.from), std::fabs(range.to)));
    char span[96];
    std::snprintf(span, sizeof span, "%.3g to %.3g", shown.of(range.from), shown.of(range.to));
    // Three ranges read "a, b and c". The test for r == 0 comes first because a single range is
    // also the last one.
    text += (r == 0 ? "" : r + 1 == plateau.ranges.size() ? " and " : ", ") +
            std::string(parameter.name) + " " + span +
            (shown.symbol.empty() || shown.symbol == "-" ? "" : " " + shown.symbol);
  }
  return text;
}

}  // namespace

std::string optimizeReportOpening(const DesignProblem& problem) {
  Json columns = Json::array();
  // The order of the names, here and in the two loops below, is the order in which appendGridRows
  // pushes its values; a column added in one place must be added in the other.
  for (const auto& variable : problem.variables) {
    columns.push_back(std::string(variable.parameter.name));
  }
  for (const char* column : {"status", "outcome", "computed", "feasible", "violation"}) {
    columns.push_back(column);
  }
  for (const engine::FigureSpec& figure : problem.model().figures()) {
    columns.push_back(std::string(figure.name));
  }
  // Written by hand because the object stays open: the text ends inside the list of points, just
  // after its bracket.
  return "{\n  \"grid\": {\n    \"columns\": " +
         engine::jsonText(columns, problem.model().precision()) + ",\n    \"points\": [";
}

// Blocks must come in grid order, starting with the point whose gridIndex is 0, and may differ in
// length.
void appendGridRows(std::string& text, const DesignProblem& problem,
                    std::span<const Evaluation> block) {
  const engine::Model& model = problem.model();
  const auto figures = model.figures();
  for (const Evaluation& point : block) {
    Json row = Json::array();
    for (const double value : point.values) row.push_back(value);
    row.push_back(point.result.outcome.status);
    row.push_back(outcomeWord(point.result.outcome));
    row.push_back(point.computed);
    row.push_back(point.feasible);
    if (point.computed && !point.feasible) {
      row.push_back(engine::roundTo(model.precision(), point.violation));
    } else {
      // null keeps the values that follow under their column names.
      row.push_back(nullptr);
    }
    for (std::size_t k = 0; k < figures.size(); ++k) {
      row.push_back(engine::figureJson(figures[k], point.result.figure(k)));
    }
    // The comma depends on the index in the whole grid and not on the place in the block, so the
    // first point of a later block still gets one: with blocks of 100 points, the second block
    // starts with point 100 and a comma.
    text += point.gridIndex == 0 ? "\n      " : ",\n      ";
    text += engine::jsonText(row, model.precision());
  }
}

// Continues the text that ends with the last grid row. It gathers the remaining members in one
// object, then joins their text on after the grid's.
std::string optimizeReportClosing(const DesignProblem& problem, const OptimizationResult& result,
                                  const std::vector<std::string>& fixedNames,
                                  const std::optional<std::string>& resultsPath) {
  const engine::Model& model = problem.model();
  const engine::Precision precision = model.precision();
  Json json = Json::object();
  Json problemJson = Json::object();
  Json vary = Json::array();
  for (const auto& variable : problem.variables) {
    vary.push_back({{"name", std::string(variable.parameter.name)},
                    {"from", variable.from},
                    {"to", variable.to}});
  }
  problemJson["vary"] = vary;
  if (problem.objective) problemJson["objective"] = objectiveText(*problem.objective);
  Json targets = Json::array(), requirements = Json::array();
  for (const Constraint& constraint : problem.constraints) {
    (constraint.relation == Relation::Equal ? targets : requirements).push_back(constraint.text());
  }
  problemJson["targets"] = targets;
  problemJson["requirements"] = requirements;
  // The identity of the object decides, not its name: the default model is left unnamed.
  if (&model != &engine::defaultModel()) problemJson["model"] = model.name();
  problemJson["tolerance"] = engine::roundTo(precision, problem.tolerance);
  if (problem.toleranceAbs > 0) problemJson["toleranceAbs"] = problem.toleranceAbs;
  problemJson["grid"] = result.gridShape;
  problemJson["jobs"] = problem.jobs;
  json["problem"] = problemJson;

  json["feasible"] = result.feasible;
  if (result.best) {
    // best is an index into result.evaluations, as are the entries of a refinement and its start.
    const Evaluation& best = result.evaluations[*result.best];
    const Design design = optimize::designOf(problem, best);
    Json bestJson = evaluationJson(problem, best);
    bestJson["command"] = commandLine(runArguments(problem, design, fixedNames), resultsPath);
    Json inputs = Json::object();
    const auto specs = model.inputs();
    for (std::size_t k = 0; k < specs.size(); ++k) {
      // The reference creates the member, which the next statement fills: a choice by its text,
      // any other input by its number.
      Json& value = inputs[std::string(specs[k].name)];
      value = specs[k].isChoice() ? Json(engine::inputText(specs[k], design.value(k)))
                                  : Json(design.value(k));
    }
    bestJson["lens"] = design.lens();
    bestJson["inputs"] = inputs;
    bestJson["constraints"] = constraintsJson(problem, best);
    json["best"] = bestJson;
  } else {
    json["best"] = nullptr;
  }
  if (result.plateau) {
    Json ranges = Json::array();
    for (const auto& range : result.plateau->ranges) {
      ranges.push_back({{"name", std::string(problem.variables[range.variable].parameter.name)},
                        {"from", range.from},
                        {"to", range.to}});
    }
    // The text is made with si set, so that its numbers are in the same units as from and to in
    // the ranges.
    json["plateau"] = {{"figure", std::string(problem.objective->figure.name)},
                       {"value", result.plateau->value},
                       {"designs", result.plateau->designs},
                       {"ranges", ranges},
                       {"text", plateauText(problem, *result.plateau, true)}};
  }
  json["calculations"] = result.calculations();
  json["gridCalculations"] = result.gridCount;
  // What the grid did not use is the refinements' share: 460 calculations with 400 on the grid
  // leave 60.
  json["refinementCalculations"] = result.calculations() - result.gridCount;
  Json stages = Json::array();
  stages.push_back({{"stage", "grid"}, {"calculations", result.gridCount}});
  for (const auto& [text, count] : stageCounts(problem, result)) {
    stages.push_back({{"stage", text}, {"calculations", count}});
  }
  json["stages"] = stages;
  json["seconds"] = engine::roundTo(precision, result.seconds);

  Json refinements = Json::array();
  for (const auto& run : result.refinements) {
    Json history = Json::array();
    for (const std::size_t i : run.evaluations) {
      history.push_back(evaluationJson(problem, result.evaluations[i]));
    }
    Json start = Json::object();
    for (std::size_t k = 0; k < problem.variables.size(); ++k) {
      start[std::string(problem.variables[k].parameter.name)] =
          result.evaluations[run.start].values[k];
    }
    Json entry = {{"start", start}, {"method", run.method}, {"history", history}};
    if (!run.codeName.empty()) entry["result"] = run.codeName;
    if (!run.failure.empty()) entry["failure"] = run.failure;
    refinements.push_back(entry);
  }
  json["refinements"] = refinements;
  // the members after the grid's, at the document's level
  std::string rest = engine::jsonText(json, precision, 2);
  // Drops the line with the opening brace, which optimizeReportOpening has already written. The
  // closing brace stays and ends the whole document.
  rest.erase(0, rest.find('\n') + 1);
  // Closes the list of points, adds the grid's shape and closes the grid before the other members
  // follow.
  return "\n    ],\n    \"shape\": " + engine::jsonText(Json(result.gridShape), precision) +
         "\n  },\n" + rest + "\n";
}

std::string optimizeReportJson(const DesignProblem& problem, const OptimizationResult& result,
                               const std::vector<std::string>& fixedNames,
                               const std::optional<std::string>& resultsPath,
                               std::string_view gridRows) {
  // gridRows must hold what appendGridRows made; an empty text gives an empty list of points.
  return optimizeReportOpening(problem) + std::string(gridRows) +
         optimizeReportClosing(problem, result, fixedNames, resultsPath);
}

void printSearchReport(std::ostream& out, const DesignProblem& problem,
                       const OptimizationResult& result, const std::vector<std::string>& fixedNames,
                       const std::optional<std::string>& resultsPath, bool si) {
  const engine::Model& model = problem.model();
  // The caller must pass a result that has a best design, be it feasible or only the nearest.
  const Evaluation& best = result.evaluations[*result.best];
  const Design design = optimize::designOf(problem, best);
  out << (result.feasible ? "The best design within the bounds:\n"
                          : "No design within the bounds meets every target and requirement; "
                            "the nearest:\n");
  out << "  " << commandLine(runArguments(problem, design, fixedNames), resultsPath) << "\n\n";
  out << "Figures:\n";
  std::size_t width = 0;
  for (const optimize::Figure& figure : optimize::numberFigures(model)) {
    // The longest name sets the column: with a width of 9, a name of 2 letters is followed by 9
    // spaces, so the values start at one place.
    width = std::max(width, figure.name.size());
  }
  for (const optimize::Figure& figure : optimize::numberFigures(model)) {
    out << "  " << figure.name << std::string(width + 2 - figure.name.size(), ' ')
        << figureText(model, optimize::figureValue(best.result, figure), figure.unit, si) << "\n";
  }
  if (!best.result.warnings.empty()) {
    out << "\nDesign warnings:\n";
    for (const engine::Warning& warning : best.result.warnings.items()) {
      out << "  " << model.describeWarning(warning) << "\n";
    }
  }
  if (!problem.constraints.empty()) {
    out << "\nTargets and requirements:\n";
    for (const Constraint& constraint : problem.constraints) {
      const auto state = optimize::judgeConstraint(constraint, design, best.result,
                                                   problem.tolerance, problem.toleranceAbs);
      const std::string_view unit = constraint.figure.unit;
      const auto text = [&](double value) { return figureText(model, value, unit, si); };
      std::string detail = text(state.figure);
      if (constraint.relation == Relation::Equal) {
        detail += " against " + text(state.reference) + ", off by ";
        if (state.absolute) {
          // the amounts to three digits, in the unit of the larger
          const double off = std::fabs(state.figure - state.reference);
          const engine::ShownUnit shown =
              si ? engine::ShownUnit{std::string(unit), 0}
                 : engine::shownUnit(unit, std::max(off, problem.toleranceAbs));
          const std::string withUnit =
              shown.symbol.empty() || shown.symbol == "-" ? "" : " " + shown.symbol;
          char amounts[96];
          std::snprintf(amounts, sizeof amounts, "%.3g%s (absolute tolerance %.3g%s)",
                        shown.of(off), withUnit.c_str(), shown.of(problem.toleranceAbs),
                        withUnit.c_str());
          detail += amounts;
        } else {
          // Both numbers are fractions here: an excess of 0.02 reads "2 %".
          detail += percent(state.excess) + " (relative tolerance " +
                    percent(problem.tolerance) + ")";
        }
      } else if (std::holds_alternative<optimize::Parameter>(constraint.reference.source)) {
        // A parameter's value belongs to the design shown, so it is printed beside the figure.
        detail += " against " + text(state.reference);
      }
      char line[64];
      // Constraint texts shorter than 22 characters are padded, so that the words "met" and "NOT
      // met" line up.
      std::snprintf(line, sizeof line, "  %-22s %-8s ", constraint.text().c_str(),
                    state.met ? "met" : "NOT met");
      out << line << detail << "\n";
    }
  }
  if (problem.objective) {
    out << "\nObjective: " << objectiveText(*problem.objective) << " = "
        << figureText(model, optimize::figureValue(best.result, problem.objective->figure),
                      problem.objective->figure.unit, si)
        << "\n";
  }
  if (result.plateau) {
    out << "The objective is flat: " << plateauText(problem, *result.plateau, si) << " ("
        << result.plateau->designs << " designs computed there; the one shown lies nearest "
        << "its middle)\n";
  }
  // A grid of 20 by 15 points reads "20 x 15".
  std::string shape;
  for (const int points : result.gridShape) {
    shape += (shape.empty() ? "" : " x ") + std::to_string(points);
  }
  char timing[48];
  std::snprintf(timing, sizeof timing, "%.3f s", result.seconds);
  out << "\n" << result.calculations() << " calculations in " << timing << ": " << result.gridCount
      << " on the grid of " << shape;
  for (const auto& [text, count] : stageCounts(problem, result)) {
    out << ", " << count << " " << text;
  }
  out << "\n";
  std::size_t failed = 0;
  // The counts are added up first, because the sentence gives the total before the reasons and is
  // left out when nothing failed.
  for (const auto& reason : result.failures) failed += reason.count;
  if (failed > 0) {
    out << failed << " of them ended in an error, did not converge or found no waist (";
    for (std::size_t r = 0; r < result.failures.size(); ++r) {
      const auto& reason = result.failures[r];
      out << (r ? ", " : "") << reason.count << " "
          << (reason.count == 1 ? reason.what : reason.whats);
    }
    out << ")\n";
  }
  for (const auto& run : result.refinements) {
    // A refinement that failed does not stop the report; its message follows after the results.
    if (!run.failure.empty()) {
      out << "The search " << stageText(run, problem) << " failed: " << run.failure << "\n";
    }
  }
}

}  // namespace crtbeam::service

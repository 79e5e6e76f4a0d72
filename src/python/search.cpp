/*
 * Turns the texts and numbers of a Python call into a design problem, runs the search on it and
 * hands the outcome back as nested dicts and lists. Reading and checking come first, with the GIL
 * held, so a refused argument raises ValueError before any search starts. The search then runs
 * under runInterruptibly, where only C++ objects are touched. Python objects are built from its
 * result once it has ended, so an interrupted search returns nothing of what it had computed.
 */
#include "python/search.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model.hpp"
#include "optimize/optimizer.hpp"
#include "python/interruptible.hpp"
#include "python/values.hpp"
#include "service/design_texts.hpp"

namespace crtbeam::python {

// ---- The search for the best design --------------------------------------------------------------

py::dict optimizeDesign(const std::string& modelName, const std::vector<std::string>& vary,
                        const std::optional<std::string>& minimize,
                        const std::optional<std::string>& maximize,
                        const std::vector<std::string>& targets,
                        const std::vector<std::string>& requirements, double tolerance,
                        const py::dict& inputs, py::handle lens, int jobs, int grid) {
  const engine::Model& model = modelNamed(modelName);
  optimize::DesignProblem problem;
  problem.base = designOf(model, inputs, lens);
  // The names the caller passed in inputs, needed twice: by the check of the whole problem and by
  // the command line written for the best design.
  std::vector<std::string> fixedNames;
  for (const auto& [key, value] : inputs) fixedNames.push_back(py::str(key).cast<std::string>());
  // The parsers and the check return a text on refusal and nothing on success; this raises the
  // text as ValueError, so it needs the GIL.
  auto fail = [](const std::optional<std::string>& error) {
    if (error) throw py::value_error(*error);
  };
  for (const std::string& text : vary) {
    optimize::Variable variable;
    fail(service::parseVariable(model, text, variable));
    problem.variables.push_back(variable);
  }
  // Minimize is read before maximize and both assign the one objective, so with both given the
  // maximized figure is the one kept, though either text can still be refused.
  for (const auto& [text, sense] : {std::pair{minimize, optimize::Sense::Minimize},
                                    std::pair{maximize, optimize::Sense::Maximize}}) {
    if (!text) continue;
    optimize::Figure figure{};
    fail(service::parseFigure(model, *text, figure));
    problem.objective = optimize::Objective{figure, sense};
  }
  for (const std::string& text : targets) {
    optimize::Constraint constraint;
    fail(service::parseTarget(model, text, constraint));
    problem.constraints.push_back(constraint);
  }
  for (const std::string& text : requirements) {
    optimize::Constraint constraint;
    fail(service::parseRequirement(model, text, constraint));
    problem.constraints.push_back(constraint);
  }
  problem.tolerance = tolerance;
  problem.jobs = jobs;
  problem.gridPoints = grid;
  // Comes after every field above is filled, since it takes the problem as a whole.
  fail(service::checkProblem(problem, fixedNames));

  optimize::OptimizationResult result;
  std::atomic<bool> stop{false};
  // The search polls the same flag that runInterruptibly sets. A pointer to a local is enough
  // because runInterruptibly joins its thread before it returns or throws.
  problem.stop = &stop;
  std::vector<optimize::Evaluation> gridPoints;
  runInterruptibly(
      [&] {
        // The block is only a view, so its points are copied. This runs without the GIL: make no
        // Python object here.
        result = optimize::optimizeDesign(problem, [&](std::span<const optimize::Evaluation> block) {
          gridPoints.insert(gridPoints.end(), block.begin(), block.end());
        });
      },
      stop);

  const engine::Precision precision = model.precision();
  auto evaluationDict = [&](const optimize::Evaluation& e) {
    py::dict d;
    py::dict valuesDict;
    // An evaluation's values stand in the order of problem.variables, so k pairs each with its
    // name.
    for (std::size_t k = 0; k < problem.variables.size(); ++k) {
      valuesDict[py::str(std::string(problem.variables[k].parameter.name))] =
          shown(precision, e.values[k]);
    }
    d["values"] = valuesDict;
    d["status"] = e.result.outcome.status;
    d["computed"] = e.computed;
    d["feasible"] = e.feasible;
    py::dict figures;
    for (const optimize::Figure& figure : optimize::numberFigures(model)) {
      // A figure without a value becomes NaN, so every point has the same keys.
      figures[py::str(std::string(figure.name))] =
          shown(precision, optimize::figureValue(e.result, figure).value_or(std::nan("")));
    }
    d["figures"] = figures;
    return d;
  };

  py::dict out;
  out["feasible"] = result.feasible;
  out["calculations"] = result.calculations();
  out["gridCalculations"] = result.gridCount;
  out["seconds"] = result.seconds;
  out["grid"] = result.gridShape;
  // best is an index into result.evaluations, empty when there is none; feasible is reported
  // separately.
  if (result.best) {
    const optimize::Evaluation& best = result.evaluations[*result.best];
    const optimize::Design design = optimize::designOf(problem, best);
    py::dict bestDict = evaluationDict(best);
    py::dict bestInputs;
    const auto specs = model.inputs();
    for (std::size_t k = 0; k < specs.size(); ++k) {
      bestInputs[py::str(std::string(specs[k].name))] = inputObject(specs[k], design.value(k));
    }
    bestDict["inputs"] = bestInputs;
    bestDict["lens"] = shown(precision, design.lens());
    bestDict["command"] =
        service::commandLine(service::runArguments(problem, design, fixedNames), std::nullopt);
    py::list constraints;
    for (const optimize::Constraint& constraint : problem.constraints) {
      // Judged with the problem's own tolerance, so met follows the tolerance the caller gave.
      const auto state =
          optimize::judgeConstraint(constraint, design, best.result, problem.tolerance);
      py::dict c;
      c["constraint"] = constraint.text();
      c["kind"] = constraint.relation == optimize::Relation::Equal ? "target" : "requirement";
      c["figure"] = shown(precision, state.figure);
      c["reference"] = shown(precision, state.reference);
      c["met"] = state.met;
      constraints.append(c);
    }
    bestDict["constraints"] = constraints;
    out["best"] = bestDict;
  } else {
    out["best"] = py::none();
  }
  out["message"] = result.feasible ? std::string() : service::infeasibleMessage(problem, result);
  out["notice"] = result.notice;
  py::list gridHistory;
  for (const optimize::Evaluation& point : gridPoints) gridHistory.append(evaluationDict(point));
  out["gridHistory"] = gridHistory;
  py::list refinements;
  for (const auto& refinement : result.refinements) {
    py::dict r;
    r["start"] = refinement.start;
    r["method"] = refinement.method;
    r["result"] = refinement.codeName;
    py::list history;
    // A refinement holds indices, not points: 4 and 7 give a history of evaluations[4], then
    // evaluations[7].
    for (const std::size_t i : refinement.evaluations) {
      history.append(evaluationDict(result.evaluations[i]));
    }
    r["history"] = history;
    refinements.append(r);
  }
  out["refinements"] = refinements;
  return out;
}

}  // namespace crtbeam::python

// The native part of the Python module crtbeam: the models' tables, one calculation with its
// summary and trajectory, a parallel batch of calculations and the search for the best design,
// each through the door of the engine with the GIL released while it computes. Nothing here
// knows which model it drives: inputs and figures come by name from the model's tables, and the
// summary is the model's own, converted to Python objects. crtbeam/__init__.py turns what these
// return into the module's classes and exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/design_texts.hpp"
#include "engine/json.hpp"
#include "engine/model.hpp"
#include "engine/models.hpp"
#include "optimize/optimizer.hpp"

namespace py = pybind11;
using namespace crtbeam;

namespace {

const engine::Model& modelNamed(const std::string& name) {
  const auto found = engine::findModel(name);
  if (const auto* error = std::get_if<std::string>(&found)) throw py::value_error(*error);
  return *std::get<const engine::Model*>(found);
}

engine::Design designOf(const engine::Model& model, const std::vector<double>& values,
                        double lens) {
  if (values.size() != model.inputs().size()) {
    throw py::value_error("the model takes " + std::to_string(model.inputs().size()) + " inputs");
  }
  engine::Design design(model);
  for (std::size_t k = 0; k < values.size(); ++k) design.set(k, values[k]);
  design.setLens(lens);
  return design;
}

// A JSON value as Python objects: objects as dicts, arrays as lists, numbers as int or float.
py::object pythonOf(const engine::Json& json) {
  switch (json.type()) {
    case engine::Json::value_t::object: {
      py::dict dict;
      for (auto item = json.begin(); item != json.end(); ++item) {
        dict[py::str(item.key())] = pythonOf(item.value());
      }
      return dict;
    }
    case engine::Json::value_t::array: {
      py::list list;
      for (const engine::Json& element : json) list.append(pythonOf(element));
      return list;
    }
    case engine::Json::value_t::string:
      return py::str(json.get<std::string>());
    case engine::Json::value_t::boolean:
      return py::bool_(json.get<bool>());
    case engine::Json::value_t::number_integer:
      return py::int_(json.get<std::int64_t>());
    case engine::Json::value_t::number_unsigned:
      return py::int_(json.get<std::uint64_t>());
    case engine::Json::value_t::number_float:
      return py::float_(json.get<double>());
    default:
      return py::none();
  }
}

// A column of numbers as an array: float32 for the floats of the classic model.
// (A flag that is not a number, one that does not apply, is false.)
template <class T>
py::array_t<T> arrayOf(const std::vector<double>& values) {
  py::array_t<T> result(static_cast<py::ssize_t>(values.size()));
  T* data = result.mutable_data();
  for (std::size_t k = 0; k < values.size(); ++k) {
    if constexpr (std::is_same_v<T, bool>) {
      data[k] = !std::isnan(values[k]) && values[k] != 0;
    } else {
      data[k] = static_cast<T>(values[k]);
    }
  }
  return result;
}

py::array numberArray(engine::Precision precision, const std::vector<double>& values) {
  if (precision == engine::Precision::Float) return arrayOf<float>(values);
  return arrayOf<double>(values);
}

py::dict trajectoryDict(const engine::Trajectory& trajectory) {
  py::dict columns;
  for (std::size_t c = 0; c < trajectory.columns.size(); ++c) {
    const engine::TrajectoryColumn& column = trajectory.columns[c];
    const std::vector<double>& values = trajectory.values[c];
    py::array array;
    switch (column.kind) {
      case engine::ColumnKind::Integer: {
        std::vector<double> whole(values);
        for (double& value : whole) value = std::isnan(value) ? -1 : value;
        array = arrayOf<std::int32_t>(whole);
        break;
      }
      case engine::ColumnKind::Flag:
        array = arrayOf<bool>(values);
        break;
      case engine::ColumnKind::Number:
        array = numberArray(column.precision, values);
        break;
    }
    columns[py::str(std::string(column.name))] = array;
  }
  py::list parts;
  for (const engine::TrajectoryPart& part : trajectory.parts) {
    parts.append(py::make_tuple(std::string(part.section), part.begin, part.end, part.drawnEnd));
  }
  py::dict result;
  result["columns"] = columns;
  result["parts"] = parts;
  return result;
}

py::dict outcomeDict(const engine::Outcome& outcome) {
  py::dict d;
  d["kind"] = std::string(outcome.kind);
  d["status"] = outcome.status;
  d["step"] = std::string(outcome.step);
  d["code"] = std::string(outcome.code);
  d["report"] = outcome.report;
  d["message"] = outcome.message;
  return d;
}

py::list warningsList(const engine::Model& model, const engine::WarningList& warnings) {
  py::list list;
  for (const engine::Warning& warning : warnings.items()) {
    py::dict d;
    d["kind"] = std::string(warning.kind);
    if (warning.pass != 0) d["pass"] = warning.pass;
    d["Z"] = warning.Z;
    d["value"] = warning.value;
    d["text"] = model.describeWarning(warning);
    list.append(d);
  }
  return list;
}

// A figure's value: a number, a flag, or None where it does not apply.
py::object figureObject(const engine::FigureSpec& figure, std::optional<double> value) {
  if (!value) return py::none();
  if (figure.kind == engine::FigureKind::Flag) return py::bool_(*value != 0);
  return py::float_(*value);
}

py::dict figuresDict(const engine::Model& model, const engine::Evaluation& evaluation) {
  py::dict figures;
  const auto specs = model.figures();
  for (std::size_t k = 0; k < specs.size(); ++k) {
    figures[py::str(std::string(specs[k].name))] = figureObject(specs[k], evaluation.figure(k));
  }
  return figures;
}

// The tables of every model; a model that is not available yet says why.
py::list models() {
  py::list list;
  for (const engine::ModelEntry& entry : engine::modelEntries()) {
    const engine::Model* model = entry.model();
    py::dict d;
    if (model) {
      d = pythonOf(engine::modelJson(*model));
    } else {
      d["name"] = std::string(entry.name);
      d["message"] = std::get<std::string>(engine::findModel(entry.name));
    }
    d["available"] = model != nullptr;
    list.append(d);
  }
  return list;
}

// Why the model refuses a value of one of its inputs; None when it takes it.
std::optional<std::string> checkInput(const std::string& modelName, std::size_t input,
                                      double value) {
  const engine::Model& model = modelNamed(modelName);
  if (input >= model.inputs().size()) throw py::value_error("no such input");
  return model.checkInput(input, value);
}

// One calculation: the model's summary (as for `crtbeam run --json`), the outcome, the
// figures, the warnings and the trajectory.
py::dict run(const std::string& modelName, const std::vector<double>& values, double lens) {
  const engine::Model& model = modelNamed(modelName);
  const engine::Design design = designOf(model, values, lens);
  engine::Evaluation evaluation;
  {
    py::gil_scoped_release release;
    evaluation = model.evaluate(design, {true, true});
  }
  py::dict result;
  result["summary"] = evaluation.summary ? pythonOf(*evaluation.summary) : py::dict();
  result["figures"] = figuresDict(model, evaluation);
  result["outcome"] = outcomeDict(evaluation.outcome);
  result["warnings"] = warningsList(model, evaluation.warnings);
  result["trajectory"] = evaluation.trajectory ? trajectoryDict(*evaluation.trajectory)
                                               : trajectoryDict(engine::Trajectory{});
  return result;
}

// Many calculations in parallel; the lens and every input are a column of the same length.
py::dict sweep(const std::string& modelName,
               const std::vector<py::array_t<double, py::array::c_style | py::array::forcecast>>&
                   columns,
               int jobs) {
  const engine::Model& model = modelNamed(modelName);
  const std::size_t inputs = model.inputs().size();
  if (columns.size() != inputs + 1) {
    throw py::value_error("sweep wants the lens and " + std::to_string(inputs) + " inputs");
  }
  const auto count = static_cast<std::size_t>(columns[0].size());
  for (const auto& column : columns) {
    if (static_cast<std::size_t>(column.size()) != count) {
      throw py::value_error("the columns of a sweep differ in length");
    }
  }
  std::vector<engine::Design> designs;
  designs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    engine::Design design(model);
    for (std::size_t k = 0; k < inputs; ++k) design.set(k, columns[k + 1].data()[i]);
    design.setLens(columns[0].data()[i]);
    designs.push_back(design);
  }
  std::vector<engine::Evaluation> results;
  {
    py::gil_scoped_release release;
    results = engine::evaluateAll(designs, jobs);
  }
  const auto n = static_cast<py::ssize_t>(count);
  py::array_t<std::int32_t> status(n), warnings(n);
  py::array_t<bool> ok(n);
  py::list codes, steps, reports, kinds;
  const auto specs = model.figures();
  std::vector<std::vector<double>> figureColumns(specs.size(), std::vector<double>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const engine::Evaluation& r = results[i];
    status.mutable_data()[i] = r.outcome.status;
    warnings.mutable_data()[i] = static_cast<std::int32_t>(r.warnings.size());
    ok.mutable_data()[i] = r.outcome.ok();
    codes.append(std::string(r.outcome.code));
    steps.append(std::string(r.outcome.step));
    reports.append(r.outcome.report);
    kinds.append(std::string(r.outcome.kind));
    for (std::size_t f = 0; f < specs.size(); ++f) {
      figureColumns[f][i] = r.figure(f).value_or(std::nan(""));
    }
  }
  py::dict out;
  out["status"] = status;
  out["ok"] = ok;
  out["warnings"] = warnings;
  out["code"] = codes;
  out["step"] = steps;
  out["report"] = reports;
  out["kind"] = kinds;
  for (std::size_t f = 0; f < specs.size(); ++f) {
    py::array array = specs[f].kind == engine::FigureKind::Flag
                          ? py::array(arrayOf<bool>(figureColumns[f]))
                          : numberArray(specs[f].precision, figureColumns[f]);
    out[py::str(std::string(specs[f].name))] = array;
  }
  return out;
}

// The search for the best design, with the texts of `crtbeam optimize`.
py::dict optimizeDesign(const std::string& modelName, const std::vector<std::string>& vary,
                        const std::optional<std::string>& minimize,
                        const std::optional<std::string>& maximize,
                        const std::vector<std::string>& targets,
                        const std::vector<std::string>& requirements, double tolerance,
                        const std::vector<double>& values,
                        const std::vector<std::string>& fixedNames, double lens, int jobs,
                        int grid) {
  const engine::Model& model = modelNamed(modelName);
  optimize::DesignProblem problem;
  problem.base = designOf(model, values, lens);
  auto fail = [](const std::optional<std::string>& error) {
    if (error) throw py::value_error(*error);
  };
  for (const std::string& text : vary) {
    optimize::Variable variable;
    fail(driver::parseVariable(model, text, variable));
    problem.variables.push_back(variable);
  }
  if (minimize && maximize) throw py::value_error("give minimize or maximize, not both");
  for (const auto& [text, sense] : {std::pair{minimize, optimize::Sense::Minimize},
                                    std::pair{maximize, optimize::Sense::Maximize}}) {
    if (!text) continue;
    optimize::Figure figure{};
    fail(driver::parseFigure(model, *text, figure));
    problem.objective = optimize::Objective{figure, sense};
  }
  for (const std::string& text : targets) {
    optimize::Constraint constraint;
    fail(driver::parseTarget(model, text, constraint));
    problem.constraints.push_back(constraint);
  }
  for (const std::string& text : requirements) {
    optimize::Constraint constraint;
    fail(driver::parseRequirement(model, text, constraint));
    problem.constraints.push_back(constraint);
  }
  problem.tolerance = tolerance;
  problem.jobs = jobs;
  problem.gridPoints = grid;
  fail(driver::checkProblem(problem, fixedNames));

  optimize::OptimizationResult result;
  {
    py::gil_scoped_release release;
    result = optimize::optimizeDesign(problem);
  }

  auto evaluationDict = [&](const optimize::Evaluation& e) {
    py::dict d;
    py::dict valuesDict;
    for (std::size_t k = 0; k < problem.variables.size(); ++k) {
      valuesDict[py::str(std::string(problem.variables[k].parameter.name))] = e.values[k];
    }
    d["values"] = valuesDict;
    d["status"] = e.result.outcome.status;
    d["computed"] = e.computed;
    d["feasible"] = e.feasible;
    py::dict figures;
    for (const optimize::Figure& figure : optimize::numberFigures(model)) {
      figures[py::str(std::string(figure.name))] =
          optimize::figureValue(e.result, figure).value_or(std::nan(""));
    }
    d["figures"] = figures;
    return d;
  };

  py::dict out;
  out["feasible"] = result.feasible;
  out["calculations"] = result.evaluations.size();
  out["gridCalculations"] = result.gridCount;
  out["seconds"] = result.seconds;
  out["grid"] = result.gridShape;
  if (result.best) {
    const optimize::Evaluation& best = result.evaluations[*result.best];
    const optimize::Design design = optimize::designOf(problem, best);
    py::dict bestDict = evaluationDict(best);
    py::dict inputs;
    const auto specs = model.inputs();
    for (std::size_t k = 0; k < specs.size(); ++k) {
      inputs[py::str(std::string(specs[k].name))] =
          specs[k].isChoice() ? py::object(py::str(engine::inputText(specs[k], design.value(k))))
                              : py::object(py::float_(design.value(k)));
    }
    bestDict["inputs"] = inputs;
    bestDict["lens"] = design.lens();
    bestDict["command"] =
        driver::commandLine(driver::runArguments(problem, design, fixedNames), std::nullopt);
    py::list constraints;
    for (const optimize::Constraint& constraint : problem.constraints) {
      const auto state =
          optimize::judgeConstraint(constraint, design, best.result, problem.tolerance);
      py::dict c;
      c["constraint"] = constraint.text();
      c["kind"] = constraint.relation == optimize::Relation::Equal ? "target" : "requirement";
      c["figure"] = state.figure;
      c["reference"] = state.reference;
      c["met"] = state.met;
      constraints.append(c);
    }
    bestDict["constraints"] = constraints;
    out["best"] = bestDict;
  } else {
    out["best"] = py::none();
  }
  out["message"] = result.feasible ? std::string() : driver::infeasibleMessage(problem, result);
  out["notice"] = result.notice;
  py::list gridHistory;
  for (std::size_t i = 0; i < result.gridCount; ++i) {
    gridHistory.append(evaluationDict(result.evaluations[i]));
  }
  out["gridHistory"] = gridHistory;
  py::list refinements;
  for (const auto& run : result.refinements) {
    py::dict r;
    r["start"] = run.start;
    r["method"] = run.method;
    r["result"] = run.codeName;
    py::list history;
    for (const std::size_t i : run.evaluations) {
      history.append(evaluationDict(result.evaluations[i]));
    }
    r["history"] = history;
    refinements.append(r);
  }
  out["refinements"] = refinements;
  return out;
}

}  // namespace

PYBIND11_MODULE(_crtbeam, m) {
  m.doc() = "The native calculation of crtbeam; use the package crtbeam instead.";
  m.attr("DEFAULT_MODEL") = std::string(engine::defaultModel().name());
  m.def("models", &models);
  m.def("check_input", &checkInput, py::arg("model"), py::arg("input"), py::arg("value"));
  m.def("run", &run, py::arg("model"), py::arg("inputs"), py::arg("lens"));
  m.def("sweep", &sweep, py::arg("model"), py::arg("columns"), py::arg("jobs"));
  m.def("optimize", &optimizeDesign, py::arg("model"), py::arg("vary"), py::arg("minimize"),
        py::arg("maximize"), py::arg("targets"), py::arg("requirements"), py::arg("tolerance"),
        py::arg("inputs"), py::arg("fixed"), py::arg("lens"), py::arg("jobs"), py::arg("grid"));
}

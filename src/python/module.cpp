// The native part of the Python module crtbeam: one calculation with its trajectory, a
// parallel batch of calculations and the search for the best design, each with the GIL
// released while it computes. crtbeam/__init__.py turns what these return into the module's
// classes and exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "driver/design_texts.hpp"
#include "engine/classic/batch.hpp"
#include "engine/classic/calculation.hpp"
#include "optimize/optimizer.hpp"
#include "engine/classic/physics/pierce_gun.hpp"
#include "platform/float_text.hpp"

namespace py = pybind11;
using namespace crtbeam;

namespace {

constexpr std::size_t kInputs = physics::kInputParameterNames.size();
using InputValues = std::array<float, kInputs>;

physics::InputParameters inputsOf(const InputValues& values) {
  physics::InputParameters inputs;
  for (std::size_t k = 0; k < kInputs; ++k)
    inputs.*(physics::kInputParameterNames[k].field) = values[k];
  return inputs;
}

// Five columns of trajectory rows, copied out of the table.
struct Rows {
  std::vector<float> Z, R, dRdZ, U, D2U;
  std::vector<std::int8_t> halvings;
  void copy(const integration::TrajectoryTable& table, std::int32_t first, std::int32_t last) {
    for (std::int32_t row = first; row <= last; ++row) {
      Z.push_back(table.Z[row]);
      R.push_back(table.R[row]);
      dRdZ.push_back(table.dRdZ[row]);
      U.push_back(table.U[row]);
      D2U.push_back(table.D2U[row]);
      halvings.push_back(table.halvings[row]);
    }
  }
};

template <class T>
py::array_t<T> array(const std::vector<T>& values) {
  py::array_t<T> result(static_cast<py::ssize_t>(values.size()));
  if (!values.empty()) std::memcpy(result.mutable_data(), values.data(), values.size() * sizeof(T));
  return result;
}

py::dict rowsDict(const Rows& rows) {
  py::dict d;
  d["Z"] = array(rows.Z);
  d["R"] = array(rows.R);
  d["dRdZ"] = array(rows.dRdZ);
  d["U"] = array(rows.U);
  d["D2U"] = array(rows.D2U);
  d["halvings"] = array(rows.halvings);
  return d;
}

py::dict outcomeDict(const classic::Outcome& outcome) {
  py::dict d;
  d["kind"] = std::string(classic::outcomeName(outcome.kind));
  d["status"] = outcome.status;
  d["step"] = std::string(classic::stepName(outcome.step));
  d["code"] = std::string(outcome.code);
  d["report"] = std::string(outcome.report());
  return d;
}

py::list warningsList(std::span<const classic::Warning> warnings) {
  py::list list;
  for (const classic::Warning& warning : warnings) {
    py::dict d;
    d["kind"] = std::string(classic::warningName(warning.kind));
    d["pass"] = warning.pass;
    d["Z"] = warning.Z;
    d["value"] = warning.value;
    d["text"] = classic::describeWarning(warning);
    list.append(d);
  }
  return list;
}

template <class Pass>
void passFigures(py::dict& d, const Pass& figures) {
  d["halvings"] = figures.halvings;
  d["derivativeEvaluations"] = figures.derivativeEvaluations;
  d["listedRows"] = figures.listedRows;
  d["tableFull"] = figures.tableFull;
  d["converged"] = figures.halvings < 11;
}

// One calculation: the sections of the JSON summary of `crtbeam run`, the outcome, the
// warnings and the rows of both passes.
py::dict run(const InputValues& values, float lens) {
  const physics::InputParameters inputs = inputsOf(values);
  classic::Calculation calculation(inputs);
  Rows firstRows, secondRows, tableRows;
  classic::Outcome outcome;
  bool firstPassDone = false, secondPassDone = false, lensPlaced = false;
  {
    py::gil_scoped_release release;
    outcome = calculation.computeGun();
    if (outcome.ok()) {
      outcome = calculation.runFirstPass();
      firstPassDone = true;
      const auto& table = calculation.state().table;
      firstRows.copy(table, 1, table.rowCount);
    }
    if (outcome.ok()) {
      lensPlaced = calculation.placeLens(lens);
      if (!lensPlaced) outcome = classic::Outcome::lensRejected();
    }
    if (outcome.ok()) {
      outcome = calculation.runSecondPass();
      secondPassDone = true;
      const auto& state = calculation.state();
      secondRows.copy(state.table, state.results.lensRow + 1, state.table.rowCount);
    }
    if (outcome.ok()) outcome = calculation.computeFinalResults();
    const auto& table = calculation.state().table;
    tableRows.copy(table, 1, table.rowCount);
  }
  const auto& state = calculation.state();

  py::dict result;
  py::dict inputsDict;
  for (std::size_t k = 0; k < kInputs; ++k) {
    inputsDict[py::str(std::string(physics::kInputParameterNames[k].name))] = values[k];
  }
  result["inputs"] = inputsDict;

  py::dict gun;
  gun["gunRow"] = state.gun.gunRow;
  gun["I"] = state.gun.I;
  gun["theta"] = state.gun.theta;
  gun["Y0"] = state.gun.Y0;
  gun["DY0"] = state.gun.DY0;
  gun["beta0"] = state.gun.beta0;
  gun["NI0"] = state.gun.NI0;
  result["gun"] = gun;

  py::dict first;
  first["rows"] = state.firstPass.lastRow;
  passFigures(first, state.firstPass);
  first["fieldEntryRow"] = state.work.fieldEntryRow;
  first["fieldCentreRow"] = state.work.fieldCentreRow;
  first["fieldExitRow"] = state.work.fieldExitRow;
  first["trajectory"] = rowsDict(firstRows);
  first["computed"] = firstPassDone;
  result["firstPass"] = first;

  py::dict lensDict;
  lensDict["typed"] = lens;
  lensDict["row"] = state.results.lensRow;
  lensDict["Z"] = state.table.Z[state.results.lensRow];
  lensDict["placed"] = lensPlaced;
  result["lens"] = lensDict;

  py::dict second;
  second["startZ"] = state.secondPass.startZ;
  second["lastRow"] = state.secondPass.lastRow;
  second["lastZ"] = state.secondPass.lastZ;
  passFigures(second, state.secondPass);
  second["trajectory"] = rowsDict(secondRows);
  second["computed"] = secondPassDone;
  result["secondPass"] = second;

  py::dict results;
  results["screenZ"] = state.results.screenZ;
  results["minRadius"] = state.table.minRadius;
  results["beta"] = state.final.beta;
  results["lensPower"] = state.final.lensPower;
  results["NI"] = state.final.NI;
  results["Rk"] = state.final.Rk;
  results["Ra"] = state.final.Ra;
  results["tableMaxZ"] = state.results.tableMaxZ;
  results["tableMaxR"] = state.results.tableMaxR;
  result["results"] = results;

  const classic::Figures figures = calculation.figures();
  py::dict figuresDict;
  for (const auto& entry : optimize::kFigureNames) {
    figuresDict[py::str(std::string(entry.name))] = optimize::figureValue(figures, entry.figure);
  }
  result["figures"] = figuresDict;
  result["trajectory"] = rowsDict(tableRows);
  result["outcome"] = outcomeDict(outcome);
  result["warnings"] = warningsList(calculation.warnings());
  return result;
}

// Many calculations in parallel; every parameter is a column of the same length.
py::dict sweep(
    const std::vector<py::array_t<float, py::array::c_style | py::array::forcecast>>& columns,
    int jobs) {
  if (columns.size() != kInputs + 1) throw py::value_error("sweep wants the lens and 12 inputs");
  const auto count = static_cast<std::size_t>(columns[0].size());
  for (const auto& column : columns) {
    if (static_cast<std::size_t>(column.size()) != count) {
      throw py::value_error("the columns of a sweep differ in length");
    }
  }
  std::vector<classic::PointInputs> points(count);
  for (std::size_t i = 0; i < count; ++i) {
    InputValues values{};
    for (std::size_t k = 0; k < kInputs; ++k) values[k] = columns[k + 1].data()[i];
    points[i] = {inputsOf(values), columns[0].data()[i]};
  }
  std::vector<classic::PointResult> results;
  {
    py::gil_scoped_release release;
    results = classic::computePoints(points, jobs);
  }
  py::dict out;
  const auto n = static_cast<py::ssize_t>(count);
  py::array_t<std::int32_t> status(n), warnings(n);
  py::array_t<bool> firstConverged(n), secondConverged(n), ok(n);
  py::list codes, steps, reports;
  std::vector<py::array_t<float>> figureColumns;
  for (std::size_t f = 0; f < std::size(optimize::kFigureNames); ++f) figureColumns.emplace_back(n);
  for (std::size_t i = 0; i < count; ++i) {
    const classic::PointResult& r = results[i];
    status.mutable_data()[i] = r.outcome.status;
    warnings.mutable_data()[i] = static_cast<std::int32_t>(r.warnings.items().size());
    ok.mutable_data()[i] = r.outcome.ok();
    firstConverged.mutable_data()[i] = r.figures.firstPassConverged;
    secondConverged.mutable_data()[i] = r.figures.secondPassConverged;
    codes.append(std::string(r.outcome.code));
    steps.append(std::string(classic::stepName(r.outcome.step)));
    reports.append(std::string(r.outcome.report()));
    for (std::size_t f = 0; f < figureColumns.size(); ++f) {
      figureColumns[f].mutable_data()[i] =
          optimize::figureValue(r.figures, optimize::kFigureNames[f].figure);
    }
  }
  out["status"] = status;
  out["ok"] = ok;
  out["warnings"] = warnings;
  out["firstPassConverged"] = firstConverged;
  out["secondPassConverged"] = secondConverged;
  out["code"] = codes;
  out["step"] = steps;
  out["report"] = reports;
  for (std::size_t f = 0; f < figureColumns.size(); ++f) {
    out[py::str(std::string(optimize::kFigureNames[f].name))] = figureColumns[f];
  }
  return out;
}

// The search for the best design, with the texts of `crtbeam optimize`.
py::dict optimizeDesign(const std::vector<std::string>& vary,
                        const std::optional<std::string>& minimize,
                        const std::optional<std::string>& maximize,
                        const std::vector<std::string>& targets,
                        const std::vector<std::string>& requirements, double tolerance,
                        const InputValues& values, const std::vector<std::string>& fixedNames,
                        float lens, int jobs, int grid) {
  optimize::DesignProblem problem;
  problem.base.inputs = inputsOf(values);
  problem.base.lens = lens;
  auto fail = [](const std::optional<std::string>& error) {
    if (error) throw py::value_error(*error);
  };
  for (const std::string& text : vary) {
    optimize::Variable variable;
    fail(driver::parseVariable(text, variable));
    problem.variables.push_back(variable);
  }
  if (minimize && maximize) throw py::value_error("give minimize or maximize, not both");
  for (const auto& [text, sense] : {std::pair{minimize, optimize::Sense::Minimize},
                                    std::pair{maximize, optimize::Sense::Maximize}}) {
    if (!text) continue;
    optimize::Figure figure{};
    fail(driver::parseFigure(*text, figure));
    problem.objective = optimize::Objective{figure, sense};
  }
  for (const std::string& text : targets) {
    optimize::Constraint constraint;
    fail(driver::parseTarget(text, constraint));
    problem.constraints.push_back(constraint);
  }
  for (const std::string& text : requirements) {
    optimize::Constraint constraint;
    fail(driver::parseRequirement(text, constraint));
    problem.constraints.push_back(constraint);
  }
  problem.tolerance = tolerance;
  problem.jobs = jobs;
  problem.gridPoints = grid;
  fail(driver::checkProblem(problem, fixedNames));
  if (physics::findLangmuirRow(problem.base.inputs.RkRa) == 0) {
    throw py::value_error("RkRa = " + platform::shortestText(problem.base.inputs.RkRa) +
                          " is not a key of the gun's table");
  }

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
    for (const auto& entry : optimize::kFigureNames) {
      figures[py::str(std::string(entry.name))] =
          optimize::figureValue(e.result.figures, entry.figure);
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
    for (const auto& [name, field] : physics::kInputParameterNames) {
      inputs[py::str(std::string(name))] = design.inputs.*field;
    }
    bestDict["inputs"] = inputs;
    bestDict["lens"] = design.lens;
    bestDict["command"] =
        driver::commandLine(driver::runArguments(problem, design, fixedNames), std::nullopt);
    py::list constraints;
    for (const optimize::Constraint& constraint : problem.constraints) {
      const auto state =
          optimize::judgeConstraint(constraint, design, best.result.figures, problem.tolerance);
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
    for (const std::size_t i : run.evaluations)
      history.append(evaluationDict(result.evaluations[i]));
    r["history"] = history;
    refinements.append(r);
  }
  out["refinements"] = refinements;
  return out;
}

}  // namespace

PYBIND11_MODULE(_crtbeam, m) {
  m.doc() = "The native calculation of crtbeam; use the package crtbeam instead.";
  py::list names;
  py::list defaults;
  const physics::InputParameters start;
  for (const auto& [name, field] : physics::kInputParameterNames) {
    names.append(std::string(name));
    defaults.append(start.*field);
  }
  m.attr("INPUT_NAMES") = names;
  m.attr("INPUT_DEFAULTS") = defaults;
  py::list figures;
  for (const auto& entry : optimize::kFigureNames) {
    figures.append(py::make_tuple(std::string(entry.name), std::string(entry.unit)));
  }
  m.attr("FIGURES") = figures;
  m.attr("DEFAULT_LENS") = optimize::kDefaultLens;
  py::list keys;
  for (const auto& row : physics::LangmuirTable) keys.append(row.RkRa);
  m.attr("RKRA_KEYS") = keys;
  m.def("run", &run, py::arg("inputs"), py::arg("lens"));
  m.def("sweep", &sweep, py::arg("columns"), py::arg("jobs"));
  m.def("optimize", &optimizeDesign, py::arg("vary"), py::arg("minimize"), py::arg("maximize"),
        py::arg("targets"), py::arg("requirements"), py::arg("tolerance"), py::arg("inputs"),
        py::arg("fixed"), py::arg("lens"), py::arg("jobs"), py::arg("grid"));
}

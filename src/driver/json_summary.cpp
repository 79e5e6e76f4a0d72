/*
 * Builds the JSON text of a run from the calculation's state and the report of how it ended. How
 * far the calculation got decides which sections appear, while inputs, warnings and outcome are
 * written for every run. The comparisons with reached depend on the enumerators of Step standing
 * in the order of the calculation. The shorter overload hands the longer one the report of a
 * completed run.
 */
#include "driver/json_summary.hpp"

#include "reports/json_value.hpp"

namespace crtbeam::driver {

namespace {

using classic::CalculationState;
using classic::FinalResults;
using classic::PassFigures;
using classic::PipelineWork;
using classic::Step;
using reports::JsonValue;

// Writes the members that both passes share. Convergence is handed in because the caller works it
// out from the warnings, by pass number.
void passFigures(JsonValue& pass, const PassFigures& figures, bool converged) {
  pass["halvings"] = figures.halvings;
  pass["derivativeEvaluations"] = figures.derivativeEvaluations;
  pass["listedRows"] = figures.listedRows;
  pass["tableFull"] = figures.tableFull;
  pass["converged"] = converged;
}

std::string_view calculationName(const std::optional<classic::Outcome>& outcome) {
  if (!outcome) return "notStarted";
  return classic::outcomeName(outcome->kind);
}

}  // namespace

std::string jsonSummary(const CalculationState& state, const RunReport& report,
                        std::string_view trajectoryArray) {
  // The steps before the one that failed are complete; their sections are written.
  const Step reached = !report.outcome        ? Step::Gun
                       : report.outcome->ok() ? Step::Done
                                              : report.outcome->step;
  // A calculation that failed in Step::SecondPass, for example, gets gun, firstPass and lens but
  // no secondPass or results. The references taken into root below are each finished with before
  // the next member is added to root, so none relies on its members staying in place.
  JsonValue root = JsonValue::object();

  JsonValue& inputs = root["inputs"] = JsonValue::object();
  for (const auto& [name, field] : physics::kInputParameterNames) {
    inputs[std::string(name)] = state.inputs.*field;
  }

  if (reached > Step::Gun) {
    const physics::GunResults& gun = state.gun;
    root["gun"] = {{"gunRow", gun.gunRow}, {"I", gun.I},     {"theta", gun.theta},
                   {"Y0", gun.Y0},         {"DY0", gun.DY0}, {"beta0", gun.beta0},
                   {"NI0", gun.NI0}};
  }
  if (reached > Step::FirstPass) {
    const PipelineWork& work = state.work;
    JsonValue& first = root["firstPass"] = JsonValue::object();
    first["rows"] = state.firstPass.lastRow;
    // A pass counts as converged when no NotConverged warning carries its number, 1 here and 2 for
    // the second pass.
    passFigures(first, state.firstPass, !state.warnings.has(classic::WarningKind::NotConverged, 1));
    first["fieldEntryRow"] = work.fieldEntryRow;
    first["fieldCentreRow"] = work.fieldCentreRow;
    first["fieldExitRow"] = work.fieldExitRow;
  }
  if (reached > Step::LensPlacement) {
    // Z is looked up in the table at the lens row, so the two members describe the same row.
    root["lens"] = {{"row", state.results.lensRow}, {"Z", state.table.Z[state.results.lensRow]}};
  }
  if (reached > Step::SecondPass) {
    JsonValue& second = root["secondPass"] = JsonValue::object();
    second["startZ"] = state.secondPass.startZ;
    second["lastRow"] = state.secondPass.lastRow;
    second["lastZ"] = state.secondPass.lastZ;
    passFigures(second, state.secondPass,
                !state.warnings.has(classic::WarningKind::NotConverged, 2));
  }
  if (reached > Step::FinalResults) {
    const FinalResults& final = state.final;
    JsonValue& results = root["results"] = {{"screenZ", state.results.screenZ},
                                            {"minRadius", state.table.minRadius},
                                            {"beta", final.beta},
                                            {"lensPower", final.lensPower},
                                            {"NI", final.NI},
                                            {"tableMaxZ", state.results.tableMaxZ},
                                            {"tableMaxR", state.results.tableMaxR}};
    // A calculation that stopped in Step::Radii still has its other results, so just these two
    // members are left out.
    if (reached > Step::Radii) {
      results["Rk"] = final.Rk;
      results["Ra"] = final.Ra;
    }
  }

  // Set as an array before the loop, so a run without warnings gives [] and not null.
  JsonValue& warnings = root["warnings"] = JsonValue::array();
  for (const classic::Warning& warning : state.warnings.items()) {
    JsonValue entry = reports::warningJson(warning);
    entry["message"] = classic::describeWarning(warning);
    warnings.push_back(std::move(entry));
  }

  JsonValue& outcome = root["outcome"] = JsonValue::object();
  outcome["status"] = report.status;
  outcome["calculation"] = calculationName(report.outcome);
  if (report.outcome && !report.outcome->ok()) {
    outcome["step"] = classic::stepName(report.outcome->step);
    // A failed calculation without an error code gets its step but neither code nor report.
    if (!report.outcome->code.empty()) {
      outcome["code"] = report.outcome->code;
      outcome["report"] = report.outcome->report();
    }
  }
  if (!report.message.empty()) outcome["message"] = report.message;
  if (!report.outputErrors.empty()) outcome["outputErrors"] = report.outputErrors;

  // The text is parsed, not pasted in, so it is laid out like the rest; text that is not valid
  // JSON makes parse throw.
  if (!trajectoryArray.empty()) root["trajectory"] = JsonValue::parse(trajectoryArray);
  // With the replace handler, bytes that are not UTF-8 in a message or path become replacement
  // characters; the default handler would throw and the summary would be lost.
  return root.dump(2, ' ', false, JsonValue::error_handler_t::replace) + "\n";
}

std::string jsonSummary(const CalculationState& state, std::string_view trajectoryArray) {
  RunReport report;
  report.outcome = classic::Outcome::done();
  return jsonSummary(state, report, trajectoryArray);
}

}  // namespace crtbeam::driver

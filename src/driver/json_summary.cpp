#include "driver/json_summary.hpp"

#include "reports/json_value.hpp"

namespace crtbeam::driver {

namespace {

using engine::CalculationState;
using engine::FinalResults;
using engine::PassFigures;
using engine::PipelineWork;
using reports::JsonValue;

void passFigures(JsonValue& pass, const PassFigures& figures) {
  pass["halvings"] = figures.halvings;
  pass["derivativeEvaluations"] = figures.derivativeEvaluations;
  pass["listedRows"] = figures.listedRows;
  pass["tableFull"] = figures.tableFull;
}

}  // namespace

std::string jsonSummary(const CalculationState& state, std::string_view trajectoryArray) {
  JsonValue root = JsonValue::object();

  JsonValue& inputs = root["inputs"] = JsonValue::object();
  for (const auto& [name, field] : physics::kInputParameterNames) {
    inputs[std::string(name)] = state.inputs.*field;
  }

  const physics::GunResults& gun = state.gun;
  root["gun"] = {{"gunRow", gun.gunRow}, {"I", gun.I},     {"theta", gun.theta},
                 {"Y0", gun.Y0},         {"DY0", gun.DY0}, {"beta0", gun.beta0},
                 {"NI0", gun.NI0}};

  const PipelineWork& work = state.work;
  JsonValue& first = root["firstPass"] = JsonValue::object();
  first["rows"] = state.firstPass.lastRow;
  passFigures(first, state.firstPass);
  first["fieldEntryRow"] = work.fieldEntryRow;
  first["fieldCentreRow"] = work.fieldCentreRow;
  first["fieldExitRow"] = work.fieldExitRow;

  root["lens"] = {{"row", state.results.lensRow}, {"Z", state.table.Z[state.results.lensRow]}};

  JsonValue& second = root["secondPass"] = JsonValue::object();
  second["startZ"] = state.secondPass.startZ;
  second["lastRow"] = state.secondPass.lastRow;
  second["lastZ"] = state.secondPass.lastZ;
  passFigures(second, state.secondPass);

  const FinalResults& final = state.final;
  root["results"] = {{"screenZ", state.results.screenZ}, {"minRadius", state.table.minRadius},
                     {"beta", final.beta},               {"lensPower", final.lensPower},
                     {"NI", final.NI},                   {"Rk", final.Rk},
                     {"Ra", final.Ra},                   {"tableMaxZ", state.results.tableMaxZ},
                     {"tableMaxR", state.results.tableMaxR}};

  if (!trajectoryArray.empty()) root["trajectory"] = JsonValue::parse(trajectoryArray);
  return root.dump(2) + "\n";
}

}  // namespace crtbeam::driver

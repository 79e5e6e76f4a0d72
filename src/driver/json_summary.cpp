#include "driver/json_summary.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace crtbeam::driver {

namespace {

using engine::CalculationState;
using engine::FinalResults;
using engine::PassFigures;
using engine::PipelineWork;

// One JSON object written member by member.
class JsonObject {
 public:
  JsonObject(std::string& out, int indent) : out_(out), indent_(indent) { out_ += "{"; }
  void number(std::string_view key, float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const bool finite = std::isfinite(value);
    member(key, finite ? std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer))
                       : std::string_view("null"));
  }
  void integer(std::string_view key, long long value) { member(key, std::to_string(value)); }
  void boolean(std::string_view key, bool value) { member(key, value ? "true" : "false"); }
  void text(std::string_view key, std::string_view json) { member(key, json); }
  JsonObject object(std::string_view key) {
    open(key);
    return JsonObject(out_, indent_ + 2);
  }
  void close() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_), ' ');
    out_ += '}';
  }

 private:
  void open(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_ + 2), ' ');
    out_ += '"';
    out_ += key;
    out_ += "\": ";
  }
  void member(std::string_view key, std::string_view value) {
    open(key);
    out_ += value;
  }

  std::string& out_;
  int indent_;
  bool first_ = true;
};

void passFigures(JsonObject& pass, const PassFigures& figures) {
  pass.integer("halvings", figures.halvings);
  pass.integer("derivativeEvaluations", figures.derivativeEvaluations);
  pass.integer("listedRows", figures.listedRows);
  pass.boolean("tableFull", figures.tableFull);
}

}  // namespace

std::string jsonSummary(const CalculationState& state, std::string_view trajectoryArray) {
  std::string out;
  JsonObject root(out, 0);

  JsonObject inputs = root.object("inputs");
  for (const auto& [name, field] : physics::kInputParameterNames) {
    inputs.number(name, state.inputs.*field);
  }
  inputs.close();

  const physics::GunResults& gun = state.gun;
  JsonObject gunObject = root.object("gun");
  gunObject.integer("gunRow", gun.gunRow);
  gunObject.number("I", gun.I);
  gunObject.number("theta", gun.theta);
  gunObject.number("Y0", gun.Y0);
  gunObject.number("DY0", gun.DY0);
  gunObject.number("beta0", gun.beta0);
  gunObject.number("NI0", gun.NI0);
  gunObject.close();

  const PipelineWork& work = state.work;
  JsonObject first = root.object("firstPass");
  first.integer("rows", state.firstPass.lastRow);
  passFigures(first, state.firstPass);
  first.integer("fieldEntryRow", work.fieldEntryRow);
  first.integer("fieldCentreRow", work.fieldCentreRow);
  first.integer("fieldExitRow", work.fieldExitRow);
  first.close();

  JsonObject lens = root.object("lens");
  lens.integer("row", state.results.lensRow);
  lens.number("Z", state.table.Z[state.results.lensRow]);
  lens.close();

  JsonObject second = root.object("secondPass");
  second.number("startZ", state.secondPass.startZ);
  second.integer("lastRow", state.secondPass.lastRow);
  second.number("lastZ", state.secondPass.lastZ);
  passFigures(second, state.secondPass);
  second.close();

  const FinalResults& final = state.final;
  JsonObject results = root.object("results");
  results.number("screenZ", state.results.screenZ);
  results.number("minRadius", state.table.minRadius);
  results.number("beta", final.beta);
  results.number("lensPower", final.lensPower);
  results.number("NI", final.NI);
  results.number("Rk", final.Rk);
  results.number("Ra", final.Ra);
  results.number("tableMaxZ", state.results.tableMaxZ);
  results.number("tableMaxR", state.results.tableMaxR);
  results.close();

  if (!trajectoryArray.empty()) root.text("trajectory", trajectoryArray);
  root.close();
  out += '\n';
  return out;
}

}  // namespace crtbeam::driver

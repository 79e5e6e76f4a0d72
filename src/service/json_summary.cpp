/*
 * Takes the classic model's summary and adds how the run ended and, if given, the trajectory,
 * first as a JSON value and then as text.
 */
#include "service/json_summary.hpp"

#include "engine/classic_model.hpp"
#include "reports/trajectory_data.hpp"

namespace crtbeam::service {

engine::Json jsonSummaryValue(const classic::CalculationState& state, const RunReport& report,
                              const engine::Trajectory* trajectory) {
  // A calculation that never started has no outcome, and null is passed for it.
  engine::Json root =
      engine::classicSummary(state, report.outcome ? &*report.outcome : nullptr,
                             report.lensPosition);
  engine::Json& outcome = root["outcome"];
  outcome["status"] = report.status;
  // The message and the output errors become members only when there are any, so a reader must
  // allow for their absence.
  if (!report.message.empty()) outcome["message"] = report.message;
  if (!report.outputErrors.empty()) outcome["outputErrors"] = report.outputErrors;
  if (trajectory) root["trajectory"] = reports::trajectoryJson(*trajectory);
  return root;
}

std::string jsonSummary(const classic::CalculationState& state, const RunReport& report,
                        const engine::Trajectory* trajectory) {
  return engine::jsonText(jsonSummaryValue(state, report, trajectory),
                          engine::classicModel().precision(), 2) +
         "\n";
}

}  // namespace crtbeam::service

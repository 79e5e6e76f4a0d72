/*
 * Turns the chosen outputs into one model evaluation, then derives the summary, the failure
 * reason, the results file and the picture from that evaluation without calculating again.
 * evaluateDesign comes first, and its flags decide what the later functions find.
 */
#include "service/evaluation.hpp"

#include <memory>

#include "engine/figure_texts.hpp"
#include "graphics/column_picture.hpp"
#include "reports/trajectory_data.hpp"

namespace crtbeam::service {

engine::Evaluation evaluateDesign(const engine::Design& design, const Outputs& outputs) {
  engine::Request request;
  request.trajectory = outputs.trajectory;
  request.summary = outputs.summary;
  request.resultsFile = outputs.resultsFile;
  request.picture = outputs.picture;
  request.rayTable = outputs.rayTable;
  request.jobs = outputs.jobs;
  // A view, not a copy: the caller's text must live at least until evaluate returns.
  request.lensText = outputs.lensText;
  return design.model().evaluate(design, request);
}

engine::Json summaryOf(const engine::Evaluation& evaluation) {
  // Copied, so adding the trajectory leaves the evaluation's own summary as it was; dereferenced
  // unchecked, so it must have been asked for.
  engine::Json summary = *evaluation.summary;
  if (evaluation.trajectory) {
    summary["trajectory"] = reports::trajectoryJson(*evaluation.trajectory);
  }
  return summary;
}

std::string whyNotCompleted(const engine::Model& model, const engine::Evaluation& evaluation) {
  if (!evaluation.outcome.message.empty()) return evaluation.outcome.message;
  return model.whyNotCompleted(evaluation.outcome);
}

engine::ModelFile resultsFileOf(const engine::Design& design,
                                const engine::Evaluation& evaluation) {
  if (evaluation.resultsFile) return *evaluation.resultsFile;
  return {engine::plainReport(design, evaluation), "text/plain; charset=utf-8",
          "crtbeam-report.txt"};
}

bool writeColumnPicture(const engine::Design& design, const engine::Evaluation& evaluation,
                        const std::string& path, int width, int height, std::string& error) {
  const engine::Model& model = design.model();
  // Checked before the picture, so a failed calculation gives its own reason instead of "is not
  // drawn".
  if (!evaluation.outcome.ok()) {
    error = "no column picture: " + whyNotCompleted(model, evaluation);
    return false;
  }
  // A missing picture is taken to mean the model draws none, so evaluate with outputs.picture set.
  if (!evaluation.picture) {
    error = "the column of " + std::string(model.title()) + " is not drawn";
    return false;
  }
  return graphics::writeColumnPicture(*evaluation.picture, path, width, height, error);
}

}  // namespace crtbeam::service

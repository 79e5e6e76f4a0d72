// One evaluation of a design with the outputs asked, as every front end wants it: the model's
// summary (with the trajectory as its member "trajectory"), its results file (its own, or the
// plain-text report of a model that writes none), and its column picture. Nothing here asks
// which model it has: what a model makes of its own is the door's (engine/model.hpp).
#pragma once

#include <string>
#include <string_view>

#include "engine/model.hpp"

namespace crtbeam::service {

struct Outputs {
  bool summary = false;
  bool trajectory = false;
  bool resultsFile = false;
  bool picture = false;
  bool rayTable = false;
  // The threads the calculation may share its own work out to (the physical model's rays).
  int jobs = 1;
  std::string_view lensText = {};  // the lens position as typed, for the messages that echo it
};

engine::Evaluation evaluateDesign(const engine::Design& design, const Outputs& outputs);

// The summary of an evaluation asked for with summary (and trajectory: its member
// "trajectory"), as `crtbeam run --json --trajectory-json` writes it.
engine::Json summaryOf(const engine::Evaluation& evaluation);

// Why the evaluation did not complete: the outcome's message, or the model's words for it.
std::string whyNotCompleted(const engine::Model& model, const engine::Evaluation& evaluation);

// The results file of an evaluation asked for with resultsFile: the model's own, or the
// plain-text report of its inputs, figures, budget and warnings (UTF-8).
engine::ModelFile resultsFileOf(const engine::Design& design,
                                const engine::Evaluation& evaluation);

// The column picture of an evaluation asked for with picture, PNG, SVG or PDF by the path's
// extension; false with the reason in error (also for a model whose column is not drawn, or an
// evaluation that did not complete).
bool writeColumnPicture(const engine::Design& design, const engine::Evaluation& evaluation,
                        const std::string& path, int width, int height, std::string& error);

}  // namespace crtbeam::service

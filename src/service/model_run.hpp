// `crtbeam run` of a model other than the classic one, through the door: the figures with
// their units on standard output, the design warnings on stderr, and on request the model's
// summary (--json, with the trajectory under --trajectory-json) and the trajectory as CSV
// (--trajectory). The outputs of the classic model's own steps (--results, --plot, --column)
// are usage errors for it, and say so.
#pragma once

#include "engine/model.hpp"
#include "service/headless_run.hpp"

namespace crtbeam::service {

int runThroughTheDoor(const engine::Model& model, const HeadlessOptions& options);

}  // namespace crtbeam::service

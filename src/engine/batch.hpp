// TEMPORARY ADAPTER (branch pyopt only): the draft of the parallel batch, replaced by the
// sweep's batch at the merge.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "engine/calculation.hpp"

namespace crtbeam::engine {

struct PointInputs {
  physics::InputParameters inputs;
  float lens;
};

std::vector<PointResult> computePoints(std::span<const PointInputs> points, int jobs,
                                       const std::function<void(std::size_t done)>& progress = {});

}  // namespace crtbeam::engine

// What the column picture of the physical model draws of an evaluation (Request::picture): its
// inputs, figures and trajectory read by the names of its tables.
#pragma once

#include <optional>

#include "engine/column_picture.hpp"
#include "engine/model.hpp"
#include "engine/physical/column_rays.hpp"

namespace crtbeam::engine {

// With the traced beam, where rays were traced.
ColumnPicture physicalColumnPicture(const Design& design, const Evaluation& evaluation,
                                    const Trajectory& trajectory,
                                    const std::optional<physical::ColumnRays>& rays);

}  // namespace crtbeam::engine

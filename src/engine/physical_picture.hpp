// What the column picture of the physical model draws of an evaluation (Request::picture): its
// inputs, figures and trajectory read by the names of its tables.
#pragma once

#include "engine/column_picture.hpp"
#include "engine/model.hpp"

namespace crtbeam::engine {

ColumnPicture physicalColumnPicture(const Design& design, const Evaluation& evaluation,
                                    const Trajectory& trajectory);

}  // namespace crtbeam::engine

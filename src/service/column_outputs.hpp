// The outputs of a headless run that show the whole column: the trajectory as data (CSV, and a
// member of the JSON summary) and the column picture, written from the evaluation; each says on
// stderr why it could not be written.
#pragma once

#include <optional>
#include <string>

#include "engine/model.hpp"
#include "service/headless_run.hpp"
#include "service/picture_size.hpp"

namespace crtbeam::service {

struct ColumnOutputsUsage {
  PictureSize pictureSize{1600, 1000};
};
// The options of these outputs checked before anything is computed; nullopt after saying why
// on stderr (a usage error).
std::optional<ColumnOutputsUsage> checkColumnOutputs(const HeadlessOptions& options);

bool wantsTrajectory(const HeadlessOptions& options);

// The CSV of --trajectory, when asked for; false after saying why when it cannot be written.
bool writeTrajectory(const HeadlessOptions& options, const engine::Trajectory& trajectory);

// The picture of --column of an evaluation asked for with its picture; false after saying why.
bool writeColumnPicture(const engine::Design& design, const engine::Evaluation& evaluation,
                        const std::string& path, const PictureSize& size);

}  // namespace crtbeam::service

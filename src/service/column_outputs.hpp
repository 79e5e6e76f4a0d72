// The outputs of a headless run that show the whole column: the trajectory of both passes as
// data (CSV, and a member of the JSON summary) and the column picture. They are written by
// the headless run from the states of the calculation; each says on stderr why it could not be
// written.
#pragma once

#include <optional>
#include <string>

#include "engine/classic/calculation.hpp"
#include "engine/model.hpp"
#include "service/headless_run.hpp"
#include "service/picture_size.hpp"

namespace crtbeam::service {

// ---- The headless run's use of them -----------------------------------------------------------

struct ColumnOutputsUsage {
  PictureSize pictureSize{1600, 1000};
};
// The options of these outputs checked before anything is computed; nullopt after saying why
// on stderr (a usage error).
std::optional<ColumnOutputsUsage> checkColumnOutputs(const HeadlessOptions& options);

bool wantsTrajectory(const HeadlessOptions& options);

// The trajectory of a calculation (afterFirstPass is empty when it ended before its first
// pass).
engine::Trajectory trajectoryOf(const std::optional<classic::CalculationState>& afterFirstPass,
                                const classic::CalculationState& state,
                                const classic::Outcome& outcome);

// The CSV of --trajectory, when asked for; false after saying why when it cannot be written.
bool writeTrajectory(const HeadlessOptions& options, const engine::Trajectory& trajectory);

// Why a calculation that did not complete has no picture.
std::string noColumnPictureMessage(const classic::Outcome& outcome);

// The picture of --column; false after saying why.
bool writeColumnPicture(const classic::CalculationState& state, const std::string& path,
                        const PictureSize& size);

// The picture of --column of an evaluation asked for with its picture; false after saying why.
bool writeColumnPicture(const engine::Design& design, const engine::Evaluation& evaluation,
                        const std::string& path, const PictureSize& size);

}  // namespace crtbeam::service

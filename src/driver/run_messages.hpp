// Messages of the headless commands: how each is said on standard error, and those that explain
// a refusal from the calculation's own data.
#pragma once

#include <string>
#include <string_view>

#include "engine/classic/outcome.hpp"
#include "engine/classic/integration/trajectory_table.hpp"

namespace crtbeam::driver {

// Writes "crtbeam: message" and a line end to standard error, straight to the descriptor.
void say(const std::string& message);

// Why a calculation did not complete, for the messages of the outputs it did not write: "the
// lens position was rejected", "the calculation ended in its secondPass step with run-time
// error M6103", ...
std::string whyNotCompleted(const classic::Outcome& outcome);

// Why a lens position was rejected: the 0.9 % rule, the span of the first pass and the stored
// rows nearest to the typed position. table holds the first pass (rows 1 .. rowCount);
// typedText is the position as typed (a decimal number, so it is echoed as it stands).
std::string lensRejectedMessage(const integration::TrajectoryTable& table,
                                std::string_view typedText, float typedPosition);

}  // namespace crtbeam::driver

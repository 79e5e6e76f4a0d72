// Messages of the headless commands: how each is said on standard error, and those that explain
// a refusal from the calculation's own data.
#pragma once

#include <string>
#include <string_view>

#include "engine/classic/outcome.hpp"
#include "engine/model.hpp"

namespace crtbeam::service {

// Writes "crtbeam: message" and a line end to standard error, straight to the descriptor.
void say(const std::string& message);

// The end of a command whose allocation failed (std::bad_alloc came out of it): the terminal
// restored, the held output written and the message said, without allocating; status 4.
int endForLackOfMemory() noexcept;

// The model --model names; null after saying why there is none ("--model: the physical model
// is not available yet").
const engine::Model* modelOption(std::string_view name);

// Why a calculation did not complete, for the messages of the outputs it did not write: "the
// lens position was rejected", "the calculation ended in its secondPass step with run-time
// error M6103", ...
std::string whyNotCompleted(const classic::Outcome& outcome);

}  // namespace crtbeam::service

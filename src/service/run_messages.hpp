// Messages of the headless commands: how each is said on standard error, the model that --model
// names, and the end of a command that ran out of memory.
#pragma once

#include <string>
#include <string_view>

#include "engine/model.hpp"

namespace crtbeam::service {

// Writes "crtbeam: message" and a line end to standard error, straight to the descriptor.
void say(const std::string& message);

// The design warnings of an evaluation on standard error, one line each, in the words of the
// JSON summary's "message": "crtbeam: warning: ..." ("crtbeam: warning: classic: ..." with the
// model's name when two models are shown).
void sayWarnings(const engine::Model& model, const engine::Evaluation& evaluation,
                 bool withModelName = false);

// The end of a command whose allocation failed (std::bad_alloc came out of it): the terminal
// restored, the held output written and the message said, without allocating; status 4.
int endForLackOfMemory() noexcept;

// The model --model names; null after saying why there is none ("--model: the physical model
// is not available yet").
const engine::Model* modelOption(std::string_view name);

}  // namespace crtbeam::service

// The physical model behind the door (`--model physical`): the adapter of engine/physical/.
#pragma once

#include "engine/model.hpp"

namespace crtbeam::engine {

// The model, or null while it is not available yet.
const Model* physicalModel();

}  // namespace crtbeam::engine

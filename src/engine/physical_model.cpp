// The adapter of the physical model goes here: its tables of inputs and figures, its summary,
// and its evaluation over the library of engine/physical/ (docs/architecture.md, "Adding a
// model"). Until then the model is not available.
#include "engine/physical_model.hpp"

namespace crtbeam::engine {

const Model* physicalModel() { return nullptr; }

}  // namespace crtbeam::engine

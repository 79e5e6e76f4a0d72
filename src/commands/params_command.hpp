// `crtbeam params`: the inputs of a model from its table (name, symbol, unit, start value, the
// values the model accepts and those that make a column, meaning), the lens position and the
// figures, as a table or as JSON.
#pragma once

#include <string>

#include "engine/model.hpp"

namespace crtbeam::commands {

// argv[0] is the subcommand's name ("params"). Returns the exit status.
int paramsCommand(int argc, char** argv);

// The table that `crtbeam params` prints for a model.
std::string paramsTable(const engine::Model& model);

}  // namespace crtbeam::commands

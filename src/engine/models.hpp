// The models behind the door, by the names that --model and Python's model= take. A model is
// added by its adapter (engine/<name>_model.cpp, which gives the model's tables and its
// evaluation) and its entry in the table of engine/models.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/model.hpp"

namespace crtbeam::engine {

struct ModelEntry {
  std::string_view name;
  const Model* (*model)();  // null while the model is not available yet
};

// Every model the program knows, the default (classic) first.
std::span<const ModelEntry> modelEntries();
const Model& defaultModel();
// The model of a name, or the message of a usage error: an unknown name, or a model that is
// not available yet.
std::variant<const Model*, std::string> findModel(std::string_view name);
// "classic, physical"
std::string modelNames();

}  // namespace crtbeam::engine

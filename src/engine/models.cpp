/*
 * Keeps one table of names and model functions, from which lookup, listing and the texts of usage
 * errors are all drawn, so a new entry reaches each of them.
 */
#include "engine/models.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "engine/classic_model.hpp"
#include "engine/physical_model.hpp"
#include "platform/nearest_name.hpp"

namespace crtbeam::engine {

namespace {

// Turns the reference from classicModel() into the pointer that a table entry's function returns;
// it is never null.
const Model* classic() { return &classicModel(); }

constexpr std::array<ModelEntry, 2> kModels = {{
    {"classic", classic},
    {"physical", physicalModel},
}};

}  // namespace

std::span<const ModelEntry> modelEntries() { return kModels; }

const Model& defaultModel() { return classicModel(); }

std::variant<const Model*, std::string> findModel(std::string_view name) {
  for (const ModelEntry& entry : kModels) {
    if (entry.name != name) continue;
    // A listed model that returns null ends the search with its own message, without a suggested
    // name.
    if (const Model* model = entry.model()) return model;
    return "the " + std::string(name) + " model is not available yet";
  }
  std::vector<std::string_view> names;
  for (const ModelEntry& entry : kModels) names.push_back(entry.name);
  const std::string_view nearest = platform::nearestName(name, names);
  return "unknown model '" + std::string(name) + "' (" +
         (nearest.empty() ? "" : "did you mean " + std::string(nearest) + "? ") + "the models are " +
         modelNames() + ")";
}

std::string modelNames() {
  std::string names;
  for (const ModelEntry& entry : kModels) {
    if (!names.empty()) names += ", ";
    names += entry.name;
  }
  return names;
}

}  // namespace crtbeam::engine

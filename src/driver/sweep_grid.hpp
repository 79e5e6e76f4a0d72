// The grid of a sweep: one or two varied quantities (the lens position or input parameters),
// each over evenly or logarithmically spaced values or over the keys of the gun's table, read
// from --vary NAME=FROM:TO:COUNT; the points in grid order, the last axis varying fastest.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/classic/batch.hpp"
#include "engine/classic/physics/input_parameters.hpp"

namespace crtbeam::driver {

inline constexpr std::size_t kMaxSweepPoints = 10'000'000;

enum class Spacing { Linear, Logarithmic, TableKeys };

struct SweepAxis {
  std::string name;        // "lens" or the name of an input parameter
  std::string_view unit;   // "m", "V", ...; empty for Rk/Ra
  Spacing spacing = Spacing::Linear;
  std::vector<float> values;
  float physics::InputParameters::*field = nullptr;  // null for the lens
};

// The unit of a quantity that --vary or --set names ("lens" included), empty when it has none.
std::string_view quantityUnit(std::string_view name);

// Reads NAME=FROM:TO:COUNT, NAME=log:FROM:TO:COUNT or RkRa=FROM:TO[:COUNT]; an error message
// for anything else.
std::variant<SweepAxis, std::string> parseVary(std::string_view text);

struct SweepGrid {
  physics::InputParameters inputs;  // the start values with --set applied
  std::optional<float> lens;        // the lens position when it is not varied
  std::vector<SweepAxis> axes;      // one or two; the last varies fastest

  std::size_t pointCount() const;
  // The index of each axis's value at a point of the grid.
  std::vector<std::size_t> axisIndices(std::size_t point) const;
  classic::PointInputs point(std::size_t point) const;
};

// The grid of the --vary texts over the settings and the fixed lens position (empty when the
// lens is varied); an error message for a usage error: a bad --vary, an unknown or repeated
// name, a name both set and varied, no lens position or two, a grid of more than
// kMaxSweepPoints points, a fixed Rk/Ra that is no key of the gun's table.
std::variant<SweepGrid, std::string> makeSweepGrid(const std::vector<std::string>& vary,
                                                   const std::vector<std::string>& settings,
                                                   const std::optional<std::string>& lens);

}  // namespace crtbeam::driver

// The grid of a sweep over a model: one or two varied quantities (the lens position or inputs
// of the model's table), each over evenly or logarithmically spaced values or over the keys an
// input takes (the gun's table for Rk/Ra), read from --vary NAME=FROM:TO:COUNT; the points in
// grid order, the last axis varying fastest.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/model.hpp"
#include "engine/models.hpp"

namespace crtbeam::sweep {

inline constexpr std::size_t kMaxSweepPoints = 10'000'000;

// StoredRows: the lens positions where the model takes the lens exactly (the stored rows of
// the classic model's first pass) between two bounds.
enum class Spacing { Linear, Logarithmic, TableKeys, StoredRows };

// A varied quantity's values, each in the quantity's precision. Evenly spaced values are made
// from their ends when wanted, so that an axis of ten million values takes no memory.
struct SweepAxis {
  std::string name;        // "lens" or the name of an input
  std::string_view unit;   // "m", "V", ...; empty for Rk/Ra
  engine::Precision precision = engine::Precision::Double;
  Spacing spacing = Spacing::Linear;
  std::optional<std::size_t> input;  // its place in the model's input table; none for the lens
  double rowsFrom = 0, rowsTo = 0;   // StoredRows: the bounds (the values come with the grid)
  std::string rowsAsTyped;           // StoredRows of lens=FROM:TO: the text, for messages

  std::size_t count() const;
  double value(std::size_t index) const;
  std::vector<double> allValues() const;

  // Linear and Logarithmic: the ends, as typed in the precision and as decimal numbers, and
  // the count; TableKeys and StoredRows: the values themselves.
  struct Even {
    double from = 0, to = 0;            // in the quantity's precision
    double fromExact = 0, toExact = 0;  // in double (their logarithms when logarithmic)
    std::size_t count = 0;
  } even;
  std::vector<double> listed;
};

// The places between from and to where the model takes the lens of design (the stored rows of
// the classic model's first pass), in order from from: the values of lens=FROM:TO, as the
// Python module's lens_rows gives them; why there are none otherwise.
std::variant<std::vector<double>, std::string> lensRows(const engine::Design& design, double from,
                                                        double to);

// The unit of a quantity that --vary or --set names ("lens" included), empty when it has none.
std::string_view quantityUnit(const engine::Model& model, std::string_view name);

// Reads NAME=FROM:TO:COUNT, NAME=log:FROM:TO:COUNT, KEYED=FROM:TO[:COUNT] (an input with
// keys, RkRa), or lens=FROM:TO and lens=rows:FROM:TO: the places between the bounds where the
// model takes the lens (the stored rows of the classic model's first pass, found with the grid),
// so that no point falls where the lens has no place; lens=FROM:TO:COUNT keeps an even grid.
// An error message for anything else.
std::variant<SweepAxis, std::string> parseVary(std::string_view text,
                                               const engine::Model& model = engine::defaultModel());

struct SweepGrid {
  // What the grid was made of, as typed: --vary, --set (a design file's settings among them)
  // and --lens; makeSweepGrid of them makes the same grid again.
  struct Texts {
    std::vector<std::string> vary, settings;
    std::optional<std::string> lens;
  } texts;
  engine::Design base{engine::defaultModel()};  // the model's start values with --set applied
  std::optional<double> lens;   // the lens position when it is not varied
  std::vector<SweepAxis> axes;  // one or two; the last varies fastest

  const engine::Model& model() const { return base.model(); }
  std::size_t pointCount() const;
  // The index of each axis's value at a point of the grid.
  std::vector<std::size_t> axisIndices(std::size_t point) const;
  // The value of each axis at a point (values holds at least one per axis).
  void axisValues(std::size_t point, std::span<double> values) const;
  engine::Design point(std::size_t point) const;
};

// The grid of the --vary texts over the settings and the fixed lens position (empty when the
// lens is varied); an error message for a usage error: a bad --vary, an unknown or repeated
// name, a name both set and varied, two lens positions (a lens neither given nor varied stands at the
// model's default position), a grid of more than
// maxPoints points (counted before any first pass of lens=rows: is made for more than one
// value of the other varied quantity), a fixed input the model does not take (an Rk/Ra that is no key of the
// gun's table), lens=rows: where the model takes the lens anywhere, where no row lies in the
// range, or where the other varied quantity changes the rows.
std::variant<SweepGrid, std::string> makeSweepGrid(
    const std::vector<std::string>& vary, const std::vector<std::string>& settings,
    const std::optional<std::string>& lens, const engine::Model& model = engine::defaultModel(),
    std::size_t maxPoints = kMaxSweepPoints);

}  // namespace crtbeam::sweep

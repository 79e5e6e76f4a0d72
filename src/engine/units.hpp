// The units of the models' tables as designers type and read them: each SI unit with the
// units of its dimension (mm, kV, A/cm2, ...) as powers of ten of it, so that a typed "4 mm"
// reads as exactly the number "4e-3" would, and the one rule that picks the unit a value is
// shown in (µm and mm for lengths, kV from 10 kV, mrad, mA, mT). The command line's reader
// (service/input_settings) and every output that shows a value (the figures, optimize's
// report, the sweep's axes, the design page, the pictures' labels) use these tables alone.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace crtbeam::engine {

// A unit of a dimension: a value typed in it is value × 10^power in the SI unit.
struct Unit {
  std::string_view symbol;  // "mm"
  int power = 0;            // -3
};

// A unit a value is shown in, for values whose magnitude is below `below` (in the SI unit).
struct ShownStep {
  std::string_view symbol;
  int power = 0;
  double below = 0;  // the last step of a dimension takes every magnitude
};

struct Dimension {
  std::string_view si;    // "m", as the models' tables write it
  std::string_view name;  // "length"
  // every spelling typed, the first `named` of them named in messages; ASCII "u" and both
  // micro signs (U+00B5, U+03BC) are µ
  std::span<const Unit> units;
  std::size_t named = 0;
  std::span<const ShownStep> shown;  // by magnitude, smallest first
  std::string_view zero;             // the symbol 0 is shown in
};

// The dimension of a table's unit ("m", "V", "A/m2", "K", "A", "T", "rad", "1/m"); null for a
// quantity without one ("", "-") or a unit no designer types ("m rad").
const Dimension* dimensionOf(std::string_view siUnit);

// The unit a designer typed, with the dimension it belongs to; none for a text that is no unit.
struct TypedUnit {
  const Dimension* dimension = nullptr;
  Unit unit;
};
std::optional<TypedUnit> findUnit(std::string_view typed);

// "m, mm, µm": the units of a dimension that messages name.
std::string namedUnits(const Dimension& dimension);

// The unit a value of that magnitude is shown in (a value in it is value × 10^power in the SI
// unit); the SI unit itself for a unit without a dimension.
struct ShownUnit {
  std::string symbol;
  int power = 0;
  double of(double siValue) const;  // the SI value in this unit
};
ShownUnit shownUnit(std::string_view siUnit, double magnitude);

// A value with its unit as a designer reads it, to six significant digits ("402.252 µm",
// "40 kV", "28.1647 mA"); "none" for a value that is not finite.
std::string designerText(double value, std::string_view siUnit);

}  // namespace crtbeam::engine

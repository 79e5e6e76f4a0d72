/*
 * Static tables tie each SI unit to the spellings accepted for it and to the steps it is displayed
 * in, and every function here is a lookup over them. Typed text goes through findUnit to a power
 * of ten. A value to display goes through designerText, which has shownUnit choose a step by
 * magnitude, scales with ShownUnit::of and rounds last. Nothing is modified at run time, so the
 * pointers and views handed out stay valid.
 */
#include "engine/units.hpp"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace crtbeam::engine {

namespace {

// Order matters: the leading entries are the ones namedUnits lists, so a new spelling belongs
// after them.
constexpr Unit kLengthUnits[] = {{"m", 0},       {"mm", -3},      {"\u00b5m", -6},
                                 {"cm", -2},     {"\u03bcm", -6}, {"um", -6},
                                 {"nm", -9}};
// Steps are tried in order and the bound is exclusive: 0.0005 m gives 500 µm, while 0.001 m
// already gives 1 mm. The closing 0 matches no magnitude; shownUnit falls back to that step.
constexpr ShownStep kLengthShown[] = {{"\u00b5m", -6, 1e-3}, {"mm", -3, 1}, {"m", 0, 0}};

constexpr Unit kVoltageUnits[] = {{"V", 0}, {"kV", 3}, {"mV", -3}, {"MV", 6}};
constexpr ShownStep kVoltageShown[] = {{"V", 0, 1e4}, {"kV", 3, 0}};

// The area counts in the power: 1 mA/mm2 is 1e-3 A over 1e-6 m2, hence 3.
constexpr Unit kCurrentDensityUnits[] = {
    {"A/m2", 0},       {"A/cm2", 4},      {"A/mm2", 6},       {"A/m^2", 0},
    {"A/m\u00b2", 0},  {"A/cm^2", 4},     {"A/cm\u00b2", 4},  {"A/mm^2", 6},
    {"A/mm\u00b2", 6}, {"mA/mm2", 3},     {"mA/mm^2", 3},     {"mA/mm\u00b2", 3}};
constexpr ShownStep kCurrentDensityShown[] = {{"A/m2", 0, 0}};

constexpr Unit kTemperatureUnits[] = {{"K", 0}};
constexpr ShownStep kTemperatureShown[] = {{"K", 0, 0}};

constexpr Unit kCurrentUnits[] = {{"A", 0},        {"mA", -3}, {"\u00b5A", -6}, {"kA", 3},
                                  {"\u03bcA", -6}, {"uA", -6}};
constexpr ShownStep kCurrentShown[] = {{"mA", -3, 1}, {"A", 0, 0}};

constexpr Unit kInductionUnits[] = {{"T", 0},        {"mT", -3},      {"\u00b5T", -6},
                                    {"G", -4},       {"\u03bcT", -6}, {"uT", -6}};
constexpr ShownStep kInductionShown[] = {{"mT", -3, 1}, {"T", 0, 0}};

constexpr Unit kAngleUnits[] = {{"rad", 0},        {"mrad", -3}, {"\u00b5rad", -6},
                                {"\u03bcrad", -6}, {"urad", -6}};
constexpr ShownStep kAngleShown[] = {{"mrad", -3, 1}, {"rad", 0, 0}};

constexpr Unit kInverseLengthUnits[] = {{"1/m", 0}, {"1/mm", 3}, {"1/cm", 2}};
constexpr ShownStep kInverseLengthShown[] = {{"1/m", 0, 0}};

// The number is how many leading units messages name; the last string must equal a symbol among
// the shown steps, or zero takes the last step.
constexpr Dimension kDimensions[] = {
    {"m", "length", kLengthUnits, 3, kLengthShown, "mm"},
    {"V", "voltage", kVoltageUnits, 2, kVoltageShown, "V"},
    {"A/m2", "current density", kCurrentDensityUnits, 2, kCurrentDensityShown, "A/m2"},
    {"K", "temperature", kTemperatureUnits, 1, kTemperatureShown, "K"},
    {"A", "current", kCurrentUnits, 2, kCurrentShown, "A"},
    {"T", "magnetic induction", kInductionUnits, 2, kInductionShown, "mT"},
    {"rad", "angle", kAngleUnits, 2, kAngleShown, "mrad"},
    {"1/m", "inverse length", kInverseLengthUnits, 1, kInverseLengthShown, "1/m"},
};

std::string significant(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", value == 0 ? 0.0 : value);  // no "-0"
  return text;
}

}  // namespace

const Dimension* dimensionOf(std::string_view siUnit) {
  for (const Dimension& dimension : kDimensions) {
    if (dimension.si == siUnit) return &dimension;
  }
  return nullptr;
}

std::optional<TypedUnit> findUnit(std::string_view typed) {
  for (const Dimension& dimension : kDimensions) {
    for (const Unit& unit : dimension.units) {
      // The match is exact and case-sensitive, which keeps mV (-3) apart from MV (6). No symbol
      // occurs in two dimensions, so the first match is the only one.
      if (unit.symbol == typed) return TypedUnit{&dimension, unit};
    }
  }
  return std::nullopt;
}

std::string namedUnits(const Dimension& dimension) {
  std::string names;
  for (std::size_t k = 0; k < dimension.named && k < dimension.units.size(); ++k) {
    names += (k == 0 ? "" : ", ") + std::string(dimension.units[k].symbol);
  }
  return names;
}

ShownUnit shownUnit(std::string_view siUnit, double magnitude) {
  const Dimension* dimension = dimensionOf(siUnit);
  // Power 0 makes of() leave the value unscaled.
  if (!dimension) return {std::string(siUnit), 0};
  // The sign is dropped so that -0.0005 m gets the same unit as 0.0005 m.
  const double size = std::fabs(magnitude);
  const ShownStep* chosen = &dimension->shown.back();
  // Zero would otherwise pass the first bound and read in µm; it reads in mm instead.
  if (size == 0 || !std::isfinite(size)) {
    for (const ShownStep& step : dimension->shown) {
      if (step.symbol == dimension->zero) chosen = &step;
    }
  } else {
    for (const ShownStep& step : dimension->shown) {
      if (size < step.below) {
        chosen = &step;
        break;
      }
    }
  }
  return {std::string(chosen->symbol), chosen->power};
}

double ShownUnit::of(double value) const {
  // powers of ten are exact as doubles up to 1e22; 1e-3 is not, so a negative power divides
  return power <= 0 ? value * std::pow(10.0, -power) : value / std::pow(10.0, power);
}

std::string designerText(double value, std::string_view siUnit) {
  if (!std::isfinite(value)) return "none";
  const ShownUnit shown = shownUnit(siUnit, value);
  const double scaled = shown.of(value);
  // A quantity without a unit gets the bare number, with no trailing space or dash.
  if (shown.symbol.empty() || shown.symbol == "-") return significant(scaled);
  return significant(scaled) + " " + shown.symbol;
}

}  // namespace crtbeam::engine

// The twelve input values of the electron-optical column, in the order of the input form,
// with the start values that the form shows when the program starts, and their table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace crtbeam::formulas {

struct InputParameters {
  float j = 7000.0f;        // current density at the cathode, A/m2
  float R0 = 0.0011f;       // radius of the emitting area of the cathode, m
  float Ua = 1100.0f;       // anode potential, V
  float RkRa = 2.8f;        // Pierce-gun parameter Rk/Ra
  float TK = 1050.0f;       // cathode temperature, K
  float Z0 = 0.045f;        // distance to the centre of the immersion lens, m
  float Rc = 0.016f;        // radius of the lens cylinders, m
  float S = 0.004f;         // gap between the cylinders, m
  float U2 = 40000.0f;      // potential of the second cylinder, V
  float Rx = 0.011f;        // beam radius in the symmetry plane of the magnetic lens, m
  float Lscreen = 0.210f;   // distance from the symmetry plane of the magnetic lens to the screen, m
  float Rm = 0.065f;        // mean radius of the magnetic coil, m
};

// The table of the inputs: each with its name (as --set, Python and the JSON summary take it),
// the field it fills, its symbol, unit and meaning, in form order, and whether a column needs
// it above 0 (the calculation takes any value and computes what it can: a gap of 0 divides by
// zero, a negative one gives the results of the positive gap).
struct InputParameterInfo {
  std::string_view name;
  float InputParameters::*field;
  std::string_view symbol;
  std::string_view unit;  // empty when it has none
  std::string_view meaning;
  bool positive = true;
};

inline constexpr std::array<InputParameterInfo, 12> kInputParameters = {{
    {"j", &InputParameters::j, "j", "A/m2", "current density at the cathode"},
    {"R0", &InputParameters::R0, "R0", "m", "radius of the emitting area of the cathode"},
    {"Ua", &InputParameters::Ua, "Ua", "V", "anode potential"},
    {"RkRa", &InputParameters::RkRa, "Rk/Ra", "", "Pierce-gun parameter Rk/Ra", false},
    {"TK", &InputParameters::TK, "TK", "K", "cathode temperature"},
    {"Z0", &InputParameters::Z0, "Z0", "m", "distance to the centre of the immersion lens"},
    {"Rc", &InputParameters::Rc, "Rc", "m", "radius of the lens cylinders"},
    {"S", &InputParameters::S, "S", "m", "gap between the cylinders"},
    {"U2", &InputParameters::U2, "U2", "V", "potential of the second cylinder"},
    {"Rx", &InputParameters::Rx, "Rx", "m", "beam radius in the symmetry plane of the magnetic lens"},
    {"Lscreen", &InputParameters::Lscreen, "Zs-Zx", "m",
     "distance from the symmetry plane of the magnetic lens to the screen"},
    {"Rm", &InputParameters::Rm, "Rm", "m", "mean radius of the magnetic coil"},
}};

struct InputParameterName {
  std::string_view name;
  float InputParameters::*field;
};

// The parameters by name, in form order (the names and fields of the table).
inline constexpr std::array<InputParameterName, 12> kInputParameterNames = [] {
  std::array<InputParameterName, 12> names{};
  for (std::size_t k = 0; k < names.size(); ++k) {
    names[k] = {kInputParameters[k].name, kInputParameters[k].field};
  }
  return names;
}();

}  // namespace crtbeam::formulas

// The twelve input values of the electron-optical column, in the order of the input form,
// with the start values that the form shows when the program starts.
#pragma once

#include <array>
#include <string_view>

namespace crtbeam::physics {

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

struct InputParameterName {
  std::string_view name;
  float InputParameters::*field;
};

// The parameters by name, in form order.
inline constexpr std::array<InputParameterName, 12> kInputParameterNames = {{
    {"j", &InputParameters::j},
    {"R0", &InputParameters::R0},
    {"Ua", &InputParameters::Ua},
    {"RkRa", &InputParameters::RkRa},
    {"TK", &InputParameters::TK},
    {"Z0", &InputParameters::Z0},
    {"Rc", &InputParameters::Rc},
    {"S", &InputParameters::S},
    {"U2", &InputParameters::U2},
    {"Rx", &InputParameters::Rx},
    {"Lscreen", &InputParameters::Lscreen},
    {"Rm", &InputParameters::Rm},
}};

}  // namespace crtbeam::physics

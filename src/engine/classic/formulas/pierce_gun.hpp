// The spherical Pierce gun: beam current, cone half-angle and the start of the beam behind
// the anode aperture, from the space-charge law of the spherical diode; also the first
// estimates of the convergence angle and the ampere-turns from the input data alone.
#pragma once

#include <array>
#include <cstdint>

#include "engine/classic/formulas/beam_envelope.hpp"
#include "engine/classic/formulas/immersion_lens.hpp"
#include "engine/classic/formulas/input_parameters.hpp"
#include "platform/math_errors.hpp"

namespace crtbeam::formulas {

// One row of the spherical diode with the cathode outside the anode: the key Rk/Ra, (-alpha)^2
// and its derivative with respect to Rk/Ra.
struct LangmuirRow {
  float RkRa;
  float alpha2;
  float dAlpha2;
};

// Row 1 holds 0.096, larger than row 2; there is no row for 2.1.
inline constexpr std::array<LangmuirRow, 22> LangmuirTable = {{
    {1.1f, 0.096f, 0.189f},  {1.2f, 0.037f, 0.36f},   {1.3f, 0.0809f, 0.515f},
    {1.4f, 0.1336f, 0.656f}, {1.5f, 0.2118f, 0.786f}, {1.6f, 0.2968f, 0.911f},
    {1.7f, 0.394f, 1.025f},  {1.8f, 0.502f, 1.14f},   {1.9f, 0.621f, 1.24f},
    {2.0f, 0.75f, 1.34f},    {2.2f, 1.036f, 1.53f},   {2.3f, 1.193f, 1.61f},
    {2.4f, 1.358f, 1.69f},   {2.5f, 1.531f, 1.78f},   {2.6f, 1.712f, 1.86f},
    {2.7f, 1.901f, 1.92f},   {2.8f, 2.098f, 2.0f},    {2.9f, 2.302f, 2.07f},
    {3.0f, 2.512f, 2.14f},   {4.0f, 4.968f, 2.75f},   {5.0f, 7.976f, 3.23f},
    {6.0f, 11.46f, 3.69f},
}};

// The row (1 to 22) whose key equals RkRa exactly as single-precision values, or 0.
std::int32_t findLangmuirRow(float RkRa);

struct GunResults {
  std::int32_t gunRow = 0;  // selected row of LangmuirTable
  float I = 0;              // beam current, A
  float theta = 0;          // half-angle of the cone between cathode and anode, rad
  float Y0 = 0;             // beam radius at the anode, m
  float DY0 = 0;            // beam slope there, never positive
  float beta0 = 0;          // convergence angle on the screen from the input data, rad
  float NI0 = 0;            // ampere-turns of the coil from the input data, A
};

// What the gun step hands to the first integration pass.
struct GunStart {
  float& lowerBound;
  float& upperBound;
  BeamState& beam;
  ImmersionLens& lens;
  EnvelopeCoefficients& envelope;
};

// Runs the gun step. Returns false, computing nothing, when RkRa is none of the table's keys.
// A mathematical error is recorded into status (the values computed after it mean nothing).
bool computeGun(const InputParameters& inputs, GunResults& gun, GunStart start,
                platform::MathStatus& status);

}  // namespace crtbeam::formulas

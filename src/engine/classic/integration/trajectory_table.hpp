// The stored points of the beam trajectory: five columns of 700 rows, numbered from 1 as in
// the listings. Index 0 is unused; index 701 is a row after the last that is never written
// and stays zero, so that a look at the row after the last stored one always reads zeros.
#pragma once

#include <array>
#include <cstdint>

namespace crtbeam::integration {

struct TrajectoryTable {
  static constexpr std::int32_t kCapacity = 700;
  using Column = std::array<float, kCapacity + 2>;

  Column Z{};     // axial position, m
  Column R{};     // beam radius, m
  Column dRdZ{};  // beam slope
  Column U{};     // axial potential recorded with the point, V
  Column D2U{};   // second derivative of the potential recorded with the point, V/m2
  // The halving count that the integrator handed over with the point (that of its last
  // accepted step); kept for the trajectory data of the programs.
  std::array<std::int8_t, kCapacity + 2> halvings{};
  std::int32_t rowCount = 0;     // number of the last stored row
  std::int32_t lastPercent = 0;  // progress percentage of the last progress mark
  float minRadius = 0.0f;        // smallest radius of the second pass behind its widest point
  float maxRadius = 0.0f;        // widest radius seen by the focus watch; never reset
  bool overflowed = false;       // a pass had more points than the table holds and was stopped
};

}  // namespace crtbeam::integration

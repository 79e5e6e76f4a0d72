// What a column picture draws of an evaluation, made by the model's adapter when the request asks
// for it (Request::picture): the classic model's two passes with the axial potential of its
// immersion lens, or the physical model's one beam with the fields along it. graphics/ draws
// each; a model whose column is not drawn gives none.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace crtbeam::engine {

// A design warning where it stands on the beam's edge, labelled in a few words.
struct PictureMark {
  std::string label;   // "beam at the cylinder wall"
  std::int32_t pass;   // the classic model's pass (1 or 2); 0 where none
  double Z, R;         // m
};

// A completed calculation of the classic model: its inputs and results as it stores them.
struct ClassicColumnPicture {
  float j = 0, R0 = 0, Ua = 0, RkRa = 0, TK = 0, Z0 = 0, Rc = 0, S = 0, U2 = 0, Rx = 0,
        Lscreen = 0, Rm = 0;
  float lensZ = 0;             // the lens row's Z, m
  float secondPassStartZ = 0;  // m
  float screenZ = 0, minRadius = 0, NI = 0, beta = 0, Rk = 0;
  // The envelope: the first pass from the cathode to the lens row, then the second pass.
  std::vector<float> Z, R;
  std::vector<std::uint8_t> pass;  // 1 or 2, by row
  // The axial potential sampled along the column, for the lower panel (V against m).
  std::vector<float> potentialZ, potentialU;
  std::vector<PictureMark> warnings;
};

// A design of the physical column: its inputs and figures in SI units (NaN where a figure does
// not apply), the envelope from the anode plane to the screen with U and B along it.
struct PhysicalColumnPicture {
  double R0 = 0, Ua = 0, Z0 = 0, Rc = 0, S = 0, U2 = 0, Rm = 0, Lc = 0, Tc = 0, halfWidth = 0;
  int coil = 0;  // 0 a loop, 1 a solenoid, 2 a shrouded lens
  double lens = 0, screenZ = 0;
  double NI = 0, Rk = 0, Ra = 0, current = 0, lensRadius = 0;
  double spot = 0, spotEnvelope = 0, spotSpherical = 0, spotChromatic = 0, spotPlaneZ = 0;
  bool spotAtImage = false;
  std::vector<double> Z, R, U, B;
  std::vector<PictureMark> warnings;  // pass 0
  // The traced beam, where rays were traced (rays 0: none): a fan of its rays (|r| of each at
  // the planes fanZ, NaN past its end) and the current density J(r) on the screen, profile[b]
  // in the b-th of equal annuli out to profileOuter.
  int rays = 0;
  std::vector<double> fanZ;               // m
  std::vector<std::vector<double>> fanR;  // m
  double profileOuter = 0;                // m
  std::vector<double> profile;            // A/m^2
  double spot90 = 0, spotRms = 0, transmission = 0;
};

struct ColumnPicture {
  std::variant<ClassicColumnPicture, PhysicalColumnPicture> drawing;
};

}  // namespace crtbeam::engine

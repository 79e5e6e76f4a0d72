// What the program hands to the plot module (the PLplot code, loaded only when a picture is
// wanted): plain records of numbers, pointers and counts, so that no object of the C++ library
// crosses between the program and the module. Both sides are built from this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crtbeam::graphics::plot_module {

// Raised whenever a record below changes its layout.
inline constexpr std::uint32_t kInterfaceVersion = 4;

enum class PictureFormat : std::uint8_t { Png, Svg, Pdf };

struct PictureTarget {
  const char* path;        // the file the module writes (a temporary file of the program's)
  PictureFormat format;
  std::int32_t width;      // pixels for PNG; the vector formats keep the same proportions
  std::int32_t height;
};

struct SweepAxisView {
  const char* name;
  const char* unit;        // may be empty
  const double* cellValues;  // the first and the last grid value of each cell along the axis
  std::size_t count;         // the grid's values along the axis
  bool logarithmic;
};

// The kinds of point of a sweep, as the picture tells them apart (SweepPointState).
inline constexpr std::size_t kSweepStates = 5;

// The points of one cell of a sweep's picture: a point of the grid, or where the grid has more
// points than the picture has room for, the points that fall on one column (a one-parameter
// sweep) or one pixel (a map) of it.
struct SweepCell {
  // The least and the largest of each figure over the cell's points that have one (NaN when
  // none has), in m and A.
  float radiusLow, radiusHigh, NILow, NIHigh;
  std::uint32_t counts[kSweepStates];  // the cell's points of each kind
};

struct SweepView {
  const SweepAxisView* axes;
  std::size_t axisCount;   // 1 or 2; the last axis varies fastest
  // Along axis a, cell c holds the grid values of indices cellStarts[a][c] up to (not
  // including) cellStarts[a][c + 1]; cellCounts[a] cells, each of at least one value.
  const std::size_t* cellStarts[2];
  std::size_t cellCounts[2];
  const SweepCell* cells;  // in grid order of the cells, the last axis fastest
  std::size_t pointCount;
  const char* title;
  // What the key calls each kind of point (the model's words), by SweepPointState.
  const char* stateLabels[kSweepStates];
};

struct ColumnWarningView {
  const char* label;       // a short name on the picture, e.g. "beam at electrode"
  std::int32_t pass;       // 1 or 2
  float Z;                 // m
  float R;                 // the beam radius there, m (where the mark stands)
};

// One completed calculation of the column.
struct ColumnView {
  // The inputs (SI units).
  float j, R0, Ua, RkRa, TK, Z0, Rc, S, U2, Rx, Lscreen, Rm;
  // The results.
  float lensZ;             // the lens row's Z, m
  float secondPassStartZ;  // where the second pass starts, m
  float screenZ, minRadius, NI, beta, Rk;
  // The envelope: the first pass up to the lens row, then the second pass (pass 1 or 2 each).
  const float* Z;
  const float* R;
  const std::uint8_t* pass;
  std::size_t rowCount;
  // The axial potential sampled along the column, for the lower panel.
  const float* potentialZ;
  const float* potentialU;
  std::size_t potentialCount;
  const ColumnWarningView* warnings;
  std::size_t warningCount;
};

// One evaluated design of the physical column: one continuous beam from the anode plane to
// the screen through the fields of the immersion lens and the coil, and its spot budget.
struct PhysicalColumnView {
  // The inputs (SI units); coil 0 a loop, 1 a solenoid, 2 a shrouded lens.
  double R0, Ua, Z0, Rc, S, U2, Rm, Lc, Tc, halfWidth;
  std::int32_t coil;
  double lens;      // Z of the coil's centre, m
  double screenZ;   // m
  // The figures (NaN where none).
  double NI, Rk, Ra, current, lensRadius;
  double spot, spotEnvelope, spotSpherical, spotChromatic, spotPlaneZ;
  bool spotAtImage;
  // The envelope and the fields along it.
  const double* Z;  // m
  const double* R;  // m
  const double* U;  // V
  const double* B;  // T
  std::size_t rowCount;
  const ColumnWarningView* warnings;  // pass 0
  std::size_t warningCount;
  // The traced beam, where it was traced (rays 0: none): a fan of its rays, |r| of ray k at
  // plane i in fanR[k * fanPlanes + i] (m, NaN past its end), the current density on the
  // screen in profileBins annuli of equal width out to profileOuter (A/m^2), and its figures.
  std::int32_t rays;
  const double* fanZ;  // m
  std::size_t fanPlanes;
  const double* fanR;
  std::size_t fanRays;
  const double* profile;
  std::size_t profileBins;
  double profileOuter;  // m
  double spot90, spotRms, transmission;
};

struct Functions {
  std::uint32_t interfaceVersion;
  // Each returns true when the file was written; otherwise false with a reason in error
  // (a text of at most errorSize - 1 bytes, ended by a zero byte).
  bool (*writeSweepPlot)(const SweepView& sweep, const PictureTarget& target, char* error,
                         std::size_t errorSize);
  bool (*writeColumnPicture)(const ColumnView& column, const PictureTarget& target,
                             char* error, std::size_t errorSize);
  bool (*writePhysicalColumnPicture)(const PhysicalColumnView& column,
                                     const PictureTarget& target, char* error,
                                     std::size_t errorSize);
};

}  // namespace crtbeam::graphics::plot_module

// The module's one exported symbol.
extern "C" const crtbeam::graphics::plot_module::Functions* crtbeam_plot_module_functions();
inline constexpr const char* kPlotModuleEntryName = "crtbeam_plot_module_functions";

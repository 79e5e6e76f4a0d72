// TEMPORARY, to be removed when the sweep plot lands on main: the interface of
// graphics/sweep_plot.hpp, with a stand-in that draws nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crtbeam::graphics {

struct SweepPlotAxis {
  std::string name, unit;
  std::vector<double> values;
  bool logarithmic = false;
};

enum class SweepPointState : std::uint8_t { Ok, NotConverged, Failed };

struct SweepPlotData {
  std::vector<SweepPlotAxis> axes;
  std::vector<float> minRadius, NI;
  std::vector<SweepPointState> states;
  std::string title;
};

inline bool writeSweepPlot(const SweepPlotData&, const std::string&, std::string& error) {
  error = "the sweep plot is not built yet";
  return false;
}

}  // namespace crtbeam::graphics

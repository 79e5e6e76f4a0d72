// The drawings of the plot module, each on a PLplot stream of its own.
#pragma once

#include <string>

#include "graphics/plot_module_interface.hpp"

namespace crtbeam::graphics::plot_module {

bool drawSweep(const SweepView& sweep, const PictureTarget& target, std::string& error);
bool drawColumn(const ColumnView& column, const PictureTarget& target, std::string& error);
bool drawPhysicalColumn(const PhysicalColumnView& column, const PictureTarget& target,
                        std::string& error);

}  // namespace crtbeam::graphics::plot_module

#include "graphics/plot_module/drawings.hpp"

namespace crtbeam::graphics::plot_module {

bool drawColumn(const ColumnView&, const PictureTarget&, std::string& error) {
  error = "not yet";
  return false;
}

}  // namespace crtbeam::graphics::plot_module

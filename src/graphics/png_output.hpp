// The graphics screen saved as a PNG image: all 640x480 pixels, each palette index as its
// standard VGA colour (a 16-entry palette image), written as a whole file: a failure leaves
// what was at the path untouched.
#pragma once

#include <string>

namespace crtbeam::graphics {

class GraphicsScreen;

struct PngWriteResult {
  bool written = false;
  std::string error;  // why the file could not be written ("cannot write PATH: reason")
};

PngWriteResult writePng(const GraphicsScreen& screen, const std::string& path);

}  // namespace crtbeam::graphics

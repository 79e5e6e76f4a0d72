/*
 * Saves the graphics screen as a colour-mapped PNG through libpng's simplified API, with the VGA
 * palette as the map and the pixels as indices into it.
 */
#include "platform/png_output.hpp"

#include <png.h>

#include <cstring>

#include "platform/graphics_screen.hpp"

namespace crtbeam::platform {

PngWriteResult writePng(const GraphicsScreen& screen, const std::string& path) {
  png_image image;
  // libpng expects the structure zeroed, its opaque pointer above all, before the fields are set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = GraphicsScreen::kWidth;
  image.height = GraphicsScreen::kHeight;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = kVgaPalette.size();

  png_byte colourMap[kVgaPalette.size() * 3];
  for (std::size_t i = 0; i < kVgaPalette.size(); ++i) {
    // PNG_FORMAT_RGB_COLORMAP takes three bytes per entry in the order red, green, blue.
    colourMap[3 * i] = kVgaPalette[i].red;
    colourMap[3 * i + 1] = kVgaPalette[i].green;
    colourMap[3 * i + 2] = kVgaPalette[i].blue;
  }
  const int written = png_image_write_to_file(&image, path.c_str(), 0, screen.pixels().data(),
                                              GraphicsScreen::kWidth, colourMap);
  PngWriteResult result;
  result.written = written != 0;
  if (!result.written) result.error = image.message;
  png_image_free(&image);
  return result;
}

}  // namespace crtbeam::platform

#include "graphics/png_output.hpp"

#include <png.h>

#include <cstring>
#include <vector>

#include "files/whole_file.hpp"
#include "graphics/graphics_screen.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::graphics {

PngWriteResult writePng(const GraphicsScreen& screen, const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = GraphicsScreen::kWidth;
  image.height = GraphicsScreen::kHeight;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = kVgaPalette.size();

  png_byte colourMap[kVgaPalette.size() * 3];
  for (std::size_t i = 0; i < kVgaPalette.size(); ++i) {
    colourMap[3 * i] = kVgaPalette[i].red;
    colourMap[3 * i + 1] = kVgaPalette[i].green;
    colourMap[3 * i + 2] = kVgaPalette[i].blue;
  }
  // The image is made in memory and written as a whole file: a failure leaves what was at
  // the path untouched (libpng's own file writer removes the file when it fails).
  PngWriteResult result;
  // Encoded once, into a buffer of libpng's bound on the size of the PNG (a first call to
  // learn the exact size would compress the image twice).
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<unsigned char> encoded(size);
  if (png_image_write_to_memory(&image, encoded.data(), &size, 0, screen.pixels().data(),
                                GraphicsScreen::kWidth, colourMap) == 0) {
    encoded.clear();
  }
  if (encoded.empty()) {
    result.error = "cannot write " + platform::escapeControlCharacters(path) + ": " + image.message;
  } else {
    result.written = files::writeWholeFile(
        path, std::string_view(reinterpret_cast<const char*>(encoded.data()), size), result.error);
  }
  png_image_free(&image);
  return result;
}

}  // namespace crtbeam::graphics

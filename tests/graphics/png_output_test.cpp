/*
 * Draws lines on a graphics screen, writes it as a PNG and reads the file back with libpng to
 * compare size and colours. The reader also notes whether the file held a palette, which the
 * pixels no longer tell once converted to RGB. A second test writes into a folder that does not
 * exist and expects a reason with the failure.
 */
#include "graphics/png_output.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "../support/temporary_folder.hpp"
#include "graphics/graphics_screen.hpp"

namespace crtbeam::graphics {
namespace {

struct ReadImage {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool colourMapped = false;
  std::vector<png_byte> rgb;
  Rgb at(int x, int y) const {
    // Rows follow one another without padding, three bytes a pixel: (64, 384) at width 640 is
    // pixel 245824, byte 737472. The caller keeps x and y inside the image.
    const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

ReadImage readPng(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ReadImage result;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return result;
  // Must come before the next line, which replaces the file's own format with the requested one.
  result.colourMapped = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  image.format = PNG_FORMAT_RGB;
  result.rgb.resize(PNG_IMAGE_SIZE(image));
  // Width and height are still 0 here, so a caller that checks the size stops before at() is used.
  if (png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr) == 0) return result;
  result.width = image.width;
  result.height = image.height;
  return result;
}

TEST(PngOutput, RoundTripKeepsSizeAndVgaColoursOfThePixels) {
  GraphicsScreen screen;
  screen.setVideoMode(VideoMode::MaximumResolution);
  screen.setColour(7);
  screen.moveTo(64, 384);
  screen.lineTo(511, 384);
  screen.setColour(2);
  screen.moveTo(0, 0);
  screen.lineTo(0, 0);
  screen.setColour(14);
  screen.moveTo(639, 479);
  screen.lineTo(639, 479);

  testing::TemporaryFolder folder;
  const std::string path = (folder.path() / "plot.png").string();
  const PngWriteResult written = writePng(screen, path);
  ASSERT_TRUE(written.written) << written.error;

  const ReadImage image = readPng(path);
  ASSERT_EQ(image.width, 640u);
  ASSERT_EQ(image.height, 480u);
  EXPECT_TRUE(image.colourMapped);
  EXPECT_EQ(image.at(0, 0), (Rgb{0, 170, 0}));
  EXPECT_EQ(image.at(64, 384), (Rgb{170, 170, 170}));
  EXPECT_EQ(image.at(511, 384), (Rgb{170, 170, 170}));
  // One pixel past the end point: the line includes 511 and stops there.
  EXPECT_EQ(image.at(512, 384), (Rgb{0, 0, 0}));
  EXPECT_EQ(image.at(639, 479), (Rgb{255, 255, 85}));
}

TEST(PngOutput, AnUnwritablePathIsReportedWithItsReason) {
  GraphicsScreen screen;
  testing::TemporaryFolder folder;
  const PngWriteResult written = writePng(screen, (folder.path() / "no-such-folder" / "plot.png").string());
  EXPECT_FALSE(written.written);
  EXPECT_FALSE(written.error.empty());
}

}  // namespace
}  // namespace crtbeam::graphics

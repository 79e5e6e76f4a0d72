// What the picture tests share: reading a PNG back, the signature of each format, the built
// plot module, and a copy of each picture for a person to look at
// (CRTBEAM_TEST_PICTURE_FOLDER names a folder to copy them into).
#pragma once

#include <png.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/program_run.hpp"
#include "../support/temporary_folder.hpp"

namespace crtbeam::testing {

inline std::filesystem::path builtPlotModuleFolder() {
  return (programFolder() / "../lib/crtbeam").lexically_normal();
}

struct RgbImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  bool has(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      if (rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b) return true;
    }
    return false;
  }
};

inline RgbImage readRgbPng(const std::filesystem::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  RgbImage result;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return result;
  image.format = PNG_FORMAT_RGB;
  result.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr) == 0) return {};
  result.width = image.width;
  result.height = image.height;
  return result;
}

// The file starts as its format requires and ends complete.
inline bool validPicture(const std::filesystem::path& path) {
  const std::string text = readFile(path);
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".png") {
    return text.rfind("\x89PNG\r\n\x1a\n", 0) == 0 && text.find("IEND") != std::string::npos;
  }
  if (extension == ".pdf") {
    return text.rfind("%PDF-", 0) == 0 && text.find("%%EOF") != std::string::npos;
  }
  if (extension == ".svg") {
    return text.find("<svg") != std::string::npos && text.find("</svg>") != std::string::npos;
  }
  return false;
}

inline void keepForLooking(const std::filesystem::path& path, const std::string& name) {
  if (const char* folder = std::getenv("CRTBEAM_TEST_PICTURE_FOLDER")) {
    std::error_code ignored;
    std::filesystem::copy_file(path, std::filesystem::path(folder) / name,
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
}

}  // namespace crtbeam::testing

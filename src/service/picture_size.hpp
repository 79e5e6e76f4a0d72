// The size of a picture as a command line or a request gives it.
#pragma once

#include <optional>
#include <string>

namespace crtbeam::service {

// "WxH" (or "WXH", "W×H") with each side from 100 to 10000 pixels; nullopt otherwise.
struct PictureSize {
  int width;
  int height;
};
std::optional<PictureSize> parsePictureSize(const std::string& text);

}  // namespace crtbeam::service

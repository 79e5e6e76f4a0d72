/*
 * Parses a picture size typed as two whole numbers with a separator, and gives nullopt for text
 * that does not fit in full or lies out of range.
 */
#include "service/picture_size.hpp"

#include <charconv>
#include <string_view>

namespace crtbeam::service {

std::optional<PictureSize> parsePictureSize(const std::string& text) {
  // The sides are parted by x, X or the multiplication sign ×.
  constexpr std::string_view kTimes = "\u00d7";
  std::size_t separator = text.find_first_of("xX");
  std::size_t separatorLength = 1;
  // npos is the largest value, so × wins when there is no x or when it stands earlier.
  if (const auto times = text.find(kTimes); times < separator) {
    separator = times;
    separatorLength = kTimes.size();
  }
  if (separator == std::string::npos) return std::nullopt;
  PictureSize size{};
  const char* begin = text.data();
  const char* middle = begin + separator;
  const char* end = begin + text.size();
  const auto first = std::from_chars(begin, middle, size.width);
  const auto second = std::from_chars(middle + separatorLength, end, size.height);
  // Each number must use up its side of the text: "800x600px" and "x600" fail here, before the
  // range test.
  if (first.ec != std::errc{} || first.ptr != middle || second.ec != std::errc{} ||
      second.ptr != end) {
    return std::nullopt;
  }
  constexpr int kSmallest = 100, kLargest = 10000;
  if (size.width < kSmallest || size.width > kLargest || size.height < kSmallest ||
      size.height > kLargest) {
    return std::nullopt;
  }
  return size;
}

}  // namespace crtbeam::service

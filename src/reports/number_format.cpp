#include "reports/number_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace crtbeam::reports {

namespace {

constexpr int kMaxWidth = 40;

// Adds one unit in the last place of a digit string; true when it carries out of the front.
bool incrementDigits(char* digits, int count) {
  for (int i = count - 1; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

void justify(char* out, int width, const char* text, int length) {
  if (length > width) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return;
  }
  std::memset(out, ' ', static_cast<std::size_t>(width - length));
  std::memcpy(out + (width - length), text, static_cast<std::size_t>(length));
}

}  // namespace

void formatFixed(char* out, float value, int width, int decimals) {
  width = std::clamp(width, 1, kMaxWidth);
  decimals = std::clamp(decimals, 0, 30);
  // The exact decimal expansion of the value: every digit a float can have.
  char exact[256];
  std::snprintf(exact, sizeof exact, "%.160f", std::fabs(double{value}));
  const char* point = std::strchr(exact, '.');
  const int integerLength = static_cast<int>(point - exact);
  // integer digits followed by the kept decimals, with one leading zero for a carry
  char digits[128];
  int count = 0;
  digits[count++] = '0';
  for (int i = 0; i < integerLength && count < 80; ++i) digits[count++] = exact[i];
  for (int i = 0; i < decimals; ++i) digits[count++] = point[1 + i];
  if (point[1 + decimals] >= '5') incrementDigits(digits, count);

  const int integerDigits = count - decimals;
  int first = 0;
  while (first < integerDigits - 1 && digits[first] == '0') ++first;
  const bool zero = std::all_of(digits, digits + count, [](char d) { return d == '0'; });

  char text[128];
  int length = 0;
  if (value < 0 && !zero) text[length++] = '-';
  const bool integerIsZero = first == integerDigits - 1 && digits[first] == '0';
  if (!integerIsZero || decimals == 0) {
    for (int i = first; i < integerDigits; ++i) text[length++] = digits[i];
  }
  text[length++] = '.';
  for (int i = integerDigits; i < count; ++i) text[length++] = digits[i];
  justify(out, width, text, length);
}

void formatExponent(char* out, float value, int width, int decimals) {
  width = std::clamp(width, 1, kMaxWidth);
  decimals = std::clamp(decimals, 1, 30);
  char digits[64];
  int exponent = 0;
  if (value == 0) {
    std::memset(digits, '0', static_cast<std::size_t>(decimals));
  } else {
    char exact[256];
    std::snprintf(exact, sizeof exact, "%.160e", std::fabs(double{value}));
    // exact is "d.ddd...e+XX": the significant digits, then the exponent of the first one.
    const char* e = std::strchr(exact, 'e');
    exponent = std::atoi(e + 1) + 1;
    int count = 0;
    char significant[200];
    for (const char* p = exact; p < e; ++p) {
      if (*p != '.') significant[count++] = *p;
    }
    std::memcpy(digits, significant, static_cast<std::size_t>(decimals));
    if (decimals < count && significant[decimals] >= '5' && incrementDigits(digits, decimals)) {
      digits[0] = '1';
      ++exponent;
    }
  }
  char text[80];
  int length = 0;
  if (value < 0) text[length++] = '-';
  text[length++] = '.';
  std::memcpy(text + length, digits, static_cast<std::size_t>(decimals));
  length += decimals;
  length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "E%c%02d",
                          exponent < 0 ? '-' : '+', std::abs(exponent));
  justify(out, width, text, length);
}

Line& Line::text(std::string_view text) {
  const std::size_t count = std::min(text.size(), kCapacity - size_);
  if (count > 0) std::memcpy(data_.data() + size_, text.data(), count);
  size_ += count;
  return *this;
}

Line& Line::blanks(int count) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), kCapacity - size_);
  std::memset(data_.data() + size_, ' ', n);
  size_ += n;
  return *this;
}

Line& Line::fixed(float value, int width, int decimals) {
  if (size_ + static_cast<std::size_t>(width) <= kCapacity) {
    formatFixed(data_.data() + size_, value, width, decimals);
    size_ += static_cast<std::size_t>(width);
  }
  return *this;
}

Line& Line::exponent(float value, int width, int decimals) {
  if (size_ + static_cast<std::size_t>(width) <= kCapacity) {
    formatExponent(data_.data() + size_, value, width, decimals);
    size_ += static_cast<std::size_t>(width);
  }
  return *this;
}

}  // namespace crtbeam::reports

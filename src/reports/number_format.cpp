#include "reports/number_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace crtbeam::reports {

namespace {

constexpr int kMaxWidth = 40;

// The significant decimal digits of a positive value: value = 0.d1 d2 ... * 10^pointPosition.
struct Decimal {
  char digits[140];
  int count = 0;
  int pointPosition = 0;
};

Decimal expand(double value, bool exact) {
  // Seventeen digits are the double rounded once; the exact expansion of a float needs at
  // most about 110 and is much slower to print.
  char text[200];
  const auto end = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific,
                                 exact ? 130 : 16).ptr;
  *end = '\0';
  Decimal decimal;
  const char* e = std::strchr(text, 'e');
  for (const char* p = text; p < e; ++p) {
    if (*p != '.') decimal.digits[decimal.count++] = *p;
  }
  decimal.pointPosition = std::atoi(e + 1) + 1;
  return decimal;
}

// The value rounded half away from zero to `keep` significant digits (keep may be 0 or
// negative: the rounding then happens in front of the first digit). Leaves the digits in out
// (at least one) and returns the position of the point relative to them.
int roundDigits(double value, int keep, char* out, int& outCount) {
  Decimal decimal = expand(value, false);
  // The rounding digit and what follows it are known only when they stand within the
  // seventeen digits and are not a 5 followed by zeros (which the rounding of the seventeen
  // digits may have made of a value just below or just above the half).
  const auto ambiguous = [&](int at) {
    if (at < 0) return false;
    if (at >= 15) return true;
    if (decimal.digits[at] != '5') return false;
    for (int i = at + 1; i < decimal.count; ++i) {
      if (decimal.digits[i] != '0') return false;
    }
    return true;
  };
  if (ambiguous(keep)) decimal = expand(value, true);
  if (keep < 0) {
    out[0] = '0';
    outCount = 1;
    return decimal.pointPosition;
  }
  const bool up = keep < decimal.count && decimal.digits[keep] >= '5';
  outCount = std::max(keep, 1);
  for (int i = 0; i < outCount; ++i) out[i] = i < keep && i < decimal.count ? decimal.digits[i] : '0';
  if (keep == 0) {
    out[0] = up ? '1' : '0';
    return decimal.pointPosition + (up ? 1 : 0);
  }
  if (up) {
    int i = keep - 1;
    while (i >= 0 && out[i] == '9') out[i--] = '0';
    if (i >= 0) {
      ++out[i];
    } else {
      out[0] = '1';  // 99.9 became 100: the same digits count, one place further left
      return decimal.pointPosition + 1;
    }
  }
  return decimal.pointPosition;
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
  // integer digits and decimals, before the rounding
  char digits[140];
  int count = 0;
  int integerDigits = 0;
  bool zero = true;
  if (value != 0) {
    const double magnitude = std::fabs(double{value});
    const int pointPosition = expand(magnitude, false).pointPosition;
    char rounded[140];
    int roundedCount = 0;
    const int point = roundDigits(magnitude, std::min(pointPosition + decimals, 120), rounded,
                                  roundedCount);
    // rounded holds the digits from the place 10^(point - 1) down to 10^-decimals
    integerDigits = std::max(point, 0);
    const int leadingZeros = std::max(-point, 0);
    for (int i = 0; i < leadingZeros && count < 130; ++i) digits[count++] = '0';
    for (int i = 0; i < roundedCount && count < 130; ++i) digits[count++] = rounded[i];
    while (count < integerDigits + decimals) digits[count++] = '0';
    count = std::min(count, integerDigits + decimals);
    zero = std::all_of(digits, digits + count, [](char d) { return d == '0'; });
  } else {
    for (int i = 0; i < decimals; ++i) digits[count++] = '0';
  }

  char text[160];
  int length = 0;
  if (value < 0 && !zero) text[length++] = '-';
  int first = 0;
  while (first < integerDigits && digits[first] == '0') ++first;
  if (first < integerDigits) {
    for (int i = first; i < integerDigits; ++i) text[length++] = digits[i];
  } else if (decimals == 0) {
    text[length++] = '0';
  }
  text[length++] = '.';
  for (int i = integerDigits; i < count; ++i) text[length++] = digits[i];
  justify(out, width, text, length);
}

void formatExponent(char* out, float value, int width, int decimals) {
  width = std::clamp(width, 1, kMaxWidth);
  decimals = std::clamp(decimals, 1, 30);
  char digits[140];
  int exponent = 0;
  if (value == 0) {
    std::memset(digits, '0', static_cast<std::size_t>(decimals));
  } else {
    int count = 0;
    exponent = roundDigits(std::fabs(double{value}), decimals, digits, count);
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

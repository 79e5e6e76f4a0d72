#include "engine/classic/number_format.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace crtbeam::classic {

namespace {

constexpr int kMaxWidth = 40;

__extension__ typedef unsigned __int128 Wide;

constexpr auto kPowersOfTen = [] {
  std::array<Wide, 39> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();

int bitLength(Wide x) {
  int bits = 0;
  while (x != 0) {
    x >>= 1;
    ++bits;
  }
  return bits;
}

// magnitude * 10^scale, truncated and rounded half away from zero, computed exactly in 128-bit
// integers from the float's mantissa and binary exponent. False where the numbers would not fit.
struct Scaled {
  Wide truncated;
  Wide rounded;
};
bool scaleExactly(float magnitude, int scale, Scaled& result) {
  int binaryExponent = 0;
  const float fraction = std::frexp(magnitude, &binaryExponent);
  Wide numerator = static_cast<std::uint32_t>(std::ldexp(fraction, 24));  // magnitude = m * 2^(e - 24)
  int shift = binaryExponent - 24;
  Wide denominator = 1;
  if (std::abs(scale) >= static_cast<int>(kPowersOfTen.size())) return false;
  // 10^scale = 5^scale * 2^scale: the twos join the binary exponent
  if (scale >= 0) {
    if (bitLength(numerator) + bitLength(kPowersOfTen[scale]) > 126) return false;
    numerator *= kPowersOfTen[scale] >> scale;
    shift += scale;
  } else {
    denominator = kPowersOfTen[-scale] >> -scale;
    shift += scale;
  }
  if (shift >= 0) {
    if (bitLength(numerator) + shift > 126) return false;
    numerator <<= shift;
  } else {
    if (bitLength(denominator) - shift > 126) return false;
    denominator <<= -shift;
  }
  result.truncated = numerator / denominator;
  const Wide remainder = numerator % denominator;
  result.rounded = result.truncated + (remainder >= denominator - remainder ? 1 : 0);
  return true;
}

// magnitude * 10^scale rounded half away from zero, from one double product, for the common
// case; false when the product lies too close to a half to be sure (or is out of reach), and
// the exact computation decides.
constexpr std::array<double, 23> kDoublePowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
bool scaleQuickly(float magnitude, int scale, Scaled& result) {
  if (std::abs(scale) >= static_cast<int>(kDoublePowersOfTen.size())) return false;
  // Both factors are exact doubles, so the product is within half a unit of its last place.
  const double product = scale >= 0 ? double{magnitude} * kDoublePowersOfTen[scale]
                                    : double{magnitude} / kDoublePowersOfTen[-scale];
  // Below 1e9 the product's error stays under 1e-7: a fraction farther than 1e-6 from a half
  // and from the next integers is that of the exact value.
  if (!(product < 1e9)) return false;
  // the integer part of the product, which is neither negative nor beyond 64 bits
  const double whole = static_cast<double>(static_cast<std::uint64_t>(product));
  const double fraction = product - whole;
  if (std::fabs(fraction - 0.5) < 1e-6 || fraction < 1e-6 || fraction > 1 - 1e-6) return false;
  result.truncated = static_cast<std::uint64_t>(whole);
  result.rounded = result.truncated + (fraction > 0.5 ? 1 : 0);
  return true;
}

// 10^k for k from -46 to 40, the powers of ten around the floats, to the nearest double.
constexpr int kLowestPower = -46;
constexpr auto kPowersOfTenAroundTheFloats = [] {
  std::array<double, 87> powers{};
  double up = 1;
  for (int k = 0; k <= 40; ++k, up *= 10) powers[static_cast<std::size_t>(k - kLowestPower)] = up;
  double down = 1;
  for (int k = 1; k <= -kLowestPower; ++k) {
    down *= 10;
    powers[static_cast<std::size_t>(-k - kLowestPower)] = 1 / down;
  }
  return powers;
}();

// The exponent with 10^(exponent - 1) <= magnitude < 10^exponent, or one off it, for a finite
// magnitude above zero: from the binary exponent e, 2^e <= magnitude < 2^(e + 1), the decade
// of 2^e (floor(e log10 2), which e * 78913 / 2^18 rounded down gives for these e), and one
// more when magnitude reaches the one power of ten the binade may hold.
int decimalExponentEstimate(float magnitude) {
  const auto bits = std::bit_cast<std::uint32_t>(magnitude);
  int e = static_cast<int>(bits >> 23) - 127;
  if ((bits >> 23) == 0) {  // below the normal floats
    std::frexp(magnitude, &e);
    --e;
  }
  const int next = ((e * 78913) >> 18) + 1;
  const double power = kPowersOfTenAroundTheFloats[static_cast<std::size_t>(next - kLowestPower)];
  return double{magnitude} >= power ? next + 1 : next;
}

bool scale(float magnitude, int scale, Scaled& result) {
  return scaleQuickly(magnitude, scale, result) || scaleExactly(magnitude, scale, result);
}

constexpr auto kSmallPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();

// "00", "01", ... "99": two digits at a time.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The decimal digits of n, at least minimumDigits of them (with leading zeros).
int writeDigits(Wide n, int minimumDigits, char* out) {
  if (n > UINT64_MAX) {
    char reversed[48];
    int count = 0;
    for (; n != 0 || count < minimumDigits; n /= 10) {
      reversed[count++] = static_cast<char>('0' + static_cast<int>(n % 10));
    }
    for (int i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    return count;
  }
  // From the right, two digits at a time; the leading zeros come as digits of a zero rest.
  auto rest = static_cast<std::uint64_t>(n);
  int count = 1;
  while (count < 20 && rest >= kSmallPowersOfTen[static_cast<std::size_t>(count)]) ++count;
  count = std::max(count, minimumDigits);
  int at = count;
  for (; at >= 2; rest /= 100) {
    const auto pair = static_cast<std::size_t>(2 * (rest % 100));
    out[--at] = kDigitPairs[pair + 1];
    out[--at] = kDigitPairs[pair];
  }
  if (at == 1) out[0] = static_cast<char>('0' + rest % 10);
  return count;
}

// The exact decimal expansion, for the values whose scaling does not fit 128 bits (extremely
// small or large ones): value = 0.d1 d2 ... * 10^pointPosition.
struct Decimal {
  char digits[140];
  int count = 0;
  int pointPosition = 0;
};

Decimal expandExactly(double value) {
  char text[200];
  const auto end =
      std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific, 130).ptr;
  *end = '\0';
  Decimal decimal;
  const char* e = std::strchr(text, 'e');
  for (const char* p = text; p < e; ++p) {
    if (*p != '.') decimal.digits[decimal.count++] = *p;
  }
  decimal.pointPosition = std::atoi(e + 1) + 1;
  return decimal;
}

// The first `keep` significant digits (keep >= 1) of the exact expansion, rounded half away
// from zero; returns the point position, one more when the rounding carried (9.99 to 10.0).
int roundExpansion(const Decimal& decimal, int keep, char* out) {
  for (int i = 0; i < keep; ++i) out[i] = i < decimal.count ? decimal.digits[i] : '0';
  if (keep >= decimal.count || decimal.digits[keep] < '5') return decimal.pointPosition;
  int i = keep - 1;
  while (i >= 0 && out[i] == '9') out[i--] = '0';
  if (i >= 0) {
    ++out[i];
    return decimal.pointPosition;
  }
  out[0] = '1';
  return decimal.pointPosition + 1;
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
  if (!std::isfinite(value)) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return;
  }
  // The value in units of 10^-decimals, as digits: the integer part, then the decimals.
  char digits[64];
  int count = 0;
  Scaled scaled{};
  if (scale(std::fabs(value), decimals, scaled)) {
    count = writeDigits(scaled.rounded, decimals + 1, digits);
  } else if (std::fabs(value) < 1) {
    count = writeDigits(0, decimals + 1, digits);  // too small to show in any decimal
  } else {
    std::memset(out, '*', static_cast<std::size_t>(width));  // too long for any field
    return;
  }
  const int integerDigits = count - decimals;
  const bool zero = std::all_of(digits, digits + count, [](char d) { return d == '0'; });

  char text[80];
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
  if (!std::isfinite(value)) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return;
  }
  char digits[140];
  int exponent = 0;
  const float magnitude = std::fabs(value);
  if (value == 0) {
    std::memset(digits, '0', static_cast<std::size_t>(decimals));
  } else {
    // Find the exponent with 10^(exponent - 1) <= magnitude < 10^exponent from an estimate,
    // corrected on the exact digits.
    exponent = decimalExponentEstimate(magnitude);
    Scaled scaled{};
    bool exact = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      exact = scale(magnitude, decimals - exponent, scaled);
      if (!exact) break;
      if (scaled.truncated >= kPowersOfTen[decimals]) {
        ++exponent;
      } else if (scaled.truncated < kPowersOfTen[decimals - 1]) {
        --exponent;
      } else {
        break;
      }
    }
    if (exact) {
      if (scaled.rounded == kPowersOfTen[decimals]) {  // 0.99996 became 1.0000
        scaled.rounded = kPowersOfTen[decimals - 1];
        ++exponent;
      }
      writeDigits(scaled.rounded, decimals, digits);
    } else {
      exponent = roundExpansion(expandExactly(double{magnitude}), decimals, digits);
    }
  }
  char text[80];
  int length = 0;
  if (value < 0) text[length++] = '-';
  text[length++] = '.';
  std::memcpy(text + length, digits, static_cast<std::size_t>(decimals));
  length += decimals;
  text[length++] = 'E';
  text[length++] = exponent < 0 ? '-' : '+';
  length += writeDigits(static_cast<Wide>(std::abs(exponent)), 2, text + length);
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

}  // namespace crtbeam::classic

/*
 * Checks the fixed and exponent fields of Line, first against listed texts and then against two
 * slow oracles over random and edge-case floats. Each oracle lets snprintf print the exact decimal
 * value, rounds the digit string by hand with halves away from zero, and lays the text out in the
 * field. A text wider than its field becomes asterisks on both sides of the comparison.
 */
#include "engine/classic/number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>
#include <string>

namespace crtbeam::classic {
namespace {

std::string fixed(float value, int width, int decimals) {
  return std::string(Line().fixed(value, width, decimals).view());
}
std::string exponent(float value, int width, int decimals) {
  return std::string(Line().exponent(value, width, decimals).view());
}

TEST(NumberFormat, FixedFields) {
  struct Case {
    float value;
    int width, decimals;
    const char* text;
  };
  // No zero is printed before the point unless there are no decimals. 0.99996 rounds up to 1.0000,
  // six characters for a field of five; -0.000004 rounds to zero and loses its sign. 0.125 and 2.5
  // are exact ties and go away from zero.
  const Case cases[] = {
      {0.0011f, 5, 4, ".0011"},   {1100.0f, 5, 0, "1100."},   {40000.0f, 6, 0, "40000."},
      {0.016f, 4, 3, ".016"},     {0.045f, 4, 3, ".045"},     {1050.0f, 5, 0, "1050."},
      {0.0f, 5, 4, ".0000"},      {0.0f, 6, 0, "    0."},     {0.1445f, 5, 4, ".1445"},
      {1.0f, 5, 4, "*****"},      {0.99996f, 5, 4, "*****"},  {0.99994f, 5, 4, ".9999"},
      {1100.4f, 6, 0, " 1100."},  {1100.5f, 6, 0, " 1101."},  {-0.0011f, 6, 4, "-.0011"},
      {-0.0011f, 5, 4, "*****"},  {-0.00001f, 6, 5, "******"}, {-0.000004f, 6, 5, ".00000"},
      {0.045f, 6, 5, ".04500"},   {0.03333333f, 6, 5, ".03333"}, {0.125f, 4, 2, " .13"},
      {2.5f, 3, 0, " 3."},        {-2.5f, 3, 0, "-3."},       {12345.6f, 5, 0, "*****"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed(c.value, c.width, c.decimals), c.text) << c.value << " " << c.width << "." << c.decimals;
  }
}

TEST(NumberFormat, ExponentFields) {
  struct Case {
    float value;
    int width, decimals;
    const char* text;
  };
  // The digits start right after the point, so 12.345 is .1235 times 10 to the power 2. Rounding
  // can carry into the exponent: 0.99996 becomes .1000E+01. The sign costs a column, so -96.5
  // needs ten where 96.5 would fit in nine.
  const Case cases[] = {
      {12.345f, 10, 4, " .1235E+02"},  {-0.25464f, 10, 4, "-.2546E+00"},
      {0.0f, 10, 4, " .0000E+00"},     {3.9285715E-4f, 10, 4, " .3929E-03"},
      {0.026608504f, 10, 4, " .2661E-01"}, {96.51497f, 9, 4, ".9651E+02"},
      {-96.5f, 9, 4, "*********"},     {-96.5f, 10, 4, "-.9650E+02"},
      {0.99996f, 10, 4, " .1000E+01"}, {6.5384247E-6f, 9, 4, ".6538E-05"},
      {8.16E6f, 10, 4, " .8160E+07"},  {1E-40f, 10, 4, " .1000E-39"},
      {3.0E38f, 10, 4, " .3000E+39"},  {0.1f, 9, 4, ".1000E+00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exponent(c.value, c.width, c.decimals), c.text) << c.value;
  }
}

// The rounding from the exact decimal expansion, digit by digit: the slow way, as an oracle.
std::string exactFixed(float value, int width, int decimals) {
  char exact[400];
  // The smallest float step is 2^-149, which has 149 decimals, so 160 decimals show every float
  // without rounding.
  std::snprintf(exact, sizeof exact, "%.160f", std::fabs(double{value}));
  std::string digits = "0" + std::string(exact, std::strchr(exact, '.'));
  const char* fraction = std::strchr(exact, '.') + 1;
  digits.append(fraction, static_cast<std::size_t>(decimals));
  if (fraction[decimals] >= '5') {
    // The 0 put in front stops the loop and takes the carry: 0.99996 with four decimals goes from
    // 009999 to 010000.
    std::size_t i = digits.size();
    while (digits[--i] == '9') digits[i] = '0';
    ++digits[i];
  }
  std::string integer = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
  // For an integer part of zeros only, the search returns npos and min limits the erasure to the
  // whole string.
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  const std::string decimalsText = digits.substr(digits.size() - static_cast<std::size_t>(decimals));
  const bool zero = integer.empty() && decimalsText.find_first_not_of('0') == std::string::npos;
  if (integer.empty() && decimals == 0) integer = "0";
  std::string text = (value < 0 && !zero ? "-" : "") + integer + "." + decimalsText;
  if (static_cast<int>(text.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

TEST(NumberFormat, FixedFieldsAgreeWithTheExactExpansion) {
  // Random floats over the ranges the listings meet, and the floats next to ties.
  std::mt19937 random(866);
  std::uniform_real_distribution<float> exponent(-8.0f, 6.0f);
  for (int n = 0; n < 20000; ++n) {
    float value = std::pow(10.0f, exponent(random)) * (random() % 2 ? 1.0f : -1.0f);
    // Every fourth value is moved next to a tie of the fourth decimal, such as the float just
    // below 0.12345.
    if (n % 4 == 0) value = std::nextafter(static_cast<float>(std::round(value * 1e4) / 1e4 + 5e-5), 0.0f);
    for (const auto& [width, decimals] : {std::pair{5, 4}, std::pair{6, 0}, std::pair{6, 5}, std::pair{9, 3}}) {
      ASSERT_EQ(fixed(value, width, decimals), exactFixed(value, width, decimals))
          << value << " in " << width << "." << decimals;
    }
  }
}

// Needs a finite value other than zero: zero would get the exponent 1 instead of 0, so the callers
// skip it.
std::string exactExponent(float value, int width, int decimals) {
  char exact[400];
  std::snprintf(exact, sizeof exact, "%.160e", std::fabs(double{value}));
  std::string digits(1, exact[0]);
  digits += std::string(exact + 2, std::strchr(exact, 'e'));
  // One more than the exponent of snprintf, which puts a digit before the point: 1.2345e+01 is
  // .12345E+02.
  int exponent = std::atoi(std::strchr(exact, 'e') + 1) + 1;
  std::string kept = digits.substr(0, static_cast<std::size_t>(decimals));
  if (digits[static_cast<std::size_t>(decimals)] >= '5') {
    int i = decimals - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
    // All kept digits were nines and are zeros now, so 9999 turns into 1000 with the next higher
    // exponent.
    if (i < 0) {
      kept = "1" + kept.substr(1);
      ++exponent;
    } else {
      ++kept[static_cast<std::size_t>(i)];
    }
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  const std::string text = (value < 0 ? "-." : ".") + kept + tail;
  if (static_cast<int>(text.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

TEST(NumberFormat, ExponentFieldsAgreeWithTheExactExpansion) {
  // Over the whole range of floats, denormals included, and next to the ties.
  std::mt19937 random(1997);
  std::uniform_real_distribution<float> decade(-44.0f, 38.0f);
  for (int n = 0; n < 20000; ++n) {
    float value = std::pow(10.0f, decade(random)) * (random() % 2 ? 1.0f : -1.0f);
    if (value == 0 || !std::isfinite(value)) continue;
    if (n % 4 == 0) {
      // The scale leaves four digits before the point, so adding a half puts the tie at the fifth:
      // 12.34 gives 1234.5 times 0.01. For the tiniest floats the scale underflows to 0 and the
      // result is not finite, hence the second check below.
      const float scale = std::pow(10.0f, std::floor(std::log10(std::fabs(value))) - 3);
      value = std::nextafter((std::round(value / scale) + 0.5f) * scale, 0.0f);
      if (value == 0 || !std::isfinite(value)) continue;
    }
    for (const auto& [width, decimals] : {std::pair{10, 4}, std::pair{9, 4}, std::pair{12, 6}}) {
      ASSERT_EQ(exponent(value, width, decimals), exactExponent(value, width, decimals))
          << value << " in " << width << "." << decimals;
    }
  }
}

TEST(NumberFormat, ExponentFieldsAtPowersOfTenAndBinadeEdgesAgreeWithTheExactExpansion) {
  // Where the decade of a value changes, or its binary exponent does: the floats next to each
  // power of ten and the first and last float of each binade, denormals included.
  std::vector<float> values;
  for (int k = -45; k <= 38; ++k) {
    float value = static_cast<float>(std::pow(10.0, k));
    for (int step = 0; step < 3; ++step) value = std::nextafter(value, 0.0f);
    // Takes three floats below the power, the power and two above; at 1e38 the steps end at the
    // power itself.
    for (int step = 0; step < 6; ++step, value = std::nextafter(value, 1e38f)) values.push_back(value);
  }
  for (int e = -149; e <= 127; ++e) {
    const float first = std::ldexp(1.0f, e);
    values.push_back(first);
    // 2^128 is no finite float, so the last float of the top binade is reached from infinity.
    values.push_back(std::nextafter(e < 127 ? std::ldexp(1.0f, e + 1) : INFINITY, 0.0f));
  }
  for (const float value : values) {
    if (value == 0 || !std::isfinite(value)) continue;
    for (const auto& [width, decimals] : {std::pair{10, 4}, std::pair{9, 4}, std::pair{14, 8}, std::pair{8, 1}}) {
      ASSERT_EQ(exponent(value, width, decimals), exactExponent(value, width, decimals))
          << value << " in " << width << "." << decimals;
      // With four decimals the minus sign makes ten characters, so the field of width 9 compares
      // asterisks here.
      ASSERT_EQ(exponent(-value, width, decimals), exactExponent(-value, width, decimals))
          << -value << " in " << width << "." << decimals;
    }
  }
}

TEST(NumberFormat, NonFiniteValuesFillTheFieldWithAsterisks) {
  for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(fixed(value, 5, 4), "*****");
    EXPECT_EQ(exponent(value, 10, 4), "**********");
  }
}

TEST(NumberFormat, LinesAssembleTextsAndFields) {
  Line line;
  // The blank after the first equals sign belongs to the field of ten, whose text has nine
  // characters.
  line.text(" Y0=").exponent(3.9285715E-4f, 10, 4).blanks(2).text("DY0=");
  EXPECT_EQ(line.view(), " Y0= .3929E-03  DY0=");
}

}  // namespace
}  // namespace crtbeam::classic

/*
 * Checks how typed text becomes input values: plain decimals, numbers with a unit, the quoting of
 * refused text, and NAME=VALUE settings applied to a design. Tables pin single spellings with
 * their exact result or kind of refusal. Two random tests hold the readers against a second route
 * to the same number: one starts from a known float, the other moves the decimal exponent in the
 * text. Numbers are compared exactly, without a tolerance, so a result one rounding step off
 * fails.
 */
#include "service/input_settings.hpp"
#include "engine/classic_model.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace crtbeam::service {
namespace {

// Digits may stand on either side of the point, but one side must have some: ".5" and "5." are
// read, "." and "+" are not. An exponent letter without digits after it is refused as well.
TEST(ReadDecimal, ReadsOneSignDigitsAPointAndAnExponent) {
  struct Case {
    const char* text;
    DecimalError error;
    // Compared only where the error is None; the 0 in the refused rows is a filler.
    float value;
  };
  // The range rows sit close to the limits of a float. The smallest one is about 1.4013e-45, so
  // half of it is about 7.006e-46: "1e-45" lies above that half and rounds up to denorm_min, while
  // "-7e-46" lies just below it, would round to zero and is out of range.
  const Case cases[] = {
      {"0.1", DecimalError::None, 0.1f},
      {"+5", DecimalError::None, 5.0f},
      {"-5", DecimalError::None, -5.0f},
      {".5", DecimalError::None, 0.5f},
      {"5.", DecimalError::None, 5.0f},
      {"1.5E-3", DecimalError::None, 0.0015f},
      {"1e+2", DecimalError::None, 100.0f},
      {"0", DecimalError::None, 0.0f},
      {"0e-999", DecimalError::None, 0.0f},  // zero itself is no underflow
      {"0.000", DecimalError::None, 0.0f},
      {"1e-45", DecimalError::None, std::numeric_limits<float>::denorm_min()},
      {"3.4028235e38", DecimalError::None, std::numeric_limits<float>::max()},
      {"+-5", DecimalError::Malformed, 0},
      {"-+5", DecimalError::Malformed, 0},
      {"++5", DecimalError::Malformed, 0},
      {"--5", DecimalError::Malformed, 0},
      {"1e+-5", DecimalError::Malformed, 0},
      {"", DecimalError::Malformed, 0},
      {"+", DecimalError::Malformed, 0},
      {".", DecimalError::Malformed, 0},
      {"7e", DecimalError::Malformed, 0},
      {" 5", DecimalError::Malformed, 0},
      {"5 ", DecimalError::Malformed, 0},
      {"inf", DecimalError::Malformed, 0},
      {"-nan", DecimalError::Malformed, 0},
      {"0x10", DecimalError::Malformed, 0},
      {"1,5", DecimalError::Malformed, 0},
      {"1e39", DecimalError::OutOfRange, 0},
      {"-1e39", DecimalError::OutOfRange, 0},
      {"3.5e38", DecimalError::OutOfRange, 0},
      {"1e-50", DecimalError::OutOfRange, 0},  // nonzero, rounds to zero
      {"-7e-46", DecimalError::OutOfRange, 0},
      {"0.0000000000000000000000000000000000000000000000001", DecimalError::OutOfRange, 0},
  };
  for (const Case& c : cases) {
    const DecimalReading reading = readDecimal(c.text);
    EXPECT_EQ(reading.error, c.error) << c.text;
    if (c.error == DecimalError::None) {
      EXPECT_EQ(reading.value, c.value) << c.text;
      // parseDecimal has no error to give, so it must agree in its own way: the same float where
      // readDecimal succeeds, no value for either kind of refusal.
      EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
    } else {
      EXPECT_FALSE(parseDecimal(c.text).has_value()) << c.text;
    }
  }
}

TEST(ReadDecimal, ReadsBackEveryFloatFromItsShortestText) {
  std::mt19937 random(20261222);
  // Drawing bit patterns instead of values spreads the floats over all exponents and both signs,
  // with subnormals among them; a uniform range of values would hardly reach the small ones.
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int n = 0; n < 20000; ++n) {
    const std::uint32_t pattern = bits(random);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    // Infinities and NaNs, about one pattern in 256, have no decimal text to read back.
    if (!std::isfinite(value)) continue;
    char buffer[64];
    // Without a precision argument to_chars writes the shortest text that still identifies the
    // float. It adds no terminating zero, so the text is passed on with its length.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const DecimalReading reading = readDecimal(std::string_view(buffer, end - buffer));
    ASSERT_TRUE(reading.ok()) << std::string(buffer, end);
    // Compares bits because 0.0 == -0.0 holds: a reader that lost the sign of "-0" would pass a
    // comparison of values.
    EXPECT_EQ(std::memcmp(&reading.value, &value, sizeof value), 0) << std::string(buffer, end);
  }
}

TEST(ReadQuantity, TakesAUnitOfItsDimensionAndReadsItAsTheDecimalItStandsFor) {
  using engine::Precision;
  struct Case {
    const char* text;
    const char* unit;  // the quantity's SI unit
    DecimalError error;
    // Null marks a row that must be refused; its value is then not looked at.
    const char* same;  // the SI text it reads as (when read)
  };
  // The range is judged after scaling: 1e39 mm is 1e36 m and fits a float, though 1e39 alone does
  // not, and 1e-44 mm is 1e-47 m and rounds to zero. What follows the number counts as its unit,
  // so "7e" for a length is 7 with the unknown unit "e", but malformed where no unit is taken. The
  // micro sign, the Greek mu and "u" all mean the same prefix.
  const Case cases[] = {
      {"4mm", "m", DecimalError::None, "4e-3"},
      {"4 mm", "m", DecimalError::None, "4e-3"},
      {"4\u00b5m", "m", DecimalError::None, "4e-6"},
      {"4\u03bcm", "m", DecimalError::None, "4e-6"},
      {"4um", "m", DecimalError::None, "4e-6"},
      {"1.1e-3m", "m", DecimalError::None, "1.1e-3"},
      {"1.1e-3mm", "m", DecimalError::None, "1.1e-6"},
      {"-2.5E+2 cm", "m", DecimalError::None, "-2.5"},
      {"40kV", "V", DecimalError::None, "40000"},
      {"7000A/m2", "A/m2", DecimalError::None, "7000"},
      {"0.7 A/cm2", "A/m2", DecimalError::None, "7000"},
      {"0.7A/cm\u00b2", "A/m2", DecimalError::None, "7000"},
      {"1050K", "K", DecimalError::None, "1050"},
      {"20mT", "T", DecimalError::None, "0.02"},
      {"28 mA", "A", DecimalError::None, "0.028"},
      {"250mrad", "rad", DecimalError::None, "0.25"},
      {"4", "m", DecimalError::None, "4"},  // without a unit the SI unit holds
      {"2.8", "", DecimalError::None, "2.8"},
      {"1e39mm", "m", DecimalError::None, "1e36"},  // in range once scaled
      {"40kV", "m", DecimalError::WrongUnit, nullptr},
      {"4 mm", "V", DecimalError::WrongUnit, nullptr},
      {"2.8mm", "", DecimalError::UnitNotTaken, nullptr},
      {"4 furlong", "m", DecimalError::UnknownUnit, nullptr},
      {"4MM", "m", DecimalError::UnknownUnit, nullptr},  // units are spelt as SI spells them
      {"4mm ", "m", DecimalError::UnknownUnit, nullptr},
      {"7e", "m", DecimalError::UnknownUnit, nullptr},
      {"7e", "", DecimalError::Malformed, nullptr},
      {"4 ", "m", DecimalError::Malformed, nullptr},
      {" 4mm", "m", DecimalError::Malformed, nullptr},
      {"mm", "m", DecimalError::Malformed, nullptr},
      {"inf mm", "m", DecimalError::Malformed, nullptr},
      {"+-4mm", "m", DecimalError::Malformed, nullptr},
      {"1e-44mm", "m", DecimalError::OutOfRange, nullptr},  // rounds to 0 as a float
      {"1e99999999999999999999mm", "m", DecimalError::OutOfRange, nullptr},
  };
  for (const Case& c : cases) {
    const NumberReading reading = readQuantity(c.text, c.unit, Precision::Float);
    EXPECT_EQ(reading.error, c.error) << c.text;
    if (c.same) {
      // The expected value is the float nearest to the SI decimal. Multiplying the rounded 4 by a
      // rounded 0.001 could land on a neighbouring float and fail here.
      EXPECT_EQ(reading.value, readNumber(c.same, Precision::Float).value) << c.text;
    }
  }
  // the message names what the quantity takes and what was typed
  const NumberReading voltage = readQuantity("40kV", "m", Precision::Double);
  // A unit of another dimension is named by that dimension ("is a voltage"); an unknown unit has
  // none, so that message lists the accepted units instead.
  EXPECT_EQ(refusedQuantityMessage({"S"}, "40kV", voltage, "m", Precision::Double),
            "S takes a length (m, mm, \u00b5m): '40kV' is a voltage");
  const NumberReading unknown = readQuantity("4 furlong", "m", Precision::Double);
  EXPECT_EQ(refusedQuantityMessage({"the lens position", true}, "4 furlong", unknown, "m",
                                   Precision::Double),
            "the lens position '4 furlong' is not a decimal number with a unit of length (m, mm, "
            "\u00b5m)");
}

TEST(ReadQuantity, AUnitGivesTheNumberItsDecimalGivesForRandomValues) {
  // the value of "X unit" is the nearest number to X × 10^power, as its decimal text reads
  std::mt19937 random(27);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-12, 12);
  const struct {
    const char* unit;
    const char* si;
    int power;
  } units[] = {{"mm", "m", -3}, {"\u00b5m", "m", -6}, {"kV", "V", 3}, {"A/cm2", "A/m2", 4},
               {"mT", "T", -3}, {"nm", "m", -9}};
  for (int n = 0; n < 3000; ++n) {
    char number[64];
    // Mantissa and exponent are printed apart, so every text has an 'e' for the split below to
    // find.
    std::snprintf(number, sizeof number, "%.7fe%d", mantissa(random), exponent(random));
    const auto& u = units[n % std::size(units)];
    const std::string digits = number;
    const auto e = digits.find('e');
    // Adds the unit's power to the exponent in the text, so no rounding enters the expected
    // number: "3.2500000e-5" in kV becomes "3.2500000e-2" in V.
    const std::string si = digits.substr(0, e) + "e" + std::to_string(std::stoi(digits.substr(e + 1)) + u.power);
    for (const engine::Precision precision : {engine::Precision::Float, engine::Precision::Double}) {
      const NumberReading typed = readQuantity(digits + u.unit, u.si, precision);
      const NumberReading plain = readNumber(si, precision);
      ASSERT_EQ(typed.error, plain.error) << digits << u.unit;
      if (plain.ok()) {
        ASSERT_EQ(typed.value, plain.value) << digits << u.unit;
      }
    }
  }
}

TEST(QuoteTyped, EscapesControlCharactersAndBytesThatAreNoUtf8) {
  struct Case {
    // A std::string, since one case holds a zero byte that would end a C string.
    std::string typed;
    const char* quoted;
  };
  // Escaping goes byte by byte, but a whole character decides it: the three bytes e2 82 ac stay,
  // the same start cut short is escaped. The c2 9b literal is split before "2J" because a hex
  // escape would take the 2 as another digit.
  const Case cases[] = {
      {"abc", "'abc'"},
      {"a\nb", "'a\\nb'"},
      {"\t\r", "'\\t\\r'"},
      {"\x1b[31m", "'\\x1b[31m'"},
      {"\x7f", "'\\x7f'"},
      {std::string("a\0b", 3), "'a\\x00b'"},
      {"\xc2\x9b"
       "2J",
       "'\\xc2\\x9b2J'"},                          // C1 control CSI in UTF-8
      {"\xff", "'\\xff'"},                         // no UTF-8
      {"\xd0\xa0\xd0\xb0", "'\xd0\xa0\xd0\xb0'"},  // Cyrillic stays as typed
      {"\xe2\x82\xac", "'\xe2\x82\xac'"},
      {"\xe2\x82", "'\\xe2\\x82'"},  // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(quoteTyped(c.typed), c.quoted) << c.quoted;
}

TEST(ApplySettings, SaysWhyAValueIsRefused) {
  struct Case {
    std::vector<std::string> settings;
    const char* message;
  };
  const Case cases[] = {
      {{"Ua=+-5"}, "'+-5' for Ua is not a decimal number"},
      {{"j=1e39"}, "'1e39' for j is out of the range of a float"},
      {{"j=1e-50"}, "'1e-50' for j is out of the range of a float"},
      {{"S=\x1b[2J"}, "'\\x1b[2J' for S is not a decimal number"},
      {{"F\noo=1"}, "unknown input parameter 'F\\noo'"},
      {{"j\x07"}, "--set takes NAME=VALUE, not 'j\\x07'"},
      {{"j=1", "j=2"}, "the input parameter j is set twice"},
  };
  for (const Case& c : cases) {
    // A new design for each case, so no setting is carried over from the case before.
    engine::Design design(engine::classicModel());
    const auto message = applySettings(design, c.settings);
    ASSERT_TRUE(message.has_value()) << c.message;
    // Only the beginning of the message is compared; it may go on after the expected words.
    EXPECT_EQ(message->rfind(c.message, 0), 0u) << *message;
  }
  engine::Design design(engine::classicModel());
  // No message means that all settings were taken; the values are then read back through the
  // model's inputs.
  EXPECT_FALSE(applySettings(design, {"Ua=+1200", "S=-0.004"}).has_value());
  const formulas::InputParameters inputs = engine::classicInputs(design);
  EXPECT_EQ(inputs.Ua, 1200.0f);
  EXPECT_EQ(inputs.S, -0.004f);
}

}  // namespace
}  // namespace crtbeam::service

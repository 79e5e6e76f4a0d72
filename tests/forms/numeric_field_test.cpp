#include "forms/numeric_field.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "forms/program_forms.hpp"

namespace crtbeam::forms {
namespace {

struct NumberCase {
  std::string text;
  int impliedDecimals;
  std::optional<float> value;
};

void PrintTo(const NumberCase& c, std::ostream* out) {
  *out << '"' << c.text << "\" with " << c.impliedDecimals << " implied decimals";
}

class ReadNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, GivesTheNearestFloatOrAReadError) {
  const std::optional<float> read = readNumber(GetParam().text, GetParam().impliedDecimals);
  ASSERT_EQ(read.has_value(), GetParam().value.has_value());
  if (read) {
    EXPECT_EQ(*read, *GetParam().value);
    EXPECT_EQ(std::signbit(*read), std::signbit(*GetParam().value));
  }
}

const std::optional<float> kReadError = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadNumberTest,
    ::testing::Values(
        // Digits, points and implied decimals.
        NumberCase{"7000", 0, 7000.0f}, NumberCase{"1200", 0, 1200.0f},
        NumberCase{".0011", 4, 0.0011f}, NumberCase{".0011", 0, 0.0011f},
        NumberCase{"0011", 4, 0.0011f}, NumberCase{"2.8", 1, 2.8f}, NumberCase{"28", 1, 2.8f},
        NumberCase{"500.", 0, 500.0f}, NumberCase{"0500", 0, 500.0f},
        NumberCase{"5         ", 3, 0.005f}, NumberCase{"0.05      ", 3, 0.05f},
        NumberCase{"40000", 0, 40000.0f}, NumberCase{"-.5", 0, -0.5f}, NumberCase{"+7", 2, 0.07f},
        // Blanks count nowhere; a point alone or a blank field is zero.
        NumberCase{" 1 2 . 5 ", 0, 12.5f}, NumberCase{".         ", 3, 0.0f},
        NumberCase{"    ", 3, 0.0f}, NumberCase{"-.", 0, -0.0f},
        // Exponents: a letter E or e, or a sign alone, then an integer.
        NumberCase{"2.5E-2", 0, 0.025f}, NumberCase{"2.5e-2", 0, 0.025f},
        NumberCase{"1.5+3", 0, 1500.0f}, NumberCase{"15-1", 0, 1.5f}, NumberCase{"11E2", 1, 110.0f},
        NumberCase{"1e+3", 0, 1000.0f}, NumberCase{".E5", 0, 0.0f},
        // The nearest float to the decimal text, not to a double on the way.
        NumberCase{"16777217", 0, 16777216.0f},
        NumberCase{"1.0000000596046447753906251", 0, 1.00000012f},
        NumberCase{"3.4E38", 0, 3.4e38f}, NumberCase{"1E-50", 0, 0.0f}, NumberCase{"-1E-50", 0, -0.0f},
        NumberCase{"0E99999999", 0, 0.0f},
        // Read errors.
        NumberCase{"1.2.3", 0, kReadError}, NumberCase{"A000", 0, kReadError},
        NumberCase{"1A", 0, kReadError}, NumberCase{"[12", 0, kReadError},
        NumberCase{"-", 0, kReadError}, NumberCase{"+", 0, kReadError},
        NumberCase{"--1", 0, kReadError}, NumberCase{"12-", 0, kReadError},
        NumberCase{"1-2-3", 0, kReadError}, NumberCase{"1E", 0, kReadError},
        NumberCase{"1E+", 0, kReadError}, NumberCase{"E5", 0, kReadError},
        NumberCase{"1e5e", 0, kReadError}, NumberCase{"4E38", 0, kReadError},
        NumberCase{"1E99999999", 0, kReadError}));

TEST(ReadNumericField, ReadsExactlyTheFieldsColumnsOfATemplateRow) {
  const FormTemplate form = makeInputForm();
  EXPECT_EQ(readNumericField(form, 5, 47, 4, 0), 7000.0f);
  EXPECT_EQ(readNumericField(form, 6, 48, 5, 4), 0.0011f);
  // One column more takes in the marker, which is not part of a number.
  EXPECT_EQ(readNumericField(form, 5, 47, 5, 0), std::nullopt);
}

}  // namespace
}  // namespace crtbeam::forms

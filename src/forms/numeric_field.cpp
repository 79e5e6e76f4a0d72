#include "forms/numeric_field.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace crtbeam::forms {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSign(char c) { return c == '+' || c == '-'; }

// Far beyond any float exponent; larger exponents are held here so that the sum cannot overflow.
constexpr long kExponentLimit = 100000;

}  // namespace

std::optional<float> readNumber(std::string_view text, int impliedDecimals) {
  std::string compact;
  for (const char c : text) {
    if (c != ' ') compact += c;
  }

  // The text is rewritten as "-digits.digits" and an exponent for from_chars, which rounds
  // to the nearest float.
  std::size_t at = 0;
  const auto more = [&] { return at < compact.size(); };
  bool negative = false;
  if (more() && isSign(compact[at])) negative = compact[at++] == '-';

  std::string digits;
  bool point = false;
  bool anyDigit = false;
  std::size_t fractionDigits = 0;
  for (; more(); ++at) {
    const char c = compact[at];
    if (isDigit(c)) {
      digits += c;
      anyDigit = true;
      if (point) ++fractionDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // A blank field reads as zero, as does a point alone; a sign or an exponent needs a number.
  if (!anyDigit && !point) {
    if (compact.empty()) return 0.0f;
    return std::nullopt;
  }

  long exponent = 0;
  if (more()) {
    if (compact[at] == 'E' || compact[at] == 'e') ++at;
    else if (!isSign(compact[at])) return std::nullopt;
    bool negativeExponent = false;
    if (more() && isSign(compact[at])) negativeExponent = compact[at++] == '-';
    if (!more()) return std::nullopt;
    for (; more(); ++at) {
      if (!isDigit(compact[at])) return std::nullopt;
      exponent = std::min(exponent * 10 + (compact[at] - '0'), kExponentLimit);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (!anyDigit) return negative ? -0.0f : 0.0f;

  exponent -= static_cast<long>(point ? fractionDigits : static_cast<std::size_t>(impliedDecimals));
  const std::size_t firstSignificant = digits.find_first_not_of('0');
  if (firstSignificant == std::string::npos) return negative ? -0.0f : 0.0f;

  std::string normal = negative ? "-" : "";
  normal += digits;
  normal += 'e';
  normal += std::to_string(exponent);
  float value = 0;
  const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Below the smallest float the nearest float is zero; above the largest there is none.
    const long magnitude = static_cast<long>(digits.size() - firstSignificant) + exponent;
    if (magnitude > 0) return std::nullopt;
    return negative ? -0.0f : 0.0f;
  }
  if (error != std::errc{} || end != normal.data() + normal.size()) return std::nullopt;
  return value;
}

std::optional<float> readNumericField(const FormTemplate& form, int row, int firstColumn, int width,
                                      int impliedDecimals) {
  return readNumber(form.text(row, firstColumn, width), impliedDecimals);
}

}  // namespace crtbeam::forms

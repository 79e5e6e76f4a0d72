/*
 * Turns typed text into floats and stores them in the input parameters, giving an error wherever a
 * text is refused. readDecimal does the reading for both parseDecimal and applySettings.
 * applySettings works through its list in order and stops at the first refusal, so the values of
 * the settings before it are already in inputs when the message comes back.
 */
#include "driver/input_settings.hpp"

#include <charconv>
#include <cmath>
#include <set>

#include "platform/escaped_text.hpp"

namespace crtbeam::driver {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DecimalReading readDecimal(std::string_view text) {
  DecimalReading reading;
  std::string_view number = text;
  // from_chars reads a minus sign but no plus sign; one sign at most either way.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  // The test for an empty number comes first and guards both front() calls; it also refuses "" and
  // a lone "+". The other two refuse a second sign, as in "++5" and "+-5".
  if (number.empty() || number.front() == '+' || (text.front() == '+' && number.front() == '-')) {
    reading.error = DecimalError::Malformed;
    return reading;
  }
  // Only digits, one point and an exponent; from_chars would also take inf and nan.
  std::size_t at = number.front() == '-' ? 1 : 0;
  // The loop stops at the exponent, so nonzeroDigit speaks of the digits before it alone. That
  // tells a true zero such as "0e5" from "1e-60", which has a nonzero digit but no float to hold
  // it.
  bool digits = false, nonzeroDigit = false;
  for (; at < number.size() && (isDigit(number[at]) || number[at] == '.'); ++at) {
    digits |= isDigit(number[at]);
    nonzeroDigit |= isDigit(number[at]) && number[at] != '0';
  }
  if (!digits) {
    reading.error = DecimalError::Malformed;
    return reading;
  }
  float value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  // The whole text must be consumed: "1.2.3" passes the loop above, but from_chars stops at the
  // second point. This test precedes the range test, so "1e99x" is malformed while "1e99" is out
  // of range.
  if (result.ptr != number.data() + number.size() ||
      (result.ec != std::errc{} && result.ec != std::errc::result_out_of_range)) {
    reading.error = DecimalError::Malformed;
  } else if (result.ec == std::errc::result_out_of_range || !std::isfinite(value) ||
             (value == 0 && nonzeroDigit)) {
    reading.error = DecimalError::OutOfRange;
  } else {
    reading.value = value;
  }
  return reading;
}

std::optional<float> parseDecimal(std::string_view text) {
  const DecimalReading reading = readDecimal(text);
  if (!reading.ok()) return std::nullopt;
  return reading.value;
}

std::string_view decimalErrorText(DecimalError error) {
  if (error == DecimalError::OutOfRange) {
    return "is out of the range of a float: it is not a decimal number that a float can hold "
           "(a nonzero magnitude from 1.4E-45 to 3.4028235E+38)";
  }
  return "is not a decimal number";
}

std::string quoteTyped(std::string_view typed) {
  return "'" + platform::escapeControlCharacters(typed) + "'";
}

std::optional<std::string> applySettings(physics::InputParameters& inputs,
                                         const std::vector<std::string>& settings) {
  std::set<std::string> seen;
  for (const std::string& setting : settings) {
    // The first equals sign divides the setting, so "NAME=1=2" leaves "1=2" as the number, which
    // readDecimal refuses. "NAME=" leaves an empty text, refused as well.
    const auto equals = setting.find('=');
    if (equals == std::string::npos) {
      return "--set takes NAME=VALUE, not " + quoteTyped(setting);
    }
    const std::string name = setting.substr(0, equals);
    const std::string text = setting.substr(equals + 1);
    const physics::InputParameterName* parameter = nullptr;
    for (const auto& candidate : physics::kInputParameterNames) {
      if (candidate.name == name) parameter = &candidate;
    }
    if (!parameter) {
      std::string names;
      for (const auto& candidate : physics::kInputParameterNames) {
        names += (names.empty() ? "" : ", ") + std::string(candidate.name);
      }
      return "unknown input parameter " + quoteTyped(name) + " (the parameters are " + names + ")";
    }
    // A second setting of a name is refused even if it repeats the same value.
    if (!seen.insert(name).second) return "the input parameter " + name + " is set twice";
    const DecimalReading value = readDecimal(text);
    if (!value.ok()) {
      return quoteTyped(text) + " for " + name + " " + std::string(decimalErrorText(value.error));
    }
    inputs.*(parameter->field) = value.value;
  }
  return std::nullopt;
}

}  // namespace crtbeam::driver

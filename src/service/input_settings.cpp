#include "service/input_settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "engine/models.hpp"
#include "platform/escaped_text.hpp"
#include "service/name_messages.hpp"

namespace crtbeam::service {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace {

// The grammar of readDecimal, read into Number (float or double).
template <class Number>
DecimalError readInto(std::string_view text, Number& value) {
  std::string_view number = text;
  // from_chars reads a minus sign but no plus sign; one sign at most either way.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.front() == '+' || (text.front() == '+' && number.front() == '-')) {
    return DecimalError::Malformed;
  }
  // Only digits, one point and an exponent; from_chars would also take inf and nan.
  std::size_t at = number.front() == '-' ? 1 : 0;
  bool digits = false, nonzeroDigit = false;
  for (; at < number.size() && (isDigit(number[at]) || number[at] == '.'); ++at) {
    digits |= isDigit(number[at]);
    nonzeroDigit |= isDigit(number[at]) && number[at] != '0';
  }
  if (!digits) return DecimalError::Malformed;
  value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  if (result.ptr != number.data() + number.size() ||
      (result.ec != std::errc{} && result.ec != std::errc::result_out_of_range)) {
    return DecimalError::Malformed;
  }
  if (result.ec == std::errc::result_out_of_range || !std::isfinite(value) ||
      (value == 0 && nonzeroDigit)) {
    return DecimalError::OutOfRange;
  }
  return DecimalError::None;
}

}  // namespace

DecimalReading readDecimal(std::string_view text) {
  DecimalReading reading;
  float value = 0;
  reading.error = readInto(text, value);
  if (reading.ok()) reading.value = value;
  return reading;
}

NumberReading readNumber(std::string_view text, engine::Precision precision) {
  NumberReading reading;
  if (precision == engine::Precision::Float) {
    const DecimalReading decimal = readDecimal(text);
    reading.error = decimal.error;
    reading.value = decimal.value;
    return reading;
  }
  double value = 0;
  reading.error = readInto(text, value);
  if (reading.ok()) reading.value = value;
  return reading;
}

std::optional<float> parseDecimal(std::string_view text) {
  const DecimalReading reading = readDecimal(text);
  if (!reading.ok()) return std::nullopt;
  return reading.value;
}

std::string_view decimalErrorText(DecimalError error, engine::Precision precision) {
  if (error == DecimalError::OutOfRange) {
    return precision == engine::Precision::Float
               ? "is out of the range of a float: it is not a decimal number that a float can "
                 "hold (a nonzero magnitude from 1.4E-45 to 3.4028235E+38)"
               : "is out of the range of a double: it is not a decimal number that a double can "
                 "hold (a nonzero magnitude from 4.9E-324 to 1.7976931348623157E+308)";
  }
  return "is not a decimal number";
}

std::variant<long long, std::string> readWholeNumber(std::string_view option, std::string_view text,
                                                     long long low, long long high) {
  long long value = 0;
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isDigit(c);
  });
  const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!digits || read.ec != std::errc{} || value < low || value > high) {
    return std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not " + quoteTyped(text);
  }
  return value;
}

std::string quoteTyped(std::string_view typed) {
  return "'" + platform::escapeControlCharacters(typed) + "'";
}

std::optional<std::string> readInput(const engine::InputSpec& input, std::string_view text,
                                     double& value) {
  const std::string name(input.name);
  if (input.isChoice()) {
    std::string names;
    for (std::size_t k = 0; k < input.choices.size(); ++k) {
      if (input.choices[k].name == text) {
        value = static_cast<double>(k);
        return std::nullopt;
      }
      names += (names.empty() ? "" : ", ") + std::string(input.choices[k].name);
    }
    return quoteTyped(text) + " for " + name + " is none of its choices (" + names + ")";
  }
  if (input.hasAutomatic() && text == input.automaticWord) {
    value = engine::kAutomatic;
    return std::nullopt;
  }
  const NumberReading reading = readNumber(text, input.precision);
  if (!reading.ok()) {
    return quoteTyped(text) + " for " + name + " " +
           std::string(decimalErrorText(reading.error, input.precision)) +
           (input.hasAutomatic() ? " (or " + std::string(input.automaticWord) + ": " +
                                       std::string(input.automatic) + ")"
                                 : "");
  }
  value = reading.value;
  return std::nullopt;
}

std::optional<std::string> inputOfAnotherModel(const engine::Model& model, std::string_view name) {
  for (const engine::ModelEntry& entry : engine::modelEntries()) {
    const engine::Model* other = entry.model();
    if (!other || other == &model || !engine::findInput(*other, name)) continue;
    return quoteTyped(name) + " is an input of " + std::string(other->title()) + ", not of " +
           std::string(model.title());
  }
  return std::nullopt;
}

std::string unknownInputMessage(const engine::Model& model, std::string_view name) {
  const std::string names = engine::inputNames(model);
  if (const auto other = inputOfAnotherModel(model, name)) {
    return *other + " (its parameters are " + names + ")";
  }
  std::vector<std::string> known;
  for (const engine::InputSpec& spec : model.inputs()) known.emplace_back(spec.name);
  return unknownNameMessage("input parameter", name, known, "parameters");
}

std::optional<std::string> applySettings(engine::Design& design,
                                         const std::vector<std::string>& settings) {
  const engine::Model& model = design.model();
  std::set<std::string> seen;
  for (const std::string& setting : settings) {
    const auto equals = setting.find('=');
    if (equals == std::string::npos) {
      return "--set takes NAME=VALUE, not " + quoteTyped(setting);
    }
    const std::string name = setting.substr(0, equals);
    const std::string text = setting.substr(equals + 1);
    const std::optional<std::size_t> input = engine::findInput(model, name);
    if (!input) return unknownInputMessage(model, name);
    if (!seen.insert(name).second) return "the input parameter " + name + " is set twice";
    double value = 0;
    if (auto error = readInput(model.inputs()[*input], text, value)) return error;
    design.set(*input, value);
  }
  return std::nullopt;
}

std::vector<std::string> settingNames(const std::vector<std::string>& settings) {
  std::vector<std::string> names;
  for (const std::string& setting : settings) names.push_back(setting.substr(0, setting.find('=')));
  return names;
}

}  // namespace crtbeam::service

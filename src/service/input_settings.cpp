/*
 * Turns typed text into numbers and choices, and refused text into the message to show. A quantity
 * goes through readQuantity, which splits off the unit, moves its power of ten into the decimal
 * text and leaves the rounding to readNumber. Errors travel as a DecimalError and become words in
 * refusedQuantityMessage, which needs the same unit and precision the value was read with.
 * readInput and readLensPosition join these two halves, and applySettings runs readInput over
 * NAME=VALUE texts and stores the values in a design. Nothing here keeps state between calls.
 */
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

// Compares with the ASCII digits directly, so neither the locale nor a negative char matters, as
// they would with std::isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace {

// The grammar of readDecimal, read into Number (float or double).
template <class Number>
DecimalError readInto(std::string_view text, Number& value) {
  std::string_view number = text;
  // from_chars reads a minus sign but no plus sign; one sign at most either way.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  // The untouched text still shows a plus sign removed above: "+-1" leaves "-1", which from_chars
  // alone would accept.
  if (number.empty() || number.front() == '+' || (text.front() == '+' && number.front() == '-')) {
    return DecimalError::Malformed;
  }
  // Only digits, one point and an exponent; from_chars would also take inf and nan.
  std::size_t at = number.front() == '-' ? 1 : 0;
  bool digits = false, nonzeroDigit = false;
  // Stops at the first character that is neither digit nor point, so the exponent's digits do not
  // count: "0e5" has no nonzero digit and is a true zero. Several points pass here; from_chars
  // stops at the second one, and the check of its end refuses the text.
  for (; at < number.size() && (isDigit(number[at]) || number[at] == '.'); ++at) {
    digits |= isDigit(number[at]);
    nonzeroDigit |= isDigit(number[at]) && number[at] != '0';
  }
  // "inf", "nan", "." and a lone "-" end here.
  if (!digits) return DecimalError::Malformed;
  value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  // Text left over, as in "1e" or "1.2.3", makes the whole malformed. An out-of-range result may
  // pass, since from_chars has then still read to the end of the number.
  if (result.ptr != number.data() + number.size() ||
      (result.ec != std::errc{} && result.ec != std::errc::result_out_of_range)) {
    return DecimalError::Malformed;
  }
  // Catches underflow as well: "1e-60" as a float must not pass for a zero, while "0.000" has no
  // nonzero digit and does.
  if (result.ec == std::errc::result_out_of_range || !std::isfinite(value) ||
      (value == 0 && nonzeroDigit)) {
    return DecimalError::OutOfRange;
  }
  return DecimalError::None;
}

}  // namespace

// Copies the value out only on success, so a refused reading holds 0.
DecimalReading readDecimal(std::string_view text) {
  DecimalReading reading;
  float value = 0;
  reading.error = readInto(text, value);
  if (reading.ok()) reading.value = value;
  return reading;
}

NumberReading readNumber(std::string_view text, engine::Precision precision) {
  NumberReading reading;
  // A float is read from the text as a float and then widened. Reading a double and narrowing it
  // would round twice and could end on a neighbouring float.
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

namespace {

// "a length", "an angle".
std::string withArticle(std::string_view name) {
  const bool vowel = !name.empty() && std::string_view("aeiou").find(name.front()) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + std::string(name);
}

// Where the decimal number at the start of text ends: an optional sign, digits with one point
// and an exponent of digits (what readInto reads); also where its exponent's digits begin
// (npos without one).
struct NumberExtent {
  std::size_t end = 0, exponent = std::string_view::npos;
};
// Takes characters without judging them: "1.2.3" is all number here, and readInto refuses it
// later. An end of 0 means that text does not start with a sign, a digit or a point.
NumberExtent numberExtent(std::string_view text) {
  NumberExtent extent;
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && (isDigit(text[at]) || text[at] == '.')) ++at;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t digits = at + 1;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
    std::size_t end = digits;
    while (end < text.size() && isDigit(text[end])) ++end;
    // An e counts as an exponent only with digits after it. In "4e3mm" the number ends at index 3
    // and the exponent starts at index 2; in "4em" the number ends at index 1 and "em" is left as
    // the unit.
    if (end > digits) {
      // Points at the exponent's sign if it has one. scaledNumber relies on that, and on the e
      // standing just before.
      extent.exponent = at + 1;
      at = end;
    }
  }
  extent.end = at;
  return extent;
}

// The number's text with its exponent raised by power: exact, as the decimal it stands for.
std::string scaledNumber(std::string_view number, const NumberExtent& extent, int power) {
  // Works on the text because multiplying the value by 0.001 would add a rounding of its own. With
  // power -3, "4" becomes "4e-3" and "4e3" becomes "4e0".
  if (power == 0) return std::string(number);
  long long exponent = 0;
  std::string_view mantissa = number;
  if (extent.exponent != std::string_view::npos) {
    mantissa = number.substr(0, extent.exponent - 1);
    std::string_view digits = number.substr(extent.exponent);
    const bool negative = !digits.empty() && digits.front() == '-';
    // from_chars reads no plus sign, and a minus sign has to come off so that the cap below works
    // on the magnitude.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // an exponent beyond any double's reads as one far beyond it, with its sign
    if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc{} ||
        exponent > 100000) {
      // On overflow from_chars leaves exponent at 0, which would make a huge number look ordinary.
      // The cap also leaves room to add power.
      exponent = 100000;
    }
    if (negative) exponent = -exponent;
  }
  return std::string(mantissa) + "e" + std::to_string(exponent + power);
}

}  // namespace

NumberReading readQuantity(std::string_view text, std::string_view siUnit,
                           engine::Precision precision) {
  const NumberExtent extent = numberExtent(text);
  std::string_view unitText = text.substr(extent.end);
  const std::string_view number = text.substr(0, extent.end);
  // blanks between the number and its unit, none after it
  std::size_t blanks = 0;
  while (blanks < unitText.size() && (unitText[blanks] == ' ' || unitText[blanks] == '\t')) ++blanks;
  // Plain numbers go on whole, and so does text that cannot be split. "4 " keeps its trailing
  // blank and is refused by readNumber, as is "mm", which has no number at its start.
  if (unitText.empty() || blanks == unitText.size() || extent.end == 0) {
    return readNumber(text, precision);
  }
  unitText.remove_prefix(blanks);
  NumberReading reading;
  // Only the form counts here, so a range error is dropped: "1e310mm" is beyond a double as typed
  // but is 1e307 in metres. The scaled text is checked for range at the end.
  reading.error = readNumber(number, engine::Precision::Double).error;
  if (reading.error == DecimalError::Malformed) return reading;
  reading.error = DecimalError::None;
  const std::optional<engine::TypedUnit> unit = engine::findUnit(unitText);
  const engine::Dimension* dimension = engine::dimensionOf(siUnit);
  if (!unit) {
    // Trailing text is an unknown unit only if the quantity takes units; otherwise the text is
    // simply no number.
    reading.error = dimension ? DecimalError::UnknownUnit : DecimalError::Malformed;
    return reading;
  }
  // Dimensions are compared by address, so findUnit and dimensionOf have to point to the same
  // object for the same dimension.
  if (!dimension || unit->dimension != dimension) {
    reading.error = dimension ? DecimalError::WrongUnit : DecimalError::UnitNotTaken;
    reading.typed = unit->dimension;
    return reading;
  }
  return readNumber(scaledNumber(number, extent, unit->unit.power), precision);
}

// Uses dimension and reading.typed without testing them, so siUnit must be the one given to
// readQuantity. That function reports WrongUnit and UnknownUnit only when there is a dimension,
// and sets typed for WrongUnit and UnitNotTaken.
std::string refusedQuantityMessage(const Subject& subject, std::string_view text,
                                   const NumberReading& reading, std::string_view siUnit,
                                   engine::Precision precision) {
  const engine::Dimension* dimension = engine::dimensionOf(siUnit);
  const std::string name(subject.name);
  const std::string quoted = quoteTyped(text);
  const std::string refused = subject.inWords ? name + " " + quoted : quoted + " for " + name;
  switch (reading.error) {
    case DecimalError::WrongUnit:
      return name + " takes " + withArticle(dimension->name) + " (" + engine::namedUnits(*dimension) +
             "): " + quoted + " is " + withArticle(reading.typed->name);
    case DecimalError::UnitNotTaken:
      return name + " takes a number without a unit: " + quoted + " is " +
             withArticle(reading.typed->name);
    case DecimalError::UnknownUnit:
      return refused + " is not a decimal number with a unit of " + std::string(dimension->name) +
             " (" + engine::namedUnits(*dimension) + ")";
    // Malformed and OutOfRange end here, the latter with the limits of the precision.
    default:
      return refused + " " + std::string(decimalErrorText(reading.error, precision));
  }
}

std::optional<std::string> readLensPosition(const engine::Model& model, std::string_view text,
                                            double& value) {
  const NumberReading reading = readQuantity(text, engine::kLensUnit, model.precision());
  if (!reading.ok()) {
    return refusedQuantityMessage({"the lens position", true}, text, reading, engine::kLensUnit,
                                  model.precision());
  }
  // Reached only on success, so the caller's number survives a refused text.
  value = reading.value;
  return std::nullopt;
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
  // from_chars would take a minus sign and stop quietly at the x of "12x"; testing all the
  // characters refuses both.
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isDigit(c);
  });
  const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too long for long long is refused through read.ec, before its value is compared.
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
        // A choice is stored as its index in choices, so the order of that list is part of the
        // value's meaning. The match is exact, case included.
        value = static_cast<double>(k);
        return std::nullopt;
      }
      // The list is complete only when no choice matched, the one case that uses it.
      names += (names.empty() ? "" : ", ") + std::string(input.choices[k].name);
    }
    return quoteTyped(text) + " for " + name + " is none of its choices (" + names + ")";
  }
  // Tested before the number is read, because the number reader would refuse a word. kAutomatic is
  // stored in place of a typed value.
  if (input.hasAutomatic() && text == input.automaticWord) {
    value = engine::kAutomatic;
    return std::nullopt;
  }
  const NumberReading reading = readQuantity(text, input.unit, input.precision);
  if (!reading.ok()) {
    return refusedQuantityMessage({input.name}, text, reading, input.unit, input.precision) +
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
    // An entry without a model is skipped, and the asking model is told apart by its address. If
    // several other models have the name, the first entry wins.
    if (!other || other == &model || !engine::findInput(*other, name)) continue;
    return quoteTyped(name) + " is an input of " + std::string(other->title()) + ", not of " +
           std::string(model.title());
  }
  return std::nullopt;
}

std::string unknownInputMessage(const engine::Model& model, std::string_view name) {
  const std::string names = engine::inputNames(model);
  // A name that belongs to another model gets that explanation; only a name found in none goes to
  // unknownNameMessage with the known ones.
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
    // Splits at the first equals sign, so "S=a=b" gives the name S and the text "a=b".
    const auto equals = setting.find('=');
    if (equals == std::string::npos) {
      return "--set takes NAME=VALUE, not " + quoteTyped(setting);
    }
    const std::string name = setting.substr(0, equals);
    const std::string text = setting.substr(equals + 1);
    const std::optional<std::size_t> input = engine::findInput(model, name);
    if (!input) return unknownInputMessage(model, name);
    // A repeat is refused even if both values agree. The name is already known to be an input
    // here, so a mistyped name is reported as unknown even when it comes twice.
    if (!seen.insert(name).second) return "the input parameter " + name + " is set twice";
    double value = 0;
    if (auto error = readInput(model.inputs()[*input], text, value)) return error;
    // Settings take effect one by one: after a later error the design keeps the ones before it and
    // is only partly set.
    design.set(*input, value);
  }
  return std::nullopt;
}

std::vector<std::string> settingNames(const std::vector<std::string>& settings) {
  std::vector<std::string> names;
  // Without an equals sign find gives npos, and the whole setting counts as the name.
  for (const std::string& setting : settings) names.push_back(setting.substr(0, setting.find('=')));
  return names;
}

}  // namespace crtbeam::service

// What the headless commands read from their command line: decimal numbers as floats or
// doubles, with a unit of their quantity's dimension after them where the quantity has one
// ("4mm", "4 mm", "40kV"; engine/units.hpp), the inputs of a model by name (--set NAME=VALUE),
// the lens position, and the text of a rejected value echoed back safely. The design files, the
// API and the Python module read their numbers through the same functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/model.hpp"
#include "engine/units.hpp"

namespace crtbeam::service {

enum class DecimalError {
  None,
  Malformed,   // not a decimal number (also a second sign, inf, nan, blanks)
  OutOfRange,  // a decimal number whose magnitude a float cannot hold, or a nonzero one
               // that would round to zero
  UnknownUnit,   // a decimal number followed by what is no unit
  WrongUnit,     // a decimal number with a unit of another dimension than its quantity's
  UnitNotTaken,  // a decimal number with a unit, for a quantity that has none
};

struct DecimalReading {
  float value = 0;
  DecimalError error = DecimalError::None;
  bool ok() const { return error == DecimalError::None; }
};

// Reads an optional sign, digits with an optional point and an optional exponent, as the
// nearest float.
DecimalReading readDecimal(std::string_view text);

// The same as the nearest number of a precision (a float widened, or a double).
struct NumberReading {
  double value = 0;
  DecimalError error = DecimalError::None;
  const engine::Dimension* typed = nullptr;  // the typed unit's (WrongUnit, UnitNotTaken)
  bool ok() const { return error == DecimalError::None; }
};
NumberReading readNumber(std::string_view text, engine::Precision precision);

// A decimal number in the SI unit siUnit (a unit of the models' tables, "" or "-" for none),
// optionally followed by blanks and a unit of its dimension: the value in the SI unit, the
// nearest of the precision to the decimal number the unit makes ("4mm" reads as "4e-3" does).
// Without a unit the SI unit holds.
NumberReading readQuantity(std::string_view text, std::string_view siUnit,
                           engine::Precision precision);

// How a refused value is named in its message: an input or a figure by its name ("'x' for S
// is not a decimal number", "S takes a length (m, mm, µm): '40kV' is a voltage"), or a
// quantity in words ("the lens position 'x' is not a decimal number").
struct Subject {
  std::string_view name;
  bool inWords = false;
};
// The message of a value readQuantity refused.
std::string refusedQuantityMessage(const Subject& subject, std::string_view text,
                                   const NumberReading& reading, std::string_view siUnit,
                                   engine::Precision precision);

// The lens position of a model as typed (in m, or with a unit of length); the message of a
// refused text otherwise.
std::optional<std::string> readLensPosition(const engine::Model& model, std::string_view text,
                                            double& value);

// The value of readDecimal, nullopt on any error.
std::optional<float> parseDecimal(std::string_view text);

// What is wrong with a refused value, to follow its quoted text: "is not a decimal number",
// or "is out of the range of a float: ..." (of a double for Double).
std::string_view decimalErrorText(DecimalError error,
                                  engine::Precision precision = engine::Precision::Float);

// A whole number of an option from low to high, or the message for anything else ("--jobs takes
// a whole number from 1 to 1024, not 'x'").
std::variant<long long, std::string> readWholeNumber(std::string_view option, std::string_view text,
                                                     long long low, long long high);

// The typed text between single quotes, with control characters (C0, DEL, C1) and bytes that
// are no UTF-8 written as escapes (\n, \t, \x1b, ...), so that an echo cannot act on the
// terminal.
std::string quoteTyped(std::string_view typed);

// Reads the value of one of a model's inputs as typed: a decimal number in the input's
// precision (with a unit of its dimension), or the name of one of its choices; an error message
// that names the input.
std::optional<std::string> readInput(const engine::InputSpec& input, std::string_view text,
                                     double& value);

// "'Rx' is an input of the classic model, not of the physical model" when NAME is an input of
// another model; none otherwise.
std::optional<std::string> inputOfAnotherModel(const engine::Model& model, std::string_view name);

// Why NAME is no input of the model: unknown, or an input of another model ("'Rx' is an input
// of the classic model, not of the physical model (its parameters are ...)").
std::string unknownInputMessage(const engine::Model& model, std::string_view name);

// Applies NAME=VALUE settings to the inputs of a design; an error message for an unknown name,
// a value readInput refuses or a repeated name.
std::optional<std::string> applySettings(engine::Design& design,
                                         const std::vector<std::string>& settings);

// The names that settings set, in their order.
std::vector<std::string> settingNames(const std::vector<std::string>& settings);

}  // namespace crtbeam::service

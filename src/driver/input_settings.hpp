// What the headless commands read from their command line: decimal numbers as floats, the
// input parameters by name (--set NAME=VALUE), and the text of a rejected value echoed back
// safely.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/classic/physics/input_parameters.hpp"

namespace crtbeam::driver {

enum class DecimalError {
  None,
  Malformed,   // not a decimal number (also a second sign, inf, nan, blanks)
  OutOfRange,  // a decimal number whose magnitude a float cannot hold, or a nonzero one
               // that would round to zero
};

struct DecimalReading {
  float value = 0;
  DecimalError error = DecimalError::None;
  bool ok() const { return error == DecimalError::None; }
};

// Reads an optional sign, digits with an optional point and an optional exponent, as the
// nearest float.
DecimalReading readDecimal(std::string_view text);

// The value of readDecimal, nullopt on any error.
std::optional<float> parseDecimal(std::string_view text);

// What is wrong with a refused value, to follow its quoted text: "is not a decimal number",
// or "is out of the range of a float: ...".
std::string_view decimalErrorText(DecimalError error);

// The typed text between single quotes, with control characters (C0, DEL, C1) and bytes that
// are no UTF-8 written as escapes (\n, \t, \x1b, ...), so that an echo cannot act on the
// terminal.
std::string quoteTyped(std::string_view typed);

// Applies NAME=VALUE settings to the inputs; an error message for an unknown name, a malformed
// or out-of-range number or a repeated name.
std::optional<std::string> applySettings(physics::InputParameters& inputs,
                                         const std::vector<std::string>& settings);

}  // namespace crtbeam::driver

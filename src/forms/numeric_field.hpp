// Numbers read from the fixed columns of a form row, as the input form and the lens prompt hold
// them: blanks ignored, an optional exponent, and implied decimals when no point is written.
#pragma once

#include <optional>
#include <string_view>

#include "forms/form_template.hpp"

namespace crtbeam::forms {

// The nearest float to the number written in text; nothing when the text is not a number or
// its value lies beyond the range of float (a value too small for float reads as zero).
// Without a decimal point the last impliedDecimals digits are the fraction: "0011" with 4
// implied decimals is 0.0011, ".0011" is 0.0011 whatever their count.
std::optional<float> readNumber(std::string_view text, int impliedDecimals);

// The number in width columns of a template row from firstColumn, both counted from 1.
std::optional<float> readNumericField(const FormTemplate& form, int row, int firstColumn, int width,
                                      int impliedDecimals);

}  // namespace crtbeam::forms

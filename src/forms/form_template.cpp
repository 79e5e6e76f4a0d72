/*
 * Copies a form's text into a fixed array once its size has been checked, then hands out
 * bounds-checked views of that array.
 */
#include "forms/form_template.hpp"

#include <algorithm>
#include <stdexcept>

namespace crtbeam::forms {

FormTemplate::FormTemplate(int rows, int width, std::string_view text) : rows_(rows), width_(width) {
  if (rows < 1 || rows > kMaxRows || width < 1 || width > kMaxWidth) {
    throw std::invalid_argument("a form has 1 to 25 rows of 1 to 80 characters");
  }
  if (text.size() != static_cast<std::size_t>(rows * width)) {
    throw std::invalid_argument("the form text is not rows × width characters");
  }
  std::copy(text.begin(), text.end(), bytes_.begin());
}

std::string_view FormTemplate::row(int row) const { return text(row, 1, width_); }

std::string_view FormTemplate::text(int row, int firstColumn, int width) const {
  // Zero width passes and gives an empty view, even at firstColumn width_ + 1.
  if (row < 1 || row > rows_ || firstColumn < 1 || width < 0 || firstColumn - 1 + width > width_) {
    throw std::out_of_range("outside the form");
  }
  // In a form 34 wide, row 5, column 11 starts at byte 4 * 34 + 10 = 146. The view must not
  // outlive the form.
  return {bytes_.data() + (row - 1) * width_ + (firstColumn - 1), static_cast<std::size_t>(width)};
}

}  // namespace crtbeam::forms

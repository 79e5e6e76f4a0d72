// A form held as rows of fixed width in code page 866, row after row without separators; the
// byte 0x7F marks the field regions. The form editor edits it in place, so a form shown again
// shows the user's last text.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace crtbeam::forms {

class FormTemplate {
 public:
  static constexpr unsigned char kFieldMarker = 0x7F;
  static constexpr int kMaxRows = 25;
  static constexpr int kMaxWidth = 80;
  static constexpr int kCapacity = kMaxRows * kMaxWidth;

  // text holds rows × width bytes, row after row. Throws std::invalid_argument when the size
  // does not match or lies outside 1..25 rows and 1..80 columns.
  FormTemplate(int rows, int width, std::string_view text);

  int rows() const { return rows_; }
  int width() const { return width_; }

  // One row, counted from 1.
  std::string_view row(int row) const;
  // width characters of a row from firstColumn, row and column counted from 1.
  std::string_view text(int row, int firstColumn, int width) const;

  // The whole fixed area, the rows first: the editor works on the rows and width it is given
  // and so never reaches beyond this area.
  std::span<char, kCapacity> storage() { return bytes_; }

  friend bool operator==(const FormTemplate&, const FormTemplate&) = default;

 private:
  int rows_;
  int width_;
  std::array<char, kCapacity> bytes_{};
};

}  // namespace crtbeam::forms

// A form's rows as a terminal shows them at its place, for tests that read the screen of a
// tmux pane: each row from the given column, field markers as blanks, trailing blanks cut.
#pragma once

#include <string>
#include <vector>

#include "forms/form_template.hpp"
#include "platform/cp866.hpp"

namespace crtbeam::testing {

inline std::vector<std::string> formLines(const forms::FormTemplate& form, int column) {
  std::vector<std::string> out;
  for (int row = 1; row <= form.rows(); ++row) {
    std::string line(static_cast<std::size_t>(column - 1), ' ');
    for (const char c : form.row(row)) {
      const auto byte = static_cast<unsigned char>(c);
      platform::appendUtf8(line, byte == forms::FormTemplate::kFieldMarker
                                     ? U' '
                                     : platform::unicodeFromCp866(byte));
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(line);
  }
  return out;
}

}  // namespace crtbeam::testing

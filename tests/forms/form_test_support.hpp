// What the form tests share: a keyboard that replays keys and keeps a dump of the screen at
// every wait for a key (so that a test sees the form while it is shown), and key helpers.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "forms/form_template.hpp"
#include "platform/cp866.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/screen_dump.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::forms::testing {

struct ScreenSnapshot {
  std::string text;
  std::string attributes;
  terminal::CursorPosition cursor;
  // The raw character and attribute bytes of every cell, row after row.
  std::string characters;
  std::string attributeBytes;

  unsigned char characterAt(int row, int column) const {
    return static_cast<unsigned char>(characters[static_cast<std::size_t>(row * 80 + column)]);
  }
  unsigned char attributeAt(terminal::CursorPosition at) const {
    return static_cast<unsigned char>(attributeBytes[static_cast<std::size_t>(at.row * 80 + at.column)]);
  }
};

class WatchingKeyboard final : public terminal::Keyboard {
 public:
  explicit WatchingKeyboard(const terminal::TextScreen& screen) : screen_(screen) {}

  void add(terminal::Key key) { script_.add(key); }
  // Each byte of a code page 866 text as a typed character.
  void type(std::string_view cp866) {
    for (const char c : cp866) {
      script_.add(terminal::keys::character(static_cast<unsigned char>(c)));
    }
  }
  void addUtf8(std::string_view utf8) { type(platform::cp866FromUtf8(utf8)); }

  terminal::Key waitKey() override {
    std::string characters;
    std::string attributes;
    for (int row = 0; row < terminal::TextScreen::kRows; ++row) {
      for (int column = 0; column < terminal::TextScreen::kColumns; ++column) {
        characters += static_cast<char>(screen_.cellAt(row, column).character);
        attributes += static_cast<char>(screen_.cellAt(row, column).attribute);
      }
    }
    snapshots_.push_back({terminal::screenText(screen_), terminal::screenAttributes(screen_),
                          screen_.cursor(), std::move(characters), std::move(attributes)});
    return script_.waitKey();
  }

  std::size_t remaining() const { return script_.remaining(); }
  const std::vector<ScreenSnapshot>& snapshots() const { return snapshots_; }
  const ScreenSnapshot& last() const { return snapshots_.back(); }

 private:
  const terminal::TextScreen& screen_;
  terminal::ScriptedKeyboard script_;
  std::vector<ScreenSnapshot> snapshots_;
};

// A template from UTF-8 rows, "⌂" standing for the field marker; rows are padded with blanks.
inline FormTemplate formFromUtf8(int width, std::initializer_list<std::string_view> rows) {
  std::string text;
  for (const std::string_view row : rows) {
    std::string utf8(row);
    for (std::size_t at; (at = utf8.find("⌂")) != std::string::npos;) utf8.replace(at, 3, "\x7F");
    std::string bytes = platform::cp866FromUtf8(utf8);
    if (bytes.size() > static_cast<std::size_t>(width)) throw std::invalid_argument("row too long");
    bytes.resize(static_cast<std::size_t>(width), ' ');
    text += bytes;
  }
  return FormTemplate(static_cast<int>(rows.size()), width, text);
}

// One line of a screen dump, counted from 1.
inline std::string dumpLine(const std::string& dump, int row) {
  std::size_t start = 0;
  for (int i = 1; i < row; ++i) start = dump.find('\n', start) + 1;
  return dump.substr(start, dump.find('\n', start) - start);
}

}  // namespace crtbeam::forms::testing

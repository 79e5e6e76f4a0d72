// Random key sequences on the program's three forms, shown one after another with one editor so
// that resume positions also pass from form to form.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "forms/form_editor.hpp"
#include "forms/program_forms.hpp"
#include "platform/cp866.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::forms {
namespace {

using terminal::Cell;
using terminal::Key;
using terminal::TextScreen;
namespace keys = terminal::keys;

// A fixed seed makes a failing sequence come back on the next run with the same standard library;
// the engine's numbers are set by the standard, but those of uniform_int_distribution are not.
constexpr unsigned kSeed = 20240607;
constexpr int kSequencesPerForm = 2000;

using Cells = std::array<Cell, TextScreen::kRows * TextScreen::kColumns>;

// Copies the screen row by row, so the cell at (row, column) lies at row * kColumns + column;
// waitKey() uses the same index to look cells up.
Cells cellsOf(const TextScreen& screen) {
  Cells cells;
  for (int row = 0; row < TextScreen::kRows; ++row) {
    for (int column = 0; column < TextScreen::kColumns; ++column) {
      cells[static_cast<std::size_t>(row * TextScreen::kColumns + column)] = screen.cellAt(row, column);
    }
  }
  return cells;
}

// The lower and right edges are exclusive: top 4 with 3 rows covers rows 4, 5 and 6.
struct Rectangle {
  int top, left, rows, width;  // 0-based
  bool contains(int row, int column) const {
    return row >= top && row < top + rows && column >= left && column < left + width;
  }
};

// Replays the keys and checks at every wait that nothing outside the form has changed and that
// the cursor stands inside the form.
class GuardingKeyboard final : public terminal::Keyboard {
 public:
  // Keeps a reference, so the screen has to outlive the keyboard; the test declares the screen
  // first.
  explicit GuardingKeyboard(const TextScreen& screen) : screen_(screen) {}

  // Must be called before each showing with a copy taken beforehand, since waitKey() judges the
  // screen against it.
  void expect(const Cells& beneath, Rectangle form) {
    beneath_ = beneath;
    form_ = form;
  }
  void add(Key key) { script_.add(key); }
  std::size_t remaining() const { return script_.remaining(); }
  // Empty while nothing has gone wrong. It is never cleared, so the first violation stays the one
  // reported.
  const std::string& firstViolation() const { return violation_; }

  // The check runs before the next key is handed out and so sees what the previous key left on the
  // screen. After a violation the keys are still served, which lets the form end normally; the
  // test reads the violation once showForm() has returned.
  Key waitKey() override {
    if (violation_.empty()) {
      const terminal::CursorPosition at = screen_.cursor();
      if (!form_.contains(at.row, at.column)) violation_ = "cursor outside the form";
      for (int row = 0; row < TextScreen::kRows && violation_.empty(); ++row) {
        for (int column = 0; column < TextScreen::kColumns; ++column) {
          if (form_.contains(row, column)) continue;
          if (screen_.cellAt(row, column) != beneath_[static_cast<std::size_t>(row * TextScreen::kColumns + column)]) {
            violation_ = "cell " + std::to_string(row) + "," + std::to_string(column) + " written outside the form";
            break;
          }
        }
      }
    }
    return script_.waitKey();
  }

 private:
  const TextScreen& screen_;
  terminal::ScriptedKeyboard script_;
  Cells beneath_{};
  Rectangle form_{};
  std::string violation_;
};

// Draws a kind out of 100: 40 arrows, 40 typable characters, 6 from the low range, 4 from the high
// one, 4 special keys, 2 slashes or question marks and 4 exit keys. Arrows and typing dominate so
// that sequences get deep into the fields before an exit key comes.
Key randomKey(std::mt19937& random) {
  static constexpr auto kTypable = platform::cp866Text(u8"0123456789+-.=eEACFHLRVАВГКМОФкмнп[],;│ xyZЖя\u00A0");
  std::uniform_int_distribution<int> kind(0, 99);
  const int k = kind(random);
  if (k < 40) {
    static constexpr std::array<Key, 4> kArrows = {keys::kUp, keys::kDown, keys::kLeft, keys::kRight};
    return kArrows[static_cast<std::size_t>(random() % kArrows.size())];
  }
  if (k < 80) return keys::character(static_cast<unsigned char>(kTypable.view()[random() % kTypable.size]));
  // Adding 1 keeps zero out: the range is 1 to 0x7F.
  if (k < 86) return keys::character(static_cast<unsigned char>(1 + random() % 0x7F));  // controls, ASCII, DEL
  // The remainder is at most 0x7E, so this covers 0x80 to 0xFE.
  if (k < 90) return keys::character(static_cast<unsigned char>(0x80 + random() % 0x7F));
  if (k < 94) return Key{0, static_cast<unsigned char>(1 + random() % 0xFF)};  // special keys, never Ctrl-Break
  if (k < 96) return keys::character(random() % 2 ? '/' : '?');
  static constexpr std::array<Key, 3> kExits = {keys::kEsc, keys::kEnter, keys::kF1};
  return kExits[random() % kExits.size()];
}

// The form keeps its edits from one sequence to the next, while the original is a copy from before
// the first key, against which the text outside the fields is compared.
struct FormUnderTest {
  const char* name;
  FormTemplate form;
  FormPlacement placement;
  bool numeric;
  FormTemplate original;
  std::vector<bool> inField;  // per template byte: inside a field region (not a marker)
  std::vector<int> exitRows;  // the form rows that hold fields
};

// Walks each row and flips between inside and outside at every marker, starting outside again on
// each row. With M for a marker, "aMbcM" gives 0, 0, 1, 1, 0: the markers count as outside, so
// they too must stay unchanged. The flags are appended row after row, which fixes the index the
// test uses.
FormUnderTest prepare(const char* name, FormTemplate form, FormPlacement placement, bool numeric) {
  FormUnderTest prepared{name, form, placement, numeric, form, {}, {}};
  for (int row = 1; row <= form.rows(); ++row) {
    bool inside = false;
    bool hasField = false;
    for (const char c : form.row(row)) {
      const bool marker = static_cast<unsigned char>(c) == FormTemplate::kFieldMarker;
      if (marker) inside = !inside;
      prepared.inField.push_back(inside && !marker);
      hasField = hasField || marker;
    }
    if (hasField) prepared.exitRows.push_back(row);
  }
  return prepared;
}

// Random characters and attributes beneath the form make it very likely that a cell not restored
// is noticed; a blank screen could hide it. The cursor also ends at a random place, because its
// return is checked as well.
void fillRandomly(TextScreen& screen, std::mt19937& random) {
  for (int row = 0; row < TextScreen::kRows; ++row) {
    for (int column = 0; column < TextScreen::kColumns; ++column) {
      screen.setCursor({row, column});
      screen.writeCell({static_cast<unsigned char>(random()), static_cast<unsigned char>(random())});
    }
  }
  screen.setCursor({static_cast<int>(random() % TextScreen::kRows), static_cast<int>(random() % TextScreen::kColumns)});
}

// Accepts 0, the number of a row that holds a field, or that number plus 100: for a field in row
// 5, the codes 5 and 105.
bool isValidExitCode(const FormUnderTest& f, int code) {
  if (code == 0) return true;
  for (const int row : f.exitRows) {
    if (code == row || code == row + 100) return true;
  }
  return false;
}

TEST(FormEditorProperty, RandomKeysStayInTheFormRestoreTheScreenAndKeepTheTextOutsideFields) {
  static constexpr auto kNumericCharacters = platform::cp866Text(u8"+-.0123456789ACEFHLRV[eАВГКМОФкмнп");
  std::mt19937 random(kSeed);
  TextScreen screen;
  GuardingKeyboard keyboard(screen);
  // One editor serves all three forms, so whatever it remembers from one is present when the next
  // is shown.
  FormEditor editor(screen, keyboard);
  std::vector<FormUnderTest> forms;
  forms.push_back(prepare("input form", makeInputForm(), kInputFormPlacement, true));
  forms.push_back(prepare("file-name dialog", makeFileNameDialog(), kFileNameDialogPlacement, false));
  forms.push_back(prepare("lens prompt", makeLensPositionPrompt(), kLensPositionPromptPlacement, true));

  for (int sequence = 0; sequence < kSequencesPerForm * 3; ++sequence) {
    FormUnderTest& f = forms[static_cast<std::size_t>(sequence % 3)];
    // The forms alternate by sequence % 3, and 50 is no multiple of 3, so the fresh screens fall
    // on each form in turn: sequence 0 on the first, 50 on the third, 100 on the second.
    if (sequence % 50 == 0) fillRandomly(screen, random);
    const int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) keyboard.add(randomKey(random));
    keyboard.add(keys::kEsc);  // every sequence ends the display it is in

    // An exit key in the middle ends a showing with keys left over. The rest go to a new showing
    // of the same form, each with its own copy of the screen and cursor; the final Esc keeps the
    // last one from waiting on an empty script.
    while (keyboard.remaining() > 0) {
      const Cells beneath = cellsOf(screen);
      const terminal::CursorPosition cursor = screen.cursor();
      // Placements count from 1 while the rectangle and the screen count from 0.
      keyboard.expect(beneath, {f.placement.screenRow - 1, f.placement.screenColumn - 1, f.placement.rows,
                                f.placement.width});
      const int code = showForm(editor, f.form, f.placement);
      SCOPED_TRACE(std::string(f.name) + ", sequence " + std::to_string(sequence));
      // Asserted first, as a cell spoilt during the display may have been restored by the time it
      // ended.
      ASSERT_EQ(keyboard.firstViolation(), "");
      ASSERT_TRUE(cellsOf(screen) == beneath) << "the screen beneath was not restored";
      ASSERT_EQ(screen.cursor(), cursor);
      ASSERT_TRUE(isValidExitCode(f, code)) << code;
      ASSERT_EQ(f.form.rows(), f.original.rows());
      ASSERT_EQ(f.form.width(), f.original.width());
      for (int row = 1; row <= f.form.rows(); ++row) {
        const std::string_view now = f.form.row(row);
        const std::string_view was = f.original.row(row);
        for (std::size_t column = 0; column < now.size(); ++column) {
          // Matches the order in which prepare() filled the flags, which holds because all rows of
          // a form have the same width.
          const std::size_t index = static_cast<std::size_t>(row - 1) * now.size() + column;
          const auto c = static_cast<unsigned char>(now[column]);
          if (!f.inField[index]) {
            // The comparison is with the text from before the first sequence, so even a slow drift
            // over many showings would be caught.
            ASSERT_EQ(now[column], was[column]) << "row " << row << ", column " << column + 1;
          } else if (c != static_cast<unsigned char>(was[column])) {
            // Typed characters: accepted ones in numeric mode, printable ones in text mode.
            if (f.numeric) {
              // A field character that differs from the original must have been typed at some
              // time, in this sequence or an earlier one, so it has to be one that a numeric form
              // accepts.
              ASSERT_NE(kNumericCharacters.view().find(static_cast<char>(c)), std::string_view::npos) << int{c};
            } else {
              ASSERT_TRUE(c >= 0x20 && c != 0x7F) << int{c};
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace crtbeam::forms

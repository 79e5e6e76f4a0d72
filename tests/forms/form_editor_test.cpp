/*
 * Drives the form editor with scripted keys and checks the exit code, the field number, the edited
 * template and the screen. A test queues its keys first and then calls show, which hands the form
 * to the editor and returns when the editor leaves it. The keyboard takes snapshot n just before
 * it delivers key n, so seen[n] shows the effect of keys 0 to n - 1. Screen, keyboard and editor
 * last for a whole test, so a second show meets the resume position that the first one left.
 */
#include "forms/form_editor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "form_test_support.hpp"

namespace crtbeam::forms {
namespace {

using terminal::Cell;
using terminal::CursorPosition;
using terminal::Key;
using terminal::TextScreen;
namespace keys = terminal::keys;
using testing::ScreenSnapshot;
using testing::WatchingKeyboard;

constexpr Key kBackspace{8, 0x0E};
constexpr Key kTab{9, 0x0F};

unsigned char attributeAt(const ScreenSnapshot& snapshot, CursorPosition at) {
  return snapshot.attributeAt(at);
}

// Fills every cell with a pattern of characters and attributes, so that a restored screen is
// told apart from a blank one.
void fillWithPattern(TextScreen& screen) {
  for (int row = 0; row < TextScreen::kRows; ++row) {
    for (int column = 0; column < TextScreen::kColumns; ++column) {
      // The cursor is set before each cell, so the pattern does not depend on where writeCell
      // leaves it.
      screen.setCursor({row, column});
      // The attribute stays within a byte: its greatest value is 24 * 7 + 79 = 247. One row down
      // changes it by 7, so a screen restored a row off is noticed too.
      screen.writeCell({static_cast<unsigned char>('a' + (row + column) % 26),
                        static_cast<unsigned char>(row * 7 + column)});
    }
  }
}

std::vector<Cell> allCells(const TextScreen& screen) {
  // Row after row, so a cell has index row * 80 + column; the bottom-right test below looks up
  // before[23 * 80] on that basis.
  std::vector<Cell> cells;
  for (int row = 0; row < TextScreen::kRows; ++row) {
    for (int column = 0; column < TextScreen::kColumns; ++column) cells.push_back(screen.cellAt(row, column));
  }
  return cells;
}

class FormEditorTest : public ::testing::Test {
 protected:
  // Shows form and returns the exit code; field holds the field number.
  int show(FormTemplate& form, std::int16_t screenRow, std::int16_t screenColumn,
           std::int16_t colour = 0x001F) {
    // edit uses rows and width both ways: the form's size goes in, the exit code and the field
    // number come back. They must be set again before each call, since the last one left its
    // results there.
    rows = static_cast<std::int16_t>(form.rows());
    width = static_cast<std::int16_t>(form.width());
    // The low byte of colour is the form attribute and the high byte picks numeric or text mode. A
    // negative colour keeps the form on the screen, and screen row 0 places it at the cursor.
    editor.edit(form, rows, width, screenRow, screenColumn, colour);
    field = width;
    return rows;
  }

  // The order matters: keyboard holds a reference to screen and editor is built from both, so
  // screen has to be constructed first.
  TextScreen screen;
  WatchingKeyboard keyboard{screen};
  FormEditor editor{screen, keyboard};
  std::int16_t rows = 0;
  std::int16_t width = 0;
  int field = 0;
};

// A numeric form at screen row 3, column 5: two regions in row 2, a label row, an entry and a
// choice field in row 4, and three fields split by delimiters in row 5.
class SampleFormTest : public FormEditorTest {
 protected:
  // Row 3 and column 5 count from 1 but CursorPosition from 0, which gives at its offsets: at(2,
  // 4) is row 3 - 1 + 2 - 1 = 3, column 5 - 1 + 4 - 1 = 7.
  int show(std::int16_t colour = 0x001F) { return FormEditorTest::show(form, 3, 5, colour); }
  // The screen position of a template cell, both counted from 1.
  static CursorPosition at(int formRow, int column) { return {formRow + 1, column + 3}; }

  // Markers take up columns: the fields of row 2 are columns 4 to 7 and 13 to 14. In row 5 the
  // comma and the semicolon leave one-character fields at 4, 6 and 8.
  FormTemplate form = testing::formFromUtf8(20, {
      "Numbers",
      "a=⌂12.5⌂ b=⌂-7⌂",
      "--------------------",
      "c=⌂0011⌂ d=⌂ OK ⌂",
      "e=⌂1,2;3⌂",
  });
};

TEST_F(SampleFormTest, DrawsMarkersAsEmptyCellsFieldsInTheFieldAttributeAndTheFirstFieldHighlighted) {
  keyboard.add(keys::kEsc);
  show();
  const ScreenSnapshot& shown = keyboard.snapshots().at(0);
  EXPECT_EQ(testing::dumpLine(shown.text, 4), "    a= 12.5  b= -7");
  // Marker cells hold character 0, which the text dump shows as a blank, so the raw byte is
  // checked.
  EXPECT_EQ(shown.characterAt(at(2, 3).row, at(2, 3).column), 0);
  EXPECT_EQ(shown.characterAt(at(2, 15).row, at(2, 15).column), 0);
  EXPECT_EQ(shown.cursor, at(2, 4));
  EXPECT_EQ(testing::dumpLine(shown.attributes, 4),
            "....FFFHHHHFFFFFffFFFFFF........................................................");
  EXPECT_EQ(testing::dumpLine(shown.attributes, 6),
            "....FFFffffFFFFFffffFFFF........................................................");
  // Delimiters inside a region are drawn in the form attribute.
  EXPECT_EQ(testing::dumpLine(shown.attributes, 7),
            "....FFFfFfFfFFFFFFFFFFFF........................................................");
  EXPECT_EQ(testing::dumpLine(shown.attributes, 5),
            "....FFFFFFFFFFFFFFFFFFFF........................................................");
}

TEST_F(SampleFormTest, RestoresTheScreenBeneathAndTheCursorAndTheMarkersOnExit) {
  fillWithPattern(screen);
  screen.setCursor({20, 33});
  const std::vector<Cell> before = allCells(screen);
  const FormTemplate original = form;
  keyboard.add(keys::kEnter);
  show();
  EXPECT_EQ(allCells(screen), before);
  EXPECT_EQ(screen.cursor(), (CursorPosition{20, 33}));
  EXPECT_EQ(form, original);
}

// code is the row for Enter, 100 plus the row for F1, / and ?, and 0 for Esc, which also gives
// field 0.
struct ExitCase {
  const char* name;
  std::vector<Key> keys;
  int code;
  int field;
};

class SampleFormExitTest : public SampleFormTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(SampleFormExitTest, ReportsTheExitKeyTheCursorRowAndItsFieldNumber) {
  for (const Key key : GetParam().keys) keyboard.add(key);
  EXPECT_EQ(show(), GetParam().code);
  EXPECT_EQ(field, GetParam().field);
  // A key still queued would mean that an earlier one had already closed the form.
  EXPECT_EQ(keyboard.remaining(), 0u);
}

const Key kRight = keys::kRight;
const Key kDown = keys::kDown;

// In row 2 three Rights go from column 4 to 7, the fourth crosses to 13 and the fifth reaches 14,
// where a sixth changes nothing. In row 5 two Rights hop over the delimiters from 4 to 6 and 8,
// hence field 3.
INSTANTIATE_TEST_SUITE_P(
    Keys, SampleFormExitTest,
    ::testing::Values(
        ExitCase{"Enter", {keys::kEnter}, 2, 1},
        ExitCase{"Esc", {kRight, keys::kEsc}, 0, 0},
        ExitCase{"F1", {keys::kF1}, 102, 1},
        ExitCase{"Slash", {keys::character('/')}, 102, 1},
        ExitCase{"QuestionMark", {keys::character('?')}, 102, 1},
        ExitCase{"RightIntoTheNextRegion", {kRight, kRight, kRight, kRight, keys::kEnter}, 2, 2},
        ExitCase{"RightPastTheLastField", {kRight, kRight, kRight, kRight, kRight, kRight, keys::kEnter}, 2, 2},
        ExitCase{"ChoiceFieldInRowFour", {kDown, kRight, kRight, kRight, kRight, keys::kEnter}, 4, 2},
        ExitCase{"ResumableExitFromAChoiceField", {kDown, kRight, kRight, kRight, kRight, keys::kF1}, 104, 2},
        ExitCase{"ThirdFieldAfterDelimiters", {kDown, kDown, kRight, kRight, keys::kEnter}, 5, 3},
        ExitCase{"UnknownSpecialKeysDoNothing", {Key{0, 0x47}, Key{0, 0x53}, keys::kEnter}, 2, 1}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST_F(SampleFormTest, UpAndDownStopAtTheEndsAndSkipRowsWithoutFields) {
  for (const Key key : {keys::kUp, kDown, kDown, kDown, keys::kUp, keys::kEnter}) keyboard.add(key);
  EXPECT_EQ(show(), 4);
  const auto& seen = keyboard.snapshots();
  // One snapshot for each key, Enter included. ASSERT stops here on a mismatch, because the
  // indexing below needs all six.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[1].cursor, at(2, 4));  // Up on the first editable row
  EXPECT_EQ(seen[2].cursor, at(4, 4));  // the label row 3 skipped
  EXPECT_EQ(seen[3].cursor, at(5, 4));
  EXPECT_EQ(seen[4].cursor, at(5, 4));  // Down on the last editable row
  EXPECT_EQ(seen[5].cursor, at(4, 4));
}

TEST_F(SampleFormTest, LeftMovesWithinAFieldThenToThePreviousFieldsLastCharacterOrChoiceStart) {
  for (const Key key : {keys::kLeft, kRight, kRight, kRight, kRight, keys::kLeft, keys::kLeft,
                        kDown, kRight, kRight, kRight, kRight, keys::kLeft, keys::kEnter}) {
    keyboard.add(key);
  }
  show();
  const auto& seen = keyboard.snapshots();
  EXPECT_EQ(seen[1].cursor, at(2, 4));   // Left at the first field's start does nothing
  EXPECT_EQ(seen[5].cursor, at(2, 13));  // Right from the field's end into the next region
  EXPECT_EQ(seen[6].cursor, at(2, 7));   // Left at a start: the previous field's last character
  EXPECT_EQ(seen[7].cursor, at(2, 6));
  EXPECT_EQ(seen[12].cursor, at(4, 13));  // the choice field " OK "
  EXPECT_EQ(seen[13].cursor, at(4, 7));
  EXPECT_EQ(attributeAt(seen[12], at(4, 13)), 0x70);
  EXPECT_EQ(attributeAt(seen[13], at(4, 13)), 0x1E);  // left again in the field attribute
}

TEST_F(SampleFormTest, TypingOverwritesMovesIntoTheNextFieldAndStaysOnTheRegionEnd) {
  // 9876 fills the first field and 5 goes into column 13. The cursor then stays on column 14, so
  // the 3 overwrites the 4 and the second field ends as 53.
  keyboard.type("98765");
  keyboard.type("43");
  keyboard.add(keys::kEnter);
  EXPECT_EQ(show(), 2);
  EXPECT_EQ(field, 2);
  // A one-row form of the same width, so that its row 1 is padded just like the edited row.
  EXPECT_EQ(std::string(form.row(2)), std::string(testing::formFromUtf8(20, {"a=⌂9876⌂ b=⌂53⌂"}).row(1)));
  EXPECT_EQ(keyboard.snapshots()[4].cursor, at(2, 13));
  EXPECT_EQ(keyboard.snapshots()[6].cursor, at(2, 14));
  EXPECT_EQ(keyboard.snapshots()[7].cursor, at(2, 14));
}

TEST_F(SampleFormTest, NumericModeIgnoresBackspaceSpaceAndTabAndTypesEqualsAsPlus) {
  for (const Key key : {kBackspace, keys::character(' '), kTab, keys::character('='),
                        keys::character('x'), keys::kEnter}) {
    keyboard.add(key);
  }
  show();
  EXPECT_EQ(form.text(2, 4, 4), "+2.5");
  const auto& seen = keyboard.snapshots();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].cursor, at(2, 4)) << i;
  EXPECT_EQ(seen[4].cursor, at(2, 5));
  EXPECT_EQ(seen[5].cursor, at(2, 5));  // "x" is not one of the accepted characters
}

TEST_F(SampleFormTest, ChoiceFieldTakesNoTyping) {
  // " OK " starts with a blank, which in numeric mode makes it a choice field: it can be confirmed
  // but not typed into, and the cursor stays on its first character.
  keyboard.add(kDown);
  for (int i = 0; i < 4; ++i) keyboard.add(kRight);
  keyboard.type("12AB");
  keyboard.add(keys::kEnter);
  EXPECT_EQ(show(), 4);
  EXPECT_EQ(form.text(4, 13, 4), " OK ");
  EXPECT_EQ(keyboard.last().cursor, at(4, 13));
}

TEST_F(SampleFormTest, ALetterOverTheFirstCharacterMakesAChoiceFieldWhenItIsEnteredAgain) {
  keyboard.type("A");
  keyboard.add(keys::kLeft);
  keyboard.type("7");  // still an entry field until the cursor leaves it
  keyboard.add(keys::kLeft);
  keyboard.type("E");
  // Whether a field is an entry or a choice field is settled when the cursor enters it. Down and
  // Up enter this one again with E in front, so the 9 is ignored.
  keyboard.add(kDown);
  keyboard.add(keys::kUp);
  keyboard.type("9");
  keyboard.add(keys::kEnter);
  show();
  EXPECT_EQ(form.text(2, 4, 4), "E2.5");
  EXPECT_EQ(keyboard.last().cursor, at(2, 4));
}

TEST_F(SampleFormTest, ResumesAtTheSameColumnOfAnEntryField) {
  keyboard.add(kRight);
  keyboard.add(kRight);
  keyboard.add(keys::kF1);
  EXPECT_EQ(show(), 102);
  // The position is a screen position counted from 0, here {3, 9}, not a place in the template. F1
  // sets it, and leaving by Enter clears it.
  EXPECT_EQ(editor.resumePosition(), at(2, 6));
  keyboard.add(keys::kEnter);
  EXPECT_EQ(show(), 2);
  EXPECT_EQ(keyboard.last().cursor, at(2, 6));
  EXPECT_EQ(editor.resumePosition(), std::nullopt);
}

TEST_F(SampleFormTest, ResumesAtTheStartOfAChoiceField) {
  keyboard.add(kDown);
  for (int i = 0; i < 4; ++i) keyboard.add(kRight);
  keyboard.type("/");
  EXPECT_EQ(show(), 104);
  keyboard.add(keys::kEnter);
  EXPECT_EQ(show(), 4);
  EXPECT_EQ(field, 2);
  EXPECT_EQ(keyboard.last().cursor, at(4, 13));
}

TEST_F(SampleFormTest, ResumeInsideAFieldWalksBackToTheFieldsStart) {
  keyboard.add(kDown);
  keyboard.add(kRight);
  keyboard.add(kRight);
  keyboard.add(keys::kF1);
  show();
  // The field from its start is highlighted again, the cursor back on its column.
  keyboard.add(keys::kEnter);
  show();
  const ScreenSnapshot& resumed = keyboard.last();
  EXPECT_EQ(resumed.cursor, at(4, 6));
  for (int column = 4; column <= 7; ++column) EXPECT_EQ(attributeAt(resumed, at(4, column)), 0x70);
}

TEST_F(SampleFormTest, AResumePositionTheNextFormDoesNotCoverIsDropped) {
  keyboard.add(keys::kF1);
  show();
  // This form covers screen row 19, columns 39 to 48, counted from 0, so the stored {3, 7} lies
  // outside. Editing starts at its first field, column 39 + 3 = 42.
  FormTemplate elsewhere = testing::formFromUtf8(10, {"x=⌂123⌂"});
  keyboard.add(keys::kEnter);
  EXPECT_EQ(FormEditorTest::show(elsewhere, 20, 40), 1);
  EXPECT_EQ(keyboard.last().cursor, (CursorPosition{19, 42}));
  EXPECT_EQ(editor.resumePosition(), std::nullopt);
}

TEST_F(FormEditorTest, AFormWithoutFieldsWaitsForOneKeyRestoresTheScreenAndKeepsTheSizes) {
  fillWithPattern(screen);
  const std::vector<Cell> before = allCells(screen);
  FormTemplate plain = testing::formFromUtf8(12, {"no fields", "here"});
  const FormTemplate original = plain;
  // Esc ends the wait but does not give code 0 here: the results stay 2 and 12, whichever of the
  // two keys comes first.
  keyboard.add(keys::kEsc);
  keyboard.add(keys::kEnter);
  EXPECT_EQ(show(plain, 5, 5), 2);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(keyboard.remaining(), 1u);
  // The dump drops blanks at the end of a line; the pattern to the right of the form keeps these
  // three in it.
  EXPECT_EQ(testing::dumpLine(keyboard.last().text, 5).substr(4, 12), "no fields   ");
  EXPECT_EQ(allCells(screen), before);
  EXPECT_EQ(plain, original);
}

TEST_F(SampleFormTest, AFormWithoutFieldsLeavesTheResumePositionForTheNextForm) {
  keyboard.add(kRight);
  keyboard.add(keys::kF1);
  show();
  FormTemplate plain = testing::formFromUtf8(5, {"label"});
  keyboard.add(keys::character('x'));
  // Unlike a form with fields that lies elsewhere, this one does not use up the stored position.
  FormEditorTest::show(plain, 1, 1);
  keyboard.add(keys::kEnter);
  show();
  EXPECT_EQ(keyboard.last().cursor, at(2, 5));
}

TEST_F(SampleFormTest, EscKeepsTheEditsInTheTemplate) {
  keyboard.type("3");
  keyboard.add(keys::kEsc);
  EXPECT_EQ(show(), 0);
  EXPECT_EQ(field, 0);
  // The literal is split because \x takes in all hex digits that follow, so 3 and 2 would become
  // part of the marker's code.
  EXPECT_EQ(form.text(2, 3, 6), "\x7F" "32.5\x7F");
}

TEST_F(SampleFormTest, KeepModeLeavesTheFormWithItsHighlightOnTheScreen) {
  screen.setCursor({0, 0});
  keyboard.type("4");
  keyboard.add(keys::kEnter);
  // The minus sign selects keep mode, while the attribute is still 0x1F.
  show(-0x001F);
  EXPECT_EQ(form.text(2, 4, 4), "42.5");
  EXPECT_EQ(screen.cellAt(at(2, 4).row, at(2, 4).column), (Cell{'4', 0x70}));
  EXPECT_EQ(screen.cellAt(at(2, 3).row, at(2, 3).column), (Cell{0, 0x1F}));
  EXPECT_EQ(screen.cellAt(at(2, 13).row, at(2, 13).column), (Cell{'-', 0x1E}));
  EXPECT_EQ(screen.cursor(), (CursorPosition{0, 0}));
}

TEST_F(FormEditorTest, InlineModePlacesTheFormAboveTheCursorAfterItsLineFeedsAndKeepsIt) {
  FormTemplate line = testing::formFromUtf8(8, {"top", "v=⌂12⌂"});
  screen.setCursor({10, 5});
  keyboard.add(keys::kEnter);
  // Row 0 selects inline mode and the column 33 has no effect: the form starts in the cursor's
  // column 5. It takes rows 10 and 11, and the cursor ends below it on row 12.
  EXPECT_EQ(show(line, 0, 33), 2);
  EXPECT_EQ(keyboard.last().cursor, (CursorPosition{11, 8}));
  EXPECT_EQ(screen.cursor(), (CursorPosition{12, 5}));
  EXPECT_EQ(testing::dumpLine(terminal::screenText(screen), 11), "     top");
  EXPECT_EQ(testing::dumpLine(terminal::screenText(screen), 12), "     v= 12");
}

TEST_F(FormEditorTest, InlineModeOnTheBottomRowScrollsTheScreenFirst) {
  FormTemplate line = testing::formFromUtf8(8, {"v=⌂12⌂"});
  // The # gives the scroll away: it moves from row 3 to row 2, and the form goes on row 23.
  screen.setCursor({3, 0});
  screen.writeCell({'#', 0x07});
  screen.setCursor({24, 2});
  keyboard.add(keys::kEnter);
  show(line, 0, 0);
  EXPECT_EQ(screen.cellAt(2, 0).character, '#');
  EXPECT_EQ(keyboard.last().cursor, (CursorPosition{23, 5}));
  EXPECT_EQ(testing::dumpLine(terminal::screenText(screen), 24), "  v= 12");
}

TEST_F(FormEditorTest, TextModeTypesBlanksSlashesAndQuestionMarksAndF1StillResumes) {
  FormTemplate name = testing::formFromUtf8(14, {"name:⌂abcdef⌂"});
  keyboard.type(" /?=");
  keyboard.add(keys::kF1);
  EXPECT_EQ(show(name, 2, 2, 0x011F), 101);
  EXPECT_EQ(name.text(1, 7, 6), " /?+ef");
}

TEST_F(FormEditorTest, TextModeIgnoresControlCharacters) {
  FormTemplate name = testing::formFromUtf8(14, {"name:⌂abcdef⌂"});
  // 0x7F is the field marker itself, so storing it would split the field in two.
  for (const Key key : {kBackspace, kTab, keys::character(7), keys::character(0x7F), keys::character(10)}) {
    keyboard.add(key);
  }
  keyboard.add(keys::kEnter);
  show(name, 2, 2, 0x011F);
  EXPECT_EQ(name.text(1, 6, 8), "\x7F" "abcdef\x7F");
  EXPECT_EQ(keyboard.last().cursor, (CursorPosition{1, 7}));
  EXPECT_EQ(screen.bellCount(), 0);
}

TEST_F(FormEditorTest, TypingIntoTheBottomRightCellDoesNotScrollTheScreen) {
  fillWithPattern(screen);
  const std::vector<Cell> before = allCells(screen);
  FormTemplate corner = testing::formFromUtf8(4, {"x=⌂5"});  // the region runs to the row's end
  keyboard.type("7");
  keyboard.add(keys::kEnter);
  // The field is the last cell of the screen, row 24, column 79 counted from 0. An unchanged start
  // of row 23 shows that nothing scrolled while the form was up.
  EXPECT_EQ(show(corner, 25, 77), 1);
  EXPECT_EQ(keyboard.last().characterAt(24, 79), '7');
  EXPECT_EQ(keyboard.last().characterAt(23, 0), before[23 * 80].character);
  EXPECT_EQ(corner.text(1, 4, 1), "7");
  EXPECT_EQ(allCells(screen), before);
}

TEST_F(FormEditorTest, AnEmptyRegionCanBeConfirmedButTakesNoTyping) {
  FormTemplate empty = testing::formFromUtf8(6, {"a⌂⌂b"});
  const FormTemplate original = empty;
  // Text mode is chosen because numeric mode would refuse x anyway; here the letters fail for want
  // of room.
  keyboard.type("xyz");
  keyboard.add(keys::kEnter);
  EXPECT_EQ(show(empty, 1, 1, 0x011F), 1);
  EXPECT_EQ(field, 1);
  EXPECT_EQ(empty, original);
}

struct ColourCase {
  std::int16_t colour;
  // The number of bits set in the high byte decides: 1 and 7 have one and three, an odd count, and
  // give text mode, while 0 and 3 have an even count and give numeric mode.
  bool textMode;
  // The background digit is kept. In these cases the foreground digit goes from F to E, C to B, 7
  // to E and 0 to 9.
  unsigned char fieldAttribute;
};

class ColourWordTest : public FormEditorTest, public ::testing::WithParamInterface<ColourCase> {};

// Typing a blank shows the mode, and the second field, never highlighted, its attribute.
TEST_P(ColourWordTest, SelectsTheModeByTheParityOfItsHighByteAndDerivesTheFieldAttribute) {
  FormTemplate form = testing::formFromUtf8(10, {"⌂5⌂ ⌂6⌂"});
  keyboard.type(" ");
  keyboard.add(keys::kEnter);
  show(form, 1, 1, GetParam().colour);
  EXPECT_EQ(form.text(1, 2, 1), GetParam().textMode ? " " : "5");
  const ScreenSnapshot& shown = keyboard.snapshots().at(0);
  EXPECT_EQ(attributeAt(shown, {0, 5}), GetParam().fieldAttribute);
  EXPECT_EQ(attributeAt(shown, {0, 3}), GetParam().colour & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Colours, ColourWordTest,
                         ::testing::Values(ColourCase{0x001F, false, 0x1E},
                                           ColourCase{0x011F, true, 0x1E},
                                           ColourCase{0x031F, false, 0x1E},
                                           ColourCase{0x0710, true, 0x19},
                                           ColourCase{0x0070, false, 0x79},
                                           ColourCase{0x004C, false, 0x4B},
                                           ColourCase{0x0007, false, 0x0E}));

TEST_F(SampleFormTest, CtrlBreakEndsTheProgramWithStatusOne) {
  // The statement runs in a child process, so the exit does not end the test program.
  EXPECT_EXIT(
      {
        keyboard.type("9");
        keyboard.add(keys::kCtrlBreak);
        show();
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace crtbeam::forms

/*
 * Drives the program's three forms with scripted keys and checks their template bytes, how they
 * look on screen, their exit codes and the values read from them afterwards. Keys are queued
 * before a form is shown; each wait for a key takes a snapshot, and that is where a test looks at
 * the drawn form. The editor changes the template itself, so readers such as readInputForm and
 * resultsFileName work on the same template once the form has closed. Template rows and columns
 * count from 1, while cursor positions count from 0.
 */
#include "forms/program_forms.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/results_file.hpp"
#include "form_test_support.hpp"
#include "terminal/console.hpp"

namespace crtbeam::forms {
namespace {

using terminal::CursorPosition;
using terminal::Key;
namespace keys = terminal::keys;
using testing::dumpLine;
using testing::WatchingKeyboard;

// Template text is held as code page 866, one byte to a character, so it is converted before being
// compared with the UTF-8 literals here.
std::string utf8(std::string_view cp866) { return platform::utf8FromCp866(cp866); }

// Later tests build on these sizes: a position in the dialog's storage is computed from its width
// of 34, and the screen dumps from the 21 by 61 cells of the input form.
TEST(ProgramFormTemplates, HaveTheirRowsAndWidths) {
  const ProgramForms forms;
  EXPECT_EQ(forms.inputForm.rows(), 21);
  EXPECT_EQ(forms.inputForm.width(), 61);
  EXPECT_EQ(forms.fileNameDialog.rows(), 9);
  EXPECT_EQ(forms.fileNameDialog.width(), 34);
  EXPECT_EQ(forms.lensPositionPrompt.rows(), 1);
  EXPECT_EQ(forms.lensPositionPrompt.width(), 62);
}

// The markers stand outside the field they enclose. Row 5 has them in columns 46 and 51, which
// leaves columns 47 to 50, four characters, for "7000".
struct FieldPlace {
  int row;
  int openingMarker;
  int closingMarker;
  const char* text;  // UTF-8
};

// Gives columns counted from 1, as FormTemplate::text takes them, so index 45 of a row becomes
// column 46. A row without markers gives an empty list.
std::vector<int> markerColumns(std::string_view row) {
  std::vector<int> columns;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (static_cast<unsigned char>(row[i]) == FormTemplate::kFieldMarker) columns.push_back(static_cast<int>(i) + 1);
  }
  return columns;
}

// Checks the rows one by one, so that a stray marker is found as well as a missing one.
TEST(ProgramFormTemplates, InputFormHasItsMarkersAndDefaultsAndNoOtherMarker) {
  const FormTemplate form = makeInputForm();
  const std::vector<FieldPlace> fields = {
      {5, 46, 51, "7000"},  {6, 47, 53, ".0011"}, {7, 47, 52, "1100"}, {8, 50, 54, "2.8"},
      {9, 47, 52, "1050"},  {10, 47, 52, ".045"}, {11, 47, 52, ".016"}, {12, 46, 51, ".004"},
      {13, 47, 53, "40000"}, {15, 47, 52, ".011"}, {16, 50, 55, ".210"}, {17, 47, 52, ".065"},
      {19, 22, 30, " ВЫХОД "}};
  for (int row = 1; row <= 21; ++row) {
    // Stays empty for a row that the table doesn't name, such as 14 or 18, so a marker there fails
    // the comparison below.
    std::vector<int> expected;
    for (const FieldPlace& field : fields) {
      if (field.row != row) continue;
      // Assigned, not appended: the table holds at most one field for a row, and a second one
      // would replace the first here.
      expected = {field.openingMarker, field.closingMarker};
      const int width = field.closingMarker - field.openingMarker - 1;
      EXPECT_EQ(utf8(form.text(row, field.openingMarker + 1, width)), field.text) << "row " << row;
    }
    EXPECT_EQ(markerColumns(form.row(row)), expected) << "row " << row;
  }
}

// Letters that look the same on screen differ in their byte, so bytes are compared and not glyphs:
// the B after 40000 is Latin 0x42, while the В after 1100 is Cyrillic 0x82. A retyped label with
// the wrong letter would pass by eye but fail here.
TEST(ProgramFormTemplates, InputFormKeepsLatinAndCyrillicLookAlikesApart) {
  const FormTemplate form = makeInputForm();
  struct Byte {
    int row;
    int column;
    unsigned char value;
  };
  for (const Byte& byte : std::vector<Byte>{
           {5, 44, 'j'}, {6, 44, 'R'}, {7, 44, 'U'}, {7, 45, 'a'}, {8, 44, 'R'}, {8, 45, 'k'},
           {8, 47, 'R'}, {8, 48, 'a'}, {9, 44, 'T'}, {9, 45, 'K'}, {10, 44, 'Z'}, {12, 44, 'S'},
           {13, 44, 'U'}, {13, 54, 0x42},  // the Latin B after 40000
           {5, 52, 0x80}, {5, 54, 0xAC},   // Cyrillic А and м of А/м**2
           {7, 53, 0x82}, {9, 53, 0x8A},   // Cyrillic В after 1100, К after 1050
           {11, 45, 0xE6}, {15, 45, 0xE5}, {17, 45, 0xAC},  // Rц, Rх, Rм
           {16, 44, 'Z'}, {16, 45, 0xED}, {16, 47, 'Z'}, {16, 48, 0xE5}}) {  // Zэ-Zх
    EXPECT_EQ(static_cast<unsigned char>(form.text(byte.row, byte.column, 1)[0]), byte.value)
        << "row " << byte.row << ", column " << byte.column;
  }
}

// One blank column on the left, 57 columns of box (2 to 58) and three blank ones on the right make
// up the width of 61. Rows 1 and 21 are blank as well.
TEST(ProgramFormTemplates, InputFormBoxStandsInColumnsTwoToFiftyEightWithABlankMargin) {
  const FormTemplate form = makeInputForm();
  EXPECT_EQ(std::string(form.row(1)), std::string(61, ' '));
  EXPECT_EQ(std::string(form.row(21)), std::string(61, ' '));
  for (int row = 2; row <= 20; ++row) {
    const std::string text = utf8(form.row(row));
    EXPECT_EQ(form.text(row, 1, 1), " ") << row;
    EXPECT_EQ(form.text(row, 59, 3), "   ") << row;
    // The single cell is cut out first and converted afterwards. A box character takes three bytes
    // in UTF-8, so a column number would not fit the converted row.
    const std::string left = utf8(form.text(row, 2, 1));
    const std::string right = utf8(form.text(row, 58, 1));
    // Rows 4 and 18 hold the inner rules that join the sides, rows 2 and 20 the corners, and the
    // rows between plain sides.
    const std::string expectedLeft = row == 2 ? "╔" : row == 20 ? "╚" : row == 4 || row == 18 ? "╟" : "║";
    const std::string expectedRight = row == 2 ? "╗" : row == 20 ? "╝" : row == 4 || row == 18 ? "╢" : "║";
    EXPECT_EQ(left, expectedLeft) << row;
    EXPECT_EQ(right, expectedRight) << row;
  }
  EXPECT_EQ(utf8(form.row(3)), " ║       ВВЕДИТЕ ИСХОДНЫЕ ДАННЫЕ И НАЖМИТЕ [ENTER]       ║   ");
  EXPECT_EQ(utf8(form.row(14)), " ║ радиус пучка в плоскости                              ║   ");
}

TEST(ProgramFormTemplates, FileNameDialogAndLensPromptHoldTheirTexts) {
  const FormTemplate dialog = makeFileNameDialog();
  // Markers in columns 10 and 19 leave eight cells, 11 to 18, for the name. The extension begins
  // in column 20, right behind the closing marker, and is thus no part of the field.
  EXPECT_EQ(markerColumns(dialog.row(5)), (std::vector<int>{10, 19}));
  EXPECT_EQ(dialog.text(5, 11, 8), "noname  ");
  EXPECT_EQ(utf8(dialog.text(5, 20, 15)), ".res       ║   ");
  EXPECT_EQ(utf8(dialog.row(3)), " ║         имя файла :        ║   ");
  EXPECT_EQ(utf8(dialog.row(7)), " ║   [ESC]- предыдущее меню   ║   ");
  for (const int row : {1, 2, 3, 4, 6, 7, 8, 9}) EXPECT_TRUE(markerColumns(dialog.row(row)).empty()) << row;

  const FormTemplate prompt = makeLensPositionPrompt();
  EXPECT_EQ(utf8(prompt.text(1, 1, 50)), " Введите координату расположения магнитной линзы :");
  // The field between these markers is ten cells wide, 52 to 61, and starts out as a point
  // followed by nine blanks.
  EXPECT_EQ(markerColumns(prompt.row(1)), (std::vector<int>{51, 62}));
  EXPECT_EQ(prompt.text(1, 52, 10), ".         ");
}

// The members are built in the order they are declared: the keyboard and the editor are given the
// screen, so it has to come first, and the editor needs the keyboard too. GoogleTest makes a new
// fixture for each test, so text typed into the forms does not carry over to another test.
class ProgramFormsTest : public ::testing::Test {
 protected:
  terminal::TextScreen screen;
  WatchingKeyboard keyboard{screen};
  FormEditor editor{screen, keyboard};
  ProgramForms forms;
};

TEST_F(ProgramFormsTest, InputFormIsDrawnOnRowsThreeToTwentyThreeFromColumnTen) {
  keyboard.add(keys::kEsc);
  EXPECT_EQ(showInputForm(editor, forms.inputForm), 0);
  // The snapshot from the first wait is used because the form is gone from the screen once the
  // call returns.
  const testing::ScreenSnapshot& shown = keyboard.snapshots().at(0);
  // The dump drops blanks at the end of a line, and the field markers show as blanks. The line
  // break right after the opening parenthesis is itself the empty first screen row.
  EXPECT_EQ(shown.text, R"(


          ╔═══════════════════════════════════════════════════════╗
          ║       ВВЕДИТЕ ИСХОДНЫЕ ДАННЫЕ И НАЖМИТЕ [ENTER]       ║
          ╟───────────────────────────────────────────────────────╢
          ║ плотность тока на катоде                j= 7000 А/м**2║
          ║ радиус катода                           R0= .0011 м   ║
          ║ потенциал анода                         Ua= 1100 В    ║
          ║ параметр пушки Пирса                    Rk/Ra= 2.8    ║
          ║ температура катода                      TK= 1050 К    ║
          ║ расстояние до центра иммер. линзы       Z0= .045 м    ║
          ║ радиус цлиндров линзы                   Rц= .016 м    ║
          ║ расстояние между цилиндрами             S= .004 м     ║
          ║ потенцил 2-го цилиндра                  U2= 40000 B   ║
          ║ радиус пучка в плоскости                              ║
          ║        симметрии магнитной линзы        Rх= .011 м    ║
          ║ расстояние до экрана                    Zэ-Zх= .210 м ║
          ║ средний радиус магнитной катушки        Rм= .065 м    ║
          ╟───────────────────────────────────────────────────────╢
          ║          [ESC] -    ВЫХОД    из программы             ║
          ╚═══════════════════════════════════════════════════════╝



)");
  // One letter for each cell: a dot outside the form, F for the form, H for the field the cursor
  // is in and f for the other fields. The F area is 21 rows of 61 cells, so it includes the blank
  // margin that the text dump can't show.
  EXPECT_EQ(shown.attributes, R"(................................................................................
................................................................................
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFHHHHFFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFfffffFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFffffFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFfffFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFffffFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFffffFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFffffFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFffffFFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFfffffFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFffffFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFffffFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFffffFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFfffffffFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF..........
.........FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF..........
................................................................................
................................................................................
)");
  // Counted from 0, a form cell lies at row + 1 and column + 8. The first field begins in row 5,
  // column 47, which gives 6 and 55.
  EXPECT_EQ(shown.cursor, (CursorPosition{6, 55}));
  // Leaving the form takes it off the screen again: 25 empty rows remain.
  EXPECT_EQ(terminal::screenText(screen), std::string(25, '\n'));
}

// Here form row 1 is screen row 10 and form column 1 is screen column 25, so the name field in row
// 5, column 11 puts the cursor at 13, 34 counted from 0.
TEST_F(ProgramFormsTest, FileNameDialogIsDrawnOnRowsTenToEighteenFromColumnTwentyFive) {
  keyboard.add(keys::kEsc);
  EXPECT_EQ(showFileNameDialog(editor, forms.fileNameDialog), 0);
  const testing::ScreenSnapshot& shown = keyboard.snapshots().at(0);
  EXPECT_EQ(dumpLine(shown.text, 9), "");
  EXPECT_EQ(dumpLine(shown.text, 11), "                         ╔════════════════════════════╗");
  EXPECT_EQ(dumpLine(shown.text, 14), "                         ║        noname   .res       ║");
  EXPECT_EQ(dumpLine(shown.text, 17), "                         ╚════════════════════════════╝");
  EXPECT_EQ(dumpLine(shown.attributes, 10),
            "........................FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF......................");
  EXPECT_EQ(dumpLine(shown.attributes, 14),
            "........................FFFFFFFFFFHHHHHHHHFFFFFFFFFFFFFFFF......................");
  EXPECT_EQ(dumpLine(shown.attributes, 18),
            "........................FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF......................");
  EXPECT_EQ(dumpLine(shown.attributes, 19), std::string(80, '.'));
  EXPECT_EQ(shown.cursor, (CursorPosition{13, 34}));
}

// Enter gives the row of the current field as exit code, here 1, the prompt's single row. Esc
// gives 0 in all three forms.
TEST_F(ProgramFormsTest, LensPromptIsDrawnOnTheBottomRowFromColumnSeven) {
  keyboard.add(keys::kEnter);
  EXPECT_EQ(showLensPositionPrompt(editor, forms.lensPositionPrompt), 1);
  const testing::ScreenSnapshot& shown = keyboard.snapshots().at(0);
  EXPECT_EQ(dumpLine(shown.text, 25), "       Введите координату расположения магнитной линзы : .");
  // The ten H cells are the field, and the single F behind them is its closing marker.
  EXPECT_EQ(dumpLine(shown.attributes, 25),
            "......FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFHHHHHHHHHHF............");
  EXPECT_EQ(shown.cursor, (CursorPosition{24, 57}));
}

TEST_F(ProgramFormsTest, DefaultsReadAsTheStartValues) {
  keyboard.add(keys::kEnter);
  EXPECT_EQ(showInputForm(editor, forms.inputForm), 5);
  formulas::InputParameters read;
  // Sets each parameter to a value that no default has, so a field that readInputForm failed to
  // store would show up. Without this the start values of the struct would hide it.
  for (const auto& name : formulas::kInputParameterNames) read.*name.field = -1.0f;
  ASSERT_TRUE(readInputForm(forms.inputForm, read));
  const formulas::InputParameters start;
  for (const auto& name : formulas::kInputParameterNames) {
    EXPECT_EQ(read.*name.field, start.*name.field) << name.name;
  }
}

// Typing replaces characters in place and does not clear the rest of the field: "12" over "7000"
// leaves "1200".
TEST_F(ProgramFormsTest, TypingTwelveOverTheCurrentDensityGivesTwelveHundred) {
  keyboard.type("12");
  keyboard.add(keys::kEnter);
  showInputForm(editor, forms.inputForm);
  EXPECT_EQ(dumpLine(keyboard.last().text, 7),
            "          ║ плотность тока на катоде                j= 1200 А/м**2║");
  formulas::InputParameters read;
  ASSERT_TRUE(readInputForm(forms.inputForm, read));
  EXPECT_EQ(read.j, 1200.0f);
}

// The cursor stops on the last cell of the field, so "12345" puts 1, 2, 3, 4 into the four cells
// and then writes the 5 over the 4. That last cell is screen column 58, counted from 0.
TEST_F(ProgramFormsTest, AFifthDigitInAFourCharacterFieldReplacesTheFourth) {
  keyboard.type("12345");
  keyboard.add(keys::kEnter);
  showInputForm(editor, forms.inputForm);
  EXPECT_EQ(forms.inputForm.text(5, 47, 4), "1235");
  EXPECT_EQ(keyboard.last().cursor, (CursorPosition{6, 58}));
}

// The read is all or nothing. Row 5 still holds a good "7000", yet j keeps its 1.0 because row 6
// holds "0A011".
TEST_F(ProgramFormsTest, ALetterMakesTheReadFailAndLeavesTheParametersAlone) {
  keyboard.add(keys::kDown);
  keyboard.type("0A");
  keyboard.add(keys::kEnter);
  EXPECT_EQ(showInputForm(editor, forms.inputForm), 6);
  EXPECT_EQ(forms.inputForm.text(6, 48, 5), "0A011");
  formulas::InputParameters read;
  read.j = 1.0f;
  EXPECT_FALSE(readInputForm(forms.inputForm, read));
  EXPECT_EQ(read.j, 1.0f);
  EXPECT_EQ(read.R0, formulas::InputParameters{}.R0);
}

// The typed text fills all five cells of the field, so nothing of the default is left and the
// second point alone makes the read fail.
TEST_F(ProgramFormsTest, TwoDecimalPointsMakeTheReadFail) {
  keyboard.add(keys::kDown);
  keyboard.type("1.2.3");
  keyboard.add(keys::kEnter);
  showInputForm(editor, forms.inputForm);
  EXPECT_EQ(forms.inputForm.text(6, 48, 5), "1.2.3");
  formulas::InputParameters read;
  EXPECT_FALSE(readInputForm(forms.inputForm, read));
}

// After "A" the field holds "A000". When the form is shown again, the "12" typed in row 5 changes
// nothing, so the letter stays and the read keeps failing.
TEST_F(ProgramFormsTest, ALetterInTheFirstPositionLeavesAFieldThatCanNoLongerBeCorrected) {
  keyboard.type("A");
  keyboard.add(keys::kEnter);
  showInputForm(editor, forms.inputForm);
  keyboard.type("12");
  keyboard.add(keys::kEnter);
  EXPECT_EQ(showInputForm(editor, forms.inputForm), 5);
  EXPECT_EQ(forms.inputForm.text(5, 47, 4), "A000");
  formulas::InputParameters read;
  EXPECT_FALSE(readInputForm(forms.inputForm, read));
}

TEST_F(ProgramFormsTest, DownToTheExitFieldAndEnterGivesItsRow) {
  // The exit field's row 19 lies 14 rows below row 5, where the cursor starts.
  for (int i = 0; i < 14; ++i) keyboard.add(keys::kDown);
  keyboard.add(keys::kEnter);
  EXPECT_EQ(showInputForm(editor, forms.inputForm), kInputFormExitRow);
  EXPECT_EQ(keyboard.last().cursor, (CursorPosition{20, 31}));
  // The exit field is a choice field: digits typed there change nothing.
  for (int i = 0; i < 14; ++i) keyboard.add(keys::kDown);
  // The check after this matters since the template is kept between two showings: a digit that got
  // in here would spoil the label for good.
  keyboard.type("12");
  keyboard.add(keys::kEnter);
  EXPECT_EQ(showInputForm(editor, forms.inputForm), kInputFormExitRow);
  EXPECT_EQ(utf8(forms.inputForm.text(19, 23, 7)), " ВЫХОД ");
}

// F1 gives 100 plus the row, so 107 for row 7, and the editor remembers where the cursor stood.
// The next showing starts there: the field begins at screen column 56, counted from 0, and the
// typed 9 had moved the cursor on to 57.
TEST_F(ProgramFormsTest, TheInputFormComesBackWithTheValuesLastTyped) {
  keyboard.add(keys::kDown);
  keyboard.add(keys::kDown);
  keyboard.type("9");
  keyboard.add(keys::kF1);
  EXPECT_EQ(showInputForm(editor, forms.inputForm), 107);
  // Empties the screen so that the next snapshot can only show what is drawn anew from the
  // template.
  screen.clear();
  keyboard.add(keys::kEsc);
  showInputForm(editor, forms.inputForm);
  EXPECT_EQ(dumpLine(keyboard.last().text, 9),
            "          ║ потенциал анода                         Ua= 9100 В    ║");
  EXPECT_EQ(keyboard.last().cursor, (CursorPosition{8, 57}));
}

// The position is empty when the field can't be read, which differs from 0.0, the value of a field
// holding just a point.
struct LensCase {
  const char* name;
  std::vector<Key> keys;
  int exitCode;
  std::optional<float> position;
};

// ProgramFormsTest already brings in ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class LensPromptTest : public ProgramFormsTest, public ::testing::WithParamInterface<LensCase> {};

// The exit code and the value are independent: even after Esc, with code 0, the field is read as
// it stands.
TEST_P(LensPromptTest, ReadsThePositionWhateverKeyLeftThePrompt) {
  for (const Key key : GetParam().keys) keyboard.add(key);
  EXPECT_EQ(showLensPositionPrompt(editor, forms.lensPositionPrompt), GetParam().exitCode);
  EXPECT_EQ(readLensPosition(forms.lensPositionPrompt), GetParam().position);
}

// A number without a point counts in thousandths: "5" over the default point reads as 0.005, while
// "0.05" has its own point and stays 0.05. F1 on row 1 gives 101. The last argument makes each
// case's name part of the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, LensPromptTest,
    ::testing::Values(
        LensCase{"EscReadsTheDefaultPointAsZero", {keys::kEsc}, 0, 0.0f},
        LensCase{"FiveIsFiveThousandths", {keys::character('5'), keys::kEnter}, 1, 0.005f},
        LensCase{"PointZeroFive", {keys::character('0'), keys::character('.'), keys::character('0'),
                                   keys::character('5'), keys::kEnter}, 1, 0.05f},
        LensCase{"FOneAlsoReads", {keys::character('1'), keys::kF1}, 101, 0.001f},
        LensCase{"ALetterIsAReadError", {keys::character('.'), keys::character('A'), keys::kEnter}, 1,
                 std::nullopt}),
    [](const ::testing::TestParamInfo<LensCase>& info) { return std::string(info.param.name); });

// A position remembered in one form must not move the cursor in another. F1 in the dialog leaves
// one behind after Right, yet the prompt starts at the first cell of its own field and the editor
// holds no position afterwards.
TEST_F(ProgramFormsTest, AResumePositionFromTheDialogIsDroppedByTheLensPrompt) {
  keyboard.add(keys::kRight);
  keyboard.add(keys::kF1);
  EXPECT_EQ(showFileNameDialog(editor, forms.fileNameDialog), 105);
  keyboard.add(keys::kEnter);
  showLensPositionPrompt(editor, forms.lensPositionPrompt);
  EXPECT_EQ(keyboard.last().cursor, (CursorPosition{24, 57}));
  EXPECT_EQ(editor.resumePosition(), std::nullopt);
}

// The field text must be exactly eight characters long, as it is copied over the name's cells with
// no padding.
struct NameCase {
  const char* field;
  const char* fileName;
};

class ResultsFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResultsFileNameTest, DropsTheBlanksAtTheEndsOfTheNameAndAddsTheExtension) {
  FormTemplate dialog = makeFileNameDialog();
  const std::string field = GetParam().field;
  // The storage holds the rows one after another. Four rows of 34 cells lie before row 5 and ten
  // cells before column 11, so the name starts at index 146.
  std::copy(field.begin(), field.end(), dialog.storage().begin() + 4 * 34 + 10);
  EXPECT_EQ(resultsFileName(dialog), GetParam().fileName);
}

// Only blanks at the ends go, so "a b" keeps its inner one. An all-blank field gives the bare
// extension, which chooseResultsFile then treats as an error.
INSTANTIATE_TEST_SUITE_P(Names, ResultsFileNameTest,
                         ::testing::Values(NameCase{"noname  ", "noname.res"},
                                           NameCase{"abc     ", "abc.res"},
                                           NameCase{"  ab    ", "ab.res"},
                                           NameCase{"a b     ", "a b.res"},
                                           NameCase{"12345678", "12345678.res"},
                                           NameCase{"        ", ".res"}));

// Keeps the text of each written line, so a test can count the messages. It takes the place of a
// real terminal, and clearing does not touch the record.
class RecordingConsole final : public terminal::Console {
 public:
  void writeLine(std::string_view text, bool leaveOpen) override {
    lines.emplace_back(text);
    // A line left open means the next output would not begin at a line start, which is what
    // atLineStart reports.
    open_ = leaveOpen;
  }
  void clearScreen() override {}
  bool atLineStart() const override { return !open_; }
  bool anythingWritten() const override { return !lines.empty(); }

  std::vector<std::string> lines;

 private:
  bool open_ = false;
};

// Runs in a fresh folder of its own, which is the current folder during the test.
class ChooseResultsFileTest : public ProgramFormsTest {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "crtbeam-forms-XXXXXX";
    // mkdtemp writes the unique name over the six X characters in the string itself, so the
    // pattern is the folder's real path from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Must be read before the current folder changes, or TearDown could not go back.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    // The file is closed and the old current folder restored before the removal, so that the
    // process doesn't stay in a folder that no longer exists.
    resultsFile.close();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  // Gives 2 when a results file was opened and 1 when the dialog was left with Esc.
  int choose() { return chooseResultsFile(editor, forms.fileNameDialog, resultsFile, console); }

  files::ResultsFile resultsFile;
  RecordingConsole console;

 private:
  std::filesystem::path folder_;
  std::filesystem::path previous_;
};

TEST_F(ChooseResultsFileTest, TheDefaultNameOpensNonameRes) {
  keyboard.add(keys::kEnter);
  EXPECT_EQ(choose(), 2);
  EXPECT_TRUE(resultsFile.isOpen());
  EXPECT_TRUE(std::filesystem::exists("noname.res"));
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(ChooseResultsFileTest, ANameWithTrailingBlanksOpensTheNameWithTheExtension) {
  keyboard.type("abc     ");
  keyboard.add(keys::kEnter);
  EXPECT_EQ(choose(), 2);
  EXPECT_TRUE(std::filesystem::exists("abc.res"));
  EXPECT_FALSE(std::filesystem::exists("noname.res"));
}

// The dialog's own code for F1 is 105, but chooseResultsFile gives the same 2 as for Enter.
TEST_F(ChooseResultsFileTest, FOneOpensTheFileAsEnterDoes) {
  keyboard.add(keys::kF1);
  EXPECT_EQ(choose(), 2);
  EXPECT_TRUE(std::filesystem::exists("noname.res"));
}

// A typed name alone has no effect on the disk; the file is first made when the dialog is
// confirmed.
TEST_F(ChooseResultsFileTest, EscReturnsOneAndCreatesNothing) {
  keyboard.type("x");
  keyboard.add(keys::kEsc);
  EXPECT_EQ(choose(), 1);
  EXPECT_FALSE(resultsFile.isOpen());
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
}

// The name is five bytes plus three blanks in code page 866 and so fits the eight cells, while the
// file on disk is looked up under its UTF-8 name.
TEST_F(ChooseResultsFileTest, ACyrillicNameIsOpenedUnderItsUtf8Name) {
  keyboard.addUtf8("отчёт   ");
  keyboard.add(keys::kEnter);
  EXPECT_EQ(choose(), 2);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path("отчёт.res")));
}

// Opening already cuts the file from 1000 bytes to 0, before any result is written, so no tail of
// an earlier run can remain.
TEST_F(ChooseResultsFileTest, AnExistingLongerFileIsEmptied) {
  std::ofstream("noname.res") << std::string(1000, 'x');
  keyboard.add(keys::kEnter);
  EXPECT_EQ(choose(), 2);
  EXPECT_EQ(std::filesystem::file_size("noname.res"), 0u);
}

TEST_F(ChooseResultsFileTest, AFailedOpenWritesTheDiskErrorAndShowsTheDialogAgainWithTheName) {
  // A folder that does not exist, then a folder in the way of the file: both fail to open.
  std::filesystem::create_directory("ok.res");
  // Eight characters overwrite the whole field. Shorter input would leave letters of the earlier
  // name standing.
  keyboard.type("no/such ");
  keyboard.add(keys::kEnter);
  keyboard.type("ok      ");
  keyboard.add(keys::kEnter);
  // One Left for each cell of the field, so that "fine" is typed from the first cell on.
  for (int i = 0; i < 8; ++i) keyboard.add(keys::kLeft);
  keyboard.type("fine    ");
  keyboard.add(keys::kEnter);
  EXPECT_EQ(choose(), 2);
  EXPECT_EQ(console.lines, (std::vector<std::string>(2, platform::cp866FromUtf8(" ошибка на диске "))));
  // The message is 17 bytes because it is written in code page 866. In UTF-8 its 13 Cyrillic
  // letters would take two bytes each, 30 bytes in all.
  EXPECT_EQ(console.lines[0].size(), 17u);
  // The first showing takes nine waits, eight characters and Enter, which are snapshots 0 to 8.
  // Number 9 is thus the first look at the dialog after the error.
  EXPECT_EQ(dumpLine(keyboard.snapshots().at(9).text, 14),
            "                         ║        no/such  .res       ║");
  EXPECT_TRUE(std::filesystem::is_regular_file("fine.res"));
}

// The error does not end the call: the dialog waits again, and only the Esc after it gives 1.
TEST_F(ChooseResultsFileTest, AFailedOpenThenEscReturnsOne) {
  keyboard.type("no/such ");
  keyboard.add(keys::kEnter);
  keyboard.add(keys::kEsc);
  EXPECT_EQ(choose(), 1);
  EXPECT_EQ(console.lines.size(), 1u);
  EXPECT_FALSE(resultsFile.isOpen());
}

// Names that are no file of the current folder are the dialog's disk error: nothing is created
// and the dialog comes back with the name as typed.
TEST_F(ChooseResultsFileTest, ABlankNameOrAPathIsTheDiskErrorAndTheDialogAgain) {
  // The fixture is shared by the whole loop, so each name fills all eight cells to replace the one
  // before. The last one becomes "/.res" once its blanks are dropped.
  for (const std::string typed : {"        ", "../up   ", "a/b     ", "/tmp/up ", "   /    "}) {
    SCOPED_TRACE("name \"" + typed + "\"");
    console.lines.clear();
    keyboard.type(typed);
    keyboard.add(keys::kEnter);
    // Enter leads to the error and a new showing of the dialog, so the script needs Esc as well
    // for choose to return.
    keyboard.add(keys::kEsc);
    EXPECT_EQ(choose(), 1);
    EXPECT_EQ(console.lines, std::vector<std::string>{platform::cp866FromUtf8(" ошибка на диске ")});
    EXPECT_FALSE(resultsFile.isOpen());
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
    EXPECT_EQ(forms.fileNameDialog.text(5, 11, 8), typed);
  }
  EXPECT_FALSE(std::filesystem::exists("../up.res"));
}

// The test is on the finished name with its extension. "...res" passes because two points stand
// before the extension and there is no slash, while ".res" has nothing before it.
TEST(ResultsFileName, NamesAFileInTheCurrentFolderOnlyWithANameAndWithoutASlash) {
  EXPECT_TRUE(namesAFileInTheCurrentFolder("noname.res"));
  EXPECT_TRUE(namesAFileInTheCurrentFolder("a b.res"));
  EXPECT_TRUE(namesAFileInTheCurrentFolder("...res"));
  EXPECT_FALSE(namesAFileInTheCurrentFolder(".res"));
  EXPECT_FALSE(namesAFileInTheCurrentFolder("../up.res"));
  EXPECT_FALSE(namesAFileInTheCurrentFolder("/.res"));
}

}  // namespace
}  // namespace crtbeam::forms

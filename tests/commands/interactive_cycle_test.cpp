// The interactive cycle on the in-memory screen with scripted keys: the screens between the
// forms, which a terminal shows too briefly to read, and the ends of the cycle.
#include "commands/interactive_cycle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/classic/formulas/pierce_gun.hpp"
#include "forms/program_forms.hpp"
#include "golden_files.hpp"
#include "program_run.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/screen_dump.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::commands {
namespace {

namespace keys = terminal::keys;

const std::string kGolden = crtbeam::testing::goldenFolder();

// Remembers the text screen as it stood when the plot was shown, and takes no key.
class RecordingPlotDisplay final : public PlotDisplay {
 public:
  explicit RecordingPlotDisplay(const terminal::TextScreen& screen) : screen_(screen) {}
  void showUntilEnter(const graphics::GraphicsScreen&, const std::string& savedAs) override {
    ++shown;
    pngPath = savedAs;
    textAtPlot = splitRows(terminal::screenText(screen_));
    bellsAtPlot = screen_.bellCount();
  }
  int shown = 0;
  std::string pngPath;
  int bellsAtPlot = 0;
  std::vector<std::string> textAtPlot;

 private:
  static std::vector<std::string> splitRows(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      rows.push_back(text.substr(start, end - start));
    }
    rows.resize(25);
    return rows;
  }
  const terminal::TextScreen& screen_;
};

std::string splitScreenRow(const std::string& text, int row) {
  std::size_t start = 0;
  for (int r = 0; r < row && start != std::string::npos; ++r) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return {};
  return text.substr(start, text.find('\n', start) - start);
}

class InteractiveCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeFolder(folder_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.folder);
    screen_.clear();
    fonts_.currentFolder = folder_.folder;
    fonts_.programFolder = std::filesystem::path(CRTBEAM_BINARY).parent_path();
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  void type(const std::string& text) {
    for (const char c : text) keyboard_.add(keys::character(static_cast<unsigned char>(c)));
  }
  CycleEnd run() { return runInteractiveCycle(screen_, keyboard_, plot_, fonts_); }

  testing::ProgramRun folder_;
  std::filesystem::path previous_;
  terminal::TextScreen screen_;
  terminal::ScriptedKeyboard keyboard_;
  RecordingPlotDisplay plot_{screen_};
  graphics::FontSearch fonts_;
};

TEST_F(InteractiveCycle, TheSecondComputingScreenStandsOneLineLowerWithAFewMarks) {
  keyboard_.add(keys::kEnter);  // the input form
  keyboard_.add(keys::kEnter);  // the file dialog
  type("0.1");
  keyboard_.add(keys::kEnter);  // the lens prompt
  const CycleEnd end = run();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.text, "\nStop - Program terminated.\n");
  EXPECT_EQ(end.warning, "");
  EXPECT_EQ(keyboard_.remaining(), 0u);
  ASSERT_EQ(plot_.shown, 1);
  EXPECT_EQ(plot_.pngPath, "noname.png");

  const std::vector<std::string>& rows = plot_.textAtPlot;
  EXPECT_EQ(rows[10], std::string(26, ' ') + "ВЫЧИСЛЕНИЕ РЕЗУЛЬТАТОВ...");
  EXPECT_EQ(rows[16].substr(0, 14), std::string(11, ' ') + "╔");
  // The second pass stops just behind the waist after three marks; the end-of-pass blank
  // covers the next cell of the bar.
  const std::string bar = rows[17];
  const std::string mark = "█";
  int marks = 0;
  for (std::size_t at = bar.find(mark); at != std::string::npos; at = bar.find(mark, at + 1)) ++marks;
  EXPECT_EQ(marks, 3);
  EXPECT_NE(bar.find("║  █"), std::string::npos) << bar;
  EXPECT_NE(bar.find("█ ░"), std::string::npos) << bar;
  EXPECT_EQ(plot_.bellsAtPlot, 2);  // one end-of-pass signal each pass

  EXPECT_EQ(testing::readFile("noname.res"), testing::readFile(kGolden + "default_run.res"));
  EXPECT_EQ(testing::readFile("noname.png").substr(1, 3), "PNG");
}

// Gives scripted keys and keeps the screen as it stood before each key.
class RecordingKeyboard final : public terminal::Keyboard {
 public:
  explicit RecordingKeyboard(const terminal::TextScreen& screen) : screen_(screen) {}
  void add(terminal::Key key) { script_.add(key); }
  terminal::Key waitKey() override {
    screens.push_back(terminal::screenText(screen_));
    return script_.waitKey();
  }
  std::vector<std::string> screens;

 private:
  const terminal::TextScreen& screen_;
  terminal::ScriptedKeyboard script_;
};

TEST_F(InteractiveCycle, AResumableExitShowsTheFormAgainAtTheSameField) {
  RecordingKeyboard keyboard(screen_);
  keyboard.add(keys::kDown);
  keyboard.add(keys::kF1);  // leaves the form with the cursor on R0; the form comes back
  keyboard.add(keys::character('9'));
  keyboard.add(keys::kEsc);
  const CycleEnd end = runInteractiveCycle(screen_, keyboard, plot_, fonts_);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.text, "Stop - Program terminated.\n");  // nothing was written to the console
  ASSERT_EQ(keyboard.screens.size(), 4u);
  EXPECT_NE(keyboard.screens[3].find("R0= 90011"), std::string::npos) << keyboard.screens[3];
  EXPECT_NE(keyboard.screens[3].find("j= 7000"), std::string::npos) << keyboard.screens[3];
  EXPECT_FALSE(std::filesystem::exists("noname.res"));
}

TEST_F(InteractiveCycle, AFontFailureCompletesTheResultsFileThenEndsWithItsMessageAndStatusFour) {
  fonts_.programFolder = folder_.folder / "nowhere";
  keyboard_.add(keys::kEnter);
  keyboard_.add(keys::kEnter);
  type("0.1");
  keyboard_.add(keys::kEnter);
  const CycleEnd end = run();
  EXPECT_EQ(end.status, 4);
  EXPECT_EQ(end.text, "Error:  cannot find font files\n");
  EXPECT_EQ(plot_.shown, 0);
  // No plot, but the second listing and the final results are written all the same.
  EXPECT_EQ(testing::readFile("noname.res"), testing::readFile(kGolden + "default_run.res"));
  EXPECT_FALSE(std::filesystem::exists("noname.png"));
}

TEST_F(InteractiveCycle, AFontThatCannotBeSetCompletesTheResultsFileToo) {
  // A font in the current folder ends the search, and it is not "modern".
  std::ofstream(folder_.folder / "other.fon")
      << "crtbeam-font 1\ntypeface other\nvector yes\ncell 10 10\nglyph 65\nstroke 0 0 9 9\nend\n";
  keyboard_.add(keys::kEnter);
  keyboard_.add(keys::kEnter);
  type("0.1");
  keyboard_.add(keys::kEnter);
  const CycleEnd end = run();
  EXPECT_EQ(end.status, 4);
  EXPECT_EQ(end.text, "Error:  cannot set font\n");
  EXPECT_EQ(testing::readFile("noname.res"), testing::readFile(kGolden + "default_run.res"));
}

TEST_F(InteractiveCycle, APlotThatCannotBeSavedIsNamedInAWarningAndTheRunStillEnds) {
  // A folder where the picture should go.
  std::filesystem::create_directory(folder_.folder / "noname.png");
  keyboard_.add(keys::kEnter);
  keyboard_.add(keys::kEnter);
  type("0.1");
  keyboard_.add(keys::kEnter);
  const CycleEnd end = run();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.text, "\nStop - Program terminated.\n");
  EXPECT_EQ(end.warning.rfind("crtbeam: the plot was not saved: cannot write noname.png: ", 0), 0u)
      << end.warning;
  EXPECT_EQ(plot_.shown, 1);
  EXPECT_EQ(plot_.pngPath, "");
  EXPECT_EQ(testing::readFile("noname.res"), testing::readFile(kGolden + "default_run.res"));
}

TEST_F(InteractiveCycle, TheRkRaMessageListsEveryKeyAsTheFieldTakesIt) {
  RecordingKeyboard keyboard(screen_);
  for (int i = 0; i < 3; ++i) keyboard.add(keys::kDown);
  for (const char c : std::string("2.1")) keyboard.add(keys::character(static_cast<unsigned char>(c)));
  keyboard.add(keys::kEnter);
  keyboard.add(keys::kEsc);
  const CycleEnd end = runInteractiveCycle(screen_, keyboard, plot_, fonts_);
  EXPECT_EQ(end.status, 0);
  // The screen before Esc: the form again, under the message.
  ASSERT_EQ(keyboard.screens.size(), 8u);
  const std::string& shown = keyboard.screens.back();
  // The keys follow the message's colon on the two rows above the form.
  const std::size_t colon = shown.find(':');
  ASSERT_LT(colon, shown.find('\n'));
  const std::size_t secondRowEnd = shown.find('\n', shown.find('\n') + 1);
  const std::string keysText = shown.substr(colon + 1, secondRowEnd - colon - 1);
  EXPECT_EQ(keysText.rfind(" 1.1 1.2 ", 0), 0u) << keysText;
  // Each key listed, typed over the field, reads back as that key of the gun table.
  int listed = 0;
  std::istringstream words(keysText);
  for (std::string key; words >> key; ++listed) {
    ASSERT_EQ(key.size(), 3u) << key;
    forms::FormTemplate form = forms::makeInputForm();
    // Row 8, columns 51 to 53.
    for (std::size_t i = 0; i < 3; ++i) form.storage()[7 * 61 + 50 + i] = key[i];
    formulas::InputParameters read;
    ASSERT_TRUE(forms::readInputForm(form, read)) << key;
    EXPECT_NE(formulas::findLangmuirRow(read.RkRa), 0) << key;
  }
  EXPECT_EQ(listed, 22);
}

TEST_F(InteractiveCycle, AFatalErrorInTheRadiiEndsAfterThePlotWithTheResultLinesWritten) {
  // j = 0: no current and no cone; with the lens inside the immersion lens's field the beam
  // finds its waist, the plot is shown, the result lines are written, and the radii of
  // curvature divide by sin 0.
  type("0000");                 // j
  keyboard_.add(keys::kEnter);  // the input form
  keyboard_.add(keys::kEnter);  // the file dialog
  type("0.03");
  keyboard_.add(keys::kEnter);  // the lens prompt
  const CycleEnd end = run();
  EXPECT_EQ(end.status, 131);
  EXPECT_EQ(end.text, "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n");
  EXPECT_EQ(end.warning, "");
  EXPECT_EQ(plot_.shown, 1);
  const std::string results = testing::readFile("noname.res");
  EXPECT_NE(results.find("\r\nI*N="), std::string::npos) << results;
  EXPECT_NE(results.find("\r\nBETA="), std::string::npos) << results;
  EXPECT_EQ(results.find("Rk="), std::string::npos) << results;
  EXPECT_EQ(results.substr(results.size() - 2), "\r\n");
}

TEST_F(InteractiveCycle, AFatalErrorInTheFirstPassEndsWithoutThePromptOrThePlot) {
  for (int i = 0; i < 7; ++i) keyboard_.add(keys::kDown);
  type(".000");                 // S: no gap between the cylinders
  keyboard_.add(keys::kEnter);  // the input form
  keyboard_.add(keys::kEnter);  // the file dialog
  const CycleEnd end = run();
  EXPECT_EQ(end.status, 131);
  EXPECT_EQ(end.text, "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n");
  EXPECT_EQ(plot_.shown, 0);
  EXPECT_EQ(keyboard_.remaining(), 0u);
  // The pass stopped where it met the lens window: a few marks, no end-of-pass signal.
  const std::string bar = splitScreenRow(terminal::screenText(screen_), 16);
  int marks = 0;
  for (std::size_t at = bar.find("█"); at != std::string::npos; at = bar.find("█", at + 1)) ++marks;
  EXPECT_GT(marks, 0);
  EXPECT_LT(marks, 50);
  EXPECT_EQ(screen_.bellCount(), 0);
  const std::string results = testing::readFile("noname.res");
  EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 5);
}

}  // namespace
}  // namespace crtbeam::commands

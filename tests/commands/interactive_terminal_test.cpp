// The whole program as the user sees it, in a real terminal: crtbeam in an 80x25 tmux window,
// keys typed with send-keys, the screen read with capture-pane, in a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "form_lines.hpp"
#include "forms/program_forms.hpp"
#include "platform/cp866.hpp"
#include "golden_files.hpp"
#include "program_run.hpp"
#include "tmux_session.hpp"

namespace crtbeam::commands {
namespace {

using testing::contains;
using testing::formLines;
using testing::readFile;
using testing::splitLines;
using testing::TmuxSession;

const std::string kGolden = crtbeam::testing::goldenFolder();

// True when the screen shows the form's rows from the given screen row.
bool shows(const std::string& screen, const std::vector<std::string>& form, int firstRow) {
  std::vector<std::string> shown = splitLines(screen);
  shown.resize(25);
  for (std::size_t i = 0; i < form.size(); ++i) {
    std::string line = shown[static_cast<std::size_t>(firstRow - 1) + i];
    line.erase(line.find_last_not_of(' ') + 1);
    if (line != form[i]) return false;
  }
  return true;
}

const std::vector<std::string>& inputForm() {
  static const std::vector<std::string> lines = formLines(forms::makeInputForm(), 10);
  return lines;
}
const std::vector<std::string>& fileDialog() {
  static const std::vector<std::string> lines = formLines(forms::makeFileNameDialog(), 25);
  return lines;
}

bool showsInputForm(const std::string& screen) { return shows(screen, inputForm(), 3); }
bool showsFileDialog(const std::string& screen) { return shows(screen, fileDialog(), 10); }
bool showsLensPrompt(const std::string& screen) {
  const std::vector<std::string> lines = splitLines(screen);
  return lines.size() >= 25 && contains(lines[24], "Введите координату расположения магнитной линзы :");
}

std::vector<std::string> nonEmptyLines(const std::string& screen) {
  std::vector<std::string> out;
  for (std::string line : splitLines(screen)) {
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// What the normal screen holds after the end, tmux's own notice of it left out (the notice
// scrolls the screen, so the lines are taken with those scrolled off).
std::vector<std::string> screenAfterTheEnd(TmuxSession& session) {
  std::vector<std::string> out;
  for (const std::string& line : nonEmptyLines(session.captureWithHistory())) {
    if (line.rfind("Pane is dead", 0) != 0) out.push_back(line);
  }
  return out;
}

class InteractiveProgram : public ::testing::Test {
 protected:
  virtual std::string term() const { return "xterm-256color"; }
  void SetUp() override {
    ASSERT_TRUE(testing::tmuxInstalled()) << "tmux is needed for the terminal tests";
    program_ = std::make_unique<testing::ProgramSession>("", 80, 25, term());
    ASSERT_TRUE(session().started()) << session().startError();
    ASSERT_TRUE(session().waitFor(showsInputForm)) << session().capture();
  }
  TmuxSession& session() { return program_->session; }
  std::filesystem::path file(const std::string& name) const { return program_->file(name); }
  // S as .000 confirmed with the results file's name: no gap between the cylinders, a division
  // by zero in the lens potential, and the program's end with status 131.
  void endWithAFatalMathematicalError() {
    for (int i = 0; i < 7; ++i) session().sendKeys("Down");
    session().sendKeys(". 0 0 0 Enter");
    ASSERT_TRUE(session().waitFor(showsFileDialog)) << session().capture();
    session().sendKeys("Enter");
    EXPECT_EQ(session().waitForExit(20), 131);
  }

  // From the input form through the dialog to the lens prompt with the default name.
  void runToTheLensPrompt() {
    session().sendKeys("Enter");
    ASSERT_TRUE(session().waitFor(showsFileDialog)) << session().capture();
    session().sendKeys("Enter");
    ASSERT_TRUE(session().waitFor(showsLensPrompt, 20)) << session().capture();
  }
  // Past the plot: once it has taken the screen, Enter closes it.
  void closeThePlot() {
    ASSERT_TRUE(session().waitFor(
        [](const std::string& screen) { return !showsLensPrompt(screen) && nonEmptyLines(screen).size() > 10; },
        20))
        << session().capture();
    session().sendKeys("Enter");
  }

 private:
  std::unique_ptr<testing::ProgramSession> program_;
};

TEST_F(InteractiveProgram, TheWorkedRunFromTheFormToTheEndMessage) {
  runToTheLensPrompt();
  // The listing of 26 rows and the empty line have scrolled the screen by two lines: rows 1 to
  // 24 hold the last 24 rows, as the headless run lists them; the prompt stands on row 25.
  const std::vector<std::string> listing = splitLines(readFile(kGolden + "default_run.stdout"));
  ASSERT_EQ(listing.size(), 27u);
  std::vector<std::string> shown = splitLines(session().capture());
  shown.resize(24);
  EXPECT_EQ(shown, std::vector<std::string>(listing.begin() + 2, listing.begin() + 26));
  session().sendKeys("0 . 1 Enter");
  closeThePlot();
  EXPECT_EQ(session().waitForExit(20), 0);
  EXPECT_EQ(screenAfterTheEnd(session()),
            (std::vector<std::string>{"Stop - Program terminated.", "exit status 0"}));
  EXPECT_EQ(readFile(file("noname.res")), readFile(kGolden + "default_run.res"));
  EXPECT_EQ(readFile(file("noname.png")).substr(1, 3), "PNG");
}

TEST_F(InteractiveProgram, EscOnTheFormEndsTheProgram) {
  session().sendKeys("Escape");
  EXPECT_EQ(session().waitForExit(), 0);
  EXPECT_EQ(screenAfterTheEnd(session()),
            (std::vector<std::string>{"Stop - Program terminated.", "exit status 0"}));
  EXPECT_FALSE(std::filesystem::exists(file("noname.res")));
}

TEST_F(InteractiveProgram, EnterOnTheExitFieldEndsTheProgram) {
  // Twelve editable rows lie between the first field and the exit field.
  for (int i = 0; i < 12; ++i) session().sendKeys("Down");
  session().sendKeys("Enter");
  EXPECT_EQ(session().waitForExit(), 0);
  EXPECT_EQ(screenAfterTheEnd(session()),
            (std::vector<std::string>{"Stop - Program terminated.", "exit status 0"}));
  EXPECT_FALSE(std::filesystem::exists(file("noname.res")));
}

TEST_F(InteractiveProgram, EscInTheDialogBringsBackTheFormWithTheValuesTyped) {
  session().sendKeys("1 2 Enter");
  ASSERT_TRUE(session().waitFor(showsFileDialog)) << session().capture();
  session().sendKeys("Escape");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    return contains(screen, "j= 1200 А/м**2") && !contains(screen, "имя файла");
  })) << session().capture();
  session().sendKeys("Escape");
  EXPECT_EQ(session().waitForExit(), 0);
}

TEST_F(InteractiveProgram, AFieldWithTwoPointsBringsTheFormBackUnchanged) {
  session().sendKeys("Down 1 . 2 . 3 Enter");
  // The form again, unread, with the cursor on the first field: a 9 typed now lands in j.
  session().sendKeys("9");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    return contains(screen, "R0= 1.2.3") && contains(screen, "j= 9000");
  })) << session().capture();
  EXPECT_FALSE(contains(session().capture(), "имя файла"));
  session().sendKeys("Escape");
  EXPECT_EQ(session().waitForExit(), 0);
}

TEST_F(InteractiveProgram, EscAtTheLensPromptPlacesTheLensAtTheStart) {
  runToTheLensPrompt();
  session().sendKeys("Escape");
  closeThePlot();
  EXPECT_EQ(session().waitForExit(20), 0);
  const std::string results = platform::utf8FromCp866(readFile(file("noname.res")));
  EXPECT_TRUE(contains(results, "  Линза поставлена в точке Z=.0000\r\n")) << results;
}

TEST_F(InteractiveProgram, CtrlCInAFormEndsWithStatusOneAndTheTerminalRestored) {
  session().sendKeys("C-c");
  EXPECT_EQ(session().waitForExit(), 1);
  EXPECT_FALSE(contains(session().captureWithHistory(), "╔")) << session().captureWithHistory();
}

TEST_F(InteractiveProgram, AnRkRaOutsideTheTableNamesTheKeysAboveTheFormAgain) {
  session().sendKeys("Down Down Down 2 . 1 Enter");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    const std::vector<std::string> lines = splitLines(screen);
    return lines.size() > 2 && contains(lines[0], "Rk/Ra должно быть одним из значений") &&
           contains(lines[1], "1.9 2.0 2.2") && contains(screen, "Rk/Ra= 2.1");
  })) << session().capture();
  EXPECT_FALSE(contains(session().capture(), "имя файла"));
  // The form keeps the value typed; a key of the table goes on to the dialog.
  session().sendKeys("Down Down Down 2 . 5 Enter");
  ASSERT_TRUE(session().waitFor(showsFileDialog)) << session().capture();
  session().sendKeys("Escape");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    return contains(screen, "Rk/Ra= 2.5") && !contains(screen, "должно быть");
  })) << session().capture();
  session().sendKeys("Escape");
  EXPECT_EQ(session().waitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(file("noname.res")));
}

TEST_F(InteractiveProgram, ATerminationSignalRestoresTheTerminalAndKeepsTheResultsFile) {
  runToTheLensPrompt();
  ASSERT_EQ(session().signalProgram("TERM").status, 0);
  EXPECT_EQ(session().waitForExit(), 1);
  EXPECT_EQ(screenAfterTheEnd(session()), (std::vector<std::string>{"exit status 1"}));
  const std::string results = readFile(file("noname.res"));
  EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 5 + 26);
}

// Every end while the program waits for the user once the results file is open (the lens
// prompt, where Ctrl-C is Ctrl-Break, and the plot, which waits for Enter alone) leaves the
// file as it stood: the heading and the first listing, the second listing coming only after
// the plot.
struct EndAtAWait {
  bool atThePlot;
  const char* keys;    // typed at the wait; none when a signal ends it
  const char* signal;  // sent to the program otherwise
};

class InteractiveProgramEnd : public InteractiveProgram,
                              public ::testing::WithParamInterface<EndAtAWait> {};

TEST_P(InteractiveProgramEnd, LeavesTheResultsFileAsItStood) {
  const EndAtAWait& end = GetParam();
  runToTheLensPrompt();
  if (end.atThePlot) {
    session().sendKeys("0 . 1 Enter");
    ASSERT_TRUE(session().waitFor(
        [](const std::string& screen) { return contains(screen, "Enter closes the plot."); }, 20))
        << session().capture();
  }
  if (end.keys) {
    session().sendKeys(end.keys);
  } else {
    ASSERT_EQ(session().signalProgram(end.signal).status, 0);
  }
  EXPECT_EQ(session().waitForExit(), 1);
  const std::string worked = readFile(kGolden + "default_run.res");
  std::size_t firstListing = 0;
  for (int line = 0; line < 5 + 26; ++line) firstListing = worked.find("\r\n", firstListing) + 2;
  EXPECT_EQ(readFile(file("noname.res")), worked.substr(0, firstListing));
}

INSTANTIATE_TEST_SUITE_P(AtEachWait, InteractiveProgramEnd,
                         ::testing::Values(EndAtAWait{false, "C-c", nullptr},
                                           EndAtAWait{false, nullptr, "HUP"},
                                           EndAtAWait{true, nullptr, "TERM"},
                                           EndAtAWait{true, nullptr, "INT"}));

TEST_F(InteractiveProgram, AFatalMathematicalErrorReportsOnTheRestoredScreen) {
  ASSERT_NO_FATAL_FAILURE(endWithAFatalMathematicalError());
  EXPECT_EQ(screenAfterTheEnd(session()),
            (std::vector<std::string>{"run-time error M6103: MATH",
                                      "- floating-point error: divide by 0", "exit status 131"}));
  const std::string results = readFile(file("noname.res"));
  EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 5);
  EXPECT_TRUE(contains(platform::utf8FromCp866(results), " U1=1100.  U2=40000.  R=.016  S=.000\r\n"))
      << results;
}

// Keys that are none of the program's keys: tmux sends them as the terminal would.
constexpr const char* kForeignKeys = "Home End PageUp PageDown IC DC F2 F12 M-x M-Up C-Right S-Up";

bool showsNameInTheDialog(const std::string& screen, const std::string& name) {
  // The markers show as blanks on either side of the eight characters.
  return contains(screen, "имя файла :") && contains(screen, "║        " + name + " .res       ║");
}

TEST_F(InteractiveProgram, KeysThatAreNotTheProgramsChangeNothingOnTheFormOrInTheDialog) {
  session().sendKeys(kForeignKeys);
  // Still the form, the cursor still at the start of the first field.
  session().sendKeys("1 2");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    return contains(screen, "j= 1200 А/м**2") && contains(screen, "ВЫХОД");
  })) << session().capture();
  session().sendKeys("Enter");
  ASSERT_TRUE(session().waitFor(showsFileDialog)) << session().capture();
  session().sendKeys(kForeignKeys);
  session().sendKeys("a b");
  ASSERT_TRUE(session().waitFor(
      [](const std::string& screen) { return showsNameInTheDialog(screen, "abname  "); }))
      << session().capture();
  session().sendKeys("Escape");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    return contains(screen, "j= 1200 А/м**2") && !contains(screen, "имя файла");
  })) << session().capture();
  EXPECT_FALSE(contains(session().capture(), "[1")) << session().capture();
  // The form can still be confirmed: no stray bracket stands in a field.
  session().sendKeys("Enter");
  ASSERT_TRUE(session().waitFor(
      [](const std::string& screen) { return showsNameInTheDialog(screen, "abname  "); }))
      << session().capture();
  session().sendKeys("Escape");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    return contains(screen, "j= 1200 А/м**2") && !contains(screen, "имя файла");
  })) << session().capture();
  session().sendKeys("Escape");
  EXPECT_EQ(session().waitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(file("noname.res")));
  EXPECT_FALSE(std::filesystem::exists(file("abname.res")));
}

TEST_F(InteractiveProgram, KeysThatAreNotTheProgramsDoNotConfirmTheLensPrompt) {
  runToTheLensPrompt();
  session().sendKeys("0 . 1");
  session().sendKeys(kForeignKeys);
  session().sendKeys("2");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    return showsLensPrompt(screen) && contains(screen, "линзы : 0.12");
  })) << session().capture();
  session().sendKeys("Enter");
  closeThePlot();
  EXPECT_EQ(session().waitForExit(20), 0);
  const std::string results = platform::utf8FromCp866(readFile(file("noname.res")));
  // Placed at the stored row nearest 0.12, not at that of 0.1.
  EXPECT_TRUE(contains(results, "  Линза поставлена в точке Z=.12")) << results;
}

TEST_F(InteractiveProgram, AnArrowWhoseLastByteComesSlowlyIsStillTheArrow) {
  // Down whose last byte comes 50 ms after the others, as over a slow connection: once a
  // sequence has begun its rest may take 250 ms (the pause is made in tmux's own command queue);
  // then a digit lands in R0.
  session().tmux("send-keys -t pane Escape O \\; run-shell 'sleep 0.05' \\; send-keys -t pane -l B");
  session().sendKeys("9");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) { return contains(screen, "R0= 90011 м"); }))
      << session().capture();
  session().sendKeys("Escape");
  EXPECT_EQ(session().waitForExit(), 0);
}

TEST_F(InteractiveProgram, ThePlotSaysHowToCloseItAndWhereThePictureWent) {
  runToTheLensPrompt();
  session().sendKeys("0 . 1 Enter");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    const std::vector<std::string> lines = splitLines(screen);
    return lines.size() >= 25 &&
           contains(lines[24], "Enter closes the plot. The picture is saved as noname.png.");
  }, 20)) << session().capture();
  session().sendKeys("Enter");
  EXPECT_EQ(session().waitForExit(20), 0);
}

// The number of braille symbols on the line that holds most of them.
std::size_t widestPictureLine(const std::string& screen) {
  std::size_t widest = 0;
  for (const std::string& line : splitLines(screen)) {
    std::size_t symbols = 0;
    // Braille is U+2800 to U+28FF: E2 A0..A3 xx in UTF-8.
    for (std::size_t at = 0; at + 2 < line.size(); ++at) {
      const auto lead = static_cast<unsigned char>(line[at]);
      const auto next = static_cast<unsigned char>(line[at + 1]);
      if (lead == 0xE2 && next >= 0xA0 && next <= 0xA3) ++symbols;
    }
    widest = std::max(widest, symbols);
  }
  return widest;
}

bool statusLineOn(const std::string& screen, std::size_t row) {
  const std::vector<std::string> lines = splitLines(screen);
  return lines.size() > row && lines[row].rfind("Enter closes the plot.", 0) == 0;
}

TEST_F(InteractiveProgram, ThePlotFillsTheWindowWithReadableLabelsAndFollowsItsSize) {
  runToTheLensPrompt();
  session().sendKeys("0 . 1 Enter");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) { return statusLineOn(screen, 24); }, 20))
      << session().capture();
  // 64 cells of the 4:3 picture across 24 rows (the grid spans 45 of them); the labels are
  // characters.
  std::string screen = session().capture();
  EXPECT_GE(widestPictureLine(screen), 40u) << screen;
  for (const char* label : {"TRAEKTORIA ELECTRONNOGO PUCHKA", "R , mm", "Z , mm", ".00000", ".14450"}) {
    EXPECT_TRUE(contains(screen, label)) << label << "\n" << screen;
  }

  session().tmux("resize-window -t pane -x 120 -y 40");
  ASSERT_TRUE(session().waitFor([](const std::string& shown) {
    return statusLineOn(shown, 39) && widestPictureLine(shown) >= 60;
  })) << session().capture();

  // Drawn again within 30x8: the status line cut short of the last column, under the picture.
  session().tmux("resize-window -t pane -x 30 -y 8");
  ASSERT_TRUE(session().waitFor([](const std::string& shown) {
    const std::vector<std::string> lines = splitLines(shown);
    return lines.size() == 8 && lines[7] == "Enter closes the plot. The pi" && widestPictureLine(shown) >= 10;
  })) << session().capture();

  session().sendKeys("Enter");
  EXPECT_EQ(session().waitForExit(20), 0);
}

TEST_F(InteractiveProgram, APictureThatCannotBeSavedIsNamedBeforeTheEndMessage) {
  std::filesystem::create_directory(file("noname.png"));
  runToTheLensPrompt();
  session().sendKeys("0 . 1 Enter");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    return contains(screen, "Enter closes the plot. The picture could not be saved.");
  }, 20)) << session().capture();
  session().sendKeys("Enter");
  EXPECT_EQ(session().waitForExit(20), 0);
  const std::vector<std::string> after = screenAfterTheEnd(session());
  ASSERT_EQ(after.size(), 3u) << session().captureWithHistory();
  EXPECT_EQ(after[0].rfind("crtbeam: the plot was not saved: cannot write noname.png: ", 0), 0u) << after[0];
  EXPECT_EQ(after[1], "Stop - Program terminated.");
  EXPECT_EQ(readFile(file("noname.res")), readFile(kGolden + "default_run.res"));
}

// The Linux console has no alternate screen: the program clears the screen itself.
// The screen as it stood at the end, tmux's notice of the end left out. The notice, which comes
// a moment after the shell's last line, scrolls the screen by one line; that line is taken back
// from the history, where the rest stays (what scrolled off the console earlier).
std::vector<std::string> visibleScreenAfterTheEnd(TmuxSession& session) {
  const auto noticed = [](const std::string& screen) { return contains(screen, "Pane is dead"); };
  const bool scrolled = session.waitFor(noticed, 10);
  std::vector<std::string> out;
  const std::string range = scrolled ? "-S -1 " : "";
  for (const std::string& line : nonEmptyLines(session.tmux("capture-pane -p " + range + "-t pane").output)) {
    if (!noticed(line)) out.push_back(line);
  }
  return out;
}

class InteractiveProgramOnTheLinuxConsole : public InteractiveProgram {
 protected:
  std::string term() const override { return "linux"; }
  void SetUp() override {
    InteractiveProgram::SetUp();
    if (HasFatalFailure()) return;
    // tmux would keep what a clearing removes in its history, as a scrolled console does not.
    ASSERT_EQ(session().tmux("set-option -g scroll-on-clear off").status, 0);
  }
};

TEST_F(InteractiveProgramOnTheLinuxConsole, EscOnTheFormLeavesOnlyTheEndMessage) {
  session().sendKeys("Escape");
  EXPECT_EQ(session().waitForExit(), 0);
  EXPECT_EQ(visibleScreenAfterTheEnd(session()),
            (std::vector<std::string>{"Stop - Program terminated.", "exit status 0"}));
}

TEST_F(InteractiveProgramOnTheLinuxConsole, AWholeRunLeavesOnlyTheEndMessage) {
  runToTheLensPrompt();
  session().sendKeys("0 . 1 Enter");
  closeThePlot();
  EXPECT_EQ(session().waitForExit(20), 0);
  EXPECT_EQ(visibleScreenAfterTheEnd(session()),
            (std::vector<std::string>{"Stop - Program terminated.", "exit status 0"}));
  EXPECT_EQ(readFile(file("noname.res")), readFile(kGolden + "default_run.res"));
}

TEST_F(InteractiveProgramOnTheLinuxConsole, AFatalReportStandsOnACleanScreen) {
  ASSERT_NO_FATAL_FAILURE(endWithAFatalMathematicalError());
  EXPECT_EQ(visibleScreenAfterTheEnd(session()),
            (std::vector<std::string>{"run-time error M6103: MATH",
                                      "- floating-point error: divide by 0", "exit status 131"}));
}

TEST_F(InteractiveProgramOnTheLinuxConsole, CtrlCLeavesACleanScreen) {
  session().sendKeys("C-c");
  EXPECT_EQ(session().waitForExit(), 1);
  EXPECT_EQ(visibleScreenAfterTheEnd(session()), (std::vector<std::string>{"exit status 1"}));
}

TEST_F(InteractiveProgramOnTheLinuxConsole, ATerminationSignalLeavesACleanScreen) {
  ASSERT_EQ(session().signalProgram("TERM").status, 0);
  EXPECT_EQ(session().waitForExit(), 1);
  EXPECT_EQ(visibleScreenAfterTheEnd(session()), (std::vector<std::string>{"exit status 1"}));
}

// Under TERM=screen and TERM=linux tmux sends the same keys, which those entries describe
// otherwise: none of them may act as Esc or be typed.
class InteractiveProgramUnderTerm : public InteractiveProgram,
                                    public ::testing::WithParamInterface<const char*> {
 protected:
  std::string term() const override { return GetParam(); }
};

TEST_P(InteractiveProgramUnderTerm, KeysThatAreNotTheProgramsChangeNothingOnTheForm) {
  session().sendKeys(kForeignKeys);
  session().sendKeys("1 2 Down 9");
  ASSERT_TRUE(session().waitFor([](const std::string& screen) {
    return contains(screen, "j= 1200 А/м**2") && contains(screen, "R0= 90011 м");
  })) << session().capture();
  session().sendKeys("Escape");
  EXPECT_EQ(session().waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(ScreenAndLinux, InteractiveProgramUnderTerm,
                         ::testing::Values("screen", "linux"));

// A terminal that cannot place the cursor cannot show the forms: refused at the start.
TEST(InteractiveProgramInAnUnusableTerminal, IsRefusedWithStatusTwoAndPointsToTheHeadlessRun) {
  for (const std::string term : {"dumb", "no-such-terminal"}) {
    testing::ProgramSession program("", 80, 25, term);
    TmuxSession& session = program.session;
    ASSERT_TRUE(session.started()) << session.startError();
    EXPECT_EQ(session.waitForExit(), 2) << term;
    const std::string screen = session.captureWithHistory();
    EXPECT_TRUE(contains(screen, "TERM=" + term)) << screen;
    EXPECT_TRUE(contains(screen, "crtbeam run")) << screen;
  }
}

}  // namespace
}  // namespace crtbeam::commands

/*
 * Checks the exact text the writers produce, in results files and on a text screen, down to
 * blanks, line ends and cursor cells. The file tests write through a ResultsFile into a path
 * marked with the process id, let the ResultsFile go out of scope, then read the bytes back and
 * delete the file. The screen test draws through a ScreenConsole and reads the cells of the
 * TextScreen beneath it. Both kinds of output hold CP866, one byte a character, so text with
 * Cyrillic or box characters is turned into UTF-8 before it meets the literals here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/classic/console_writers.hpp"
#include "engine/classic/formulas/immersion_lens.hpp"
#include "engine/classic/formulas/input_parameters.hpp"
#include "engine/classic/formulas/pierce_gun.hpp"
#include "engine/classic/number_format.hpp"
#include "engine/classic/results_writers.hpp"
#include "files/results_file.hpp"
#include "platform/cp866.hpp"
#include "terminal/console.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::classic {
namespace {

// A file of this test program's own in the temporary folder, which other test programs (of
// other checkouts too) share at the same time.
std::filesystem::path temporaryFile(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         (name + "." + std::to_string(::getpid()) + ".res");
}

// Binary mode keeps each \r\n as written, which the expected texts spell out. A file that can't be
// opened reads as an empty string, so it shows up as a mismatch.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string screenRow(const terminal::TextScreen& screen, int row) {
  std::string text;
  for (int column = 0; column < terminal::TextScreen::kColumns; ++column) {
    text += static_cast<char>(screen.cellAt(row, column).character);
  }
  // Trailing blanks go while a character is still one byte; leading ones stay, as they give the
  // column. On a blank row find_last_not_of returns npos, npos + 1 wraps to 0 and the result is
  // empty.
  return platform::utf8FromCp866(text.substr(0, text.find_last_not_of(' ') + 1));
}

TEST(ResultsWriters, HeadingAndGunBlockOfTheStartValues) {
  formulas::InputParameters inputs;
  formulas::GunResults gun;
  formulas::ImmersionLens lens;
  formulas::EnvelopeCoefficients envelope;
  formulas::BeamState beam{};
  float lower, upper;
  platform::MathStatus status;
  ASSERT_TRUE(formulas::computeGun(inputs, gun, {lower, upper, beam, lens, envelope}, status));

  const auto path = temporaryFile("crtbeam_heading_test");
  {
    // The block ends the ResultsFile before the path is read back; a line it still held would be
    // missing from the comparison.
    files::ResultsFile file;
    ASSERT_TRUE(file.open(path.string()));
    writeResultsHeading(file, inputs, gun, lens);
  }
  // EXPECT, not ASSERT, so that a mismatch still reaches the removal below.
  EXPECT_EQ(platform::utf8FromCp866(readFile(path)),
            "       РЕЗУЛЬТАТЫ ВЫЧИСЛЕНИЙ\r\n"
            "\r\n"
            " Y0= .3929E-03  DY0=-.2546E+00\r\n"
            " U1=1100.  U2=40000.  R=.016  S=.004\r\n"
            " Z0=.045  ТОК= .2661E-01  РАД.КАТ.=.0011  TK=1050.\r\n");
  std::filesystem::remove(path);
}

TEST(ResultsWriters, OpeningALongerFileLeavesNoStaleTail) {
  const auto path = temporaryFile("crtbeam_truncate_test");
  // The temporary stream closes at the end of this statement, so the 1000 bytes are in the file
  // before it is opened again. Without truncation 993 of them would follow the 7 of "short\r\n".
  std::ofstream(path) << std::string(1000, 'x');
  {
    files::ResultsFile file;
    ASSERT_TRUE(file.open(path.string()));
    file.writeLine("short");
  }
  EXPECT_EQ(readFile(path), "short\r\n");
  std::filesystem::remove(path);
}

TEST(ResultsWriters, ResultLinesKeepTheirColumns) {
  const auto path = temporaryFile("crtbeam_results_test");
  {
    files::ResultsFile file;
    ASSERT_TRUE(file.open(path.string()));
    // -96.5 would take ten characters as -.9650E+02 and comes out as nine asterisks, while
    // -.2438E+00 keeps its sign in the right-hand column.
    writeResultLines(file, {0.1f, 0.1442f, 6.538E-6f, -96.5f, 75.38f, 0.05233f, -0.2438f});
    writeRadiiLine(file, 2.475E-3f, 8.838E-4f);
  }
  EXPECT_EQ(platform::utf8FromCp866(readFile(path)),
            "\r\n"
            "  Линза поставлена в точке Z=.1000\r\n"
            "  Экран должен быть в точке Z=.1442     R=.6538E-05\r\n"
            "\r\n"
            "         по исходным данным :     по результатам расчета :\r\n"
            "I*N=          *********             .7538E+02\r\n"
            "BETA=          .5233E-01            -.2438E+00\r\n"
            "          где BETA - угол схождения пучка на экран\r\n"
            "\r\n"
            "  радиус катода Rk=.2475E-02    радиус анода Ra=.8838E-03\r\n");
  std::filesystem::remove(path);
}

TEST(ConsoleWriters, TrajectoryLineIsSixtyEightCharacters) {
  Line line;
  trajectoryLine(line, 0.013f, 3.353E-3f, 0.3361f, 1100.0f, 0.0f);
  EXPECT_EQ(line.view(),
            "Z=.0130   R=.3353E-02   dR/dZ= .3361E+00   U= 1100.   D2U= .0000E+00");
  // Holds the width apart from the literal: an edit to both the writer and the expected text still
  // fails if the line is no longer 68 long.
  EXPECT_EQ(line.view().size(), 68u);
}

TEST(ConsoleWriters, ComputingScreenAndProgressBoxStandWhereTheyBelong) {
  terminal::TextScreen screen;
  screen.clear();
  terminal::ScreenConsole console(screen);
  computingScreen(console);
  progressBox(console);
  EXPECT_EQ(screenRow(screen, 9), std::string(26, ' ') + "ВЫЧИСЛЕНИЕ РЕЗУЛЬТАТОВ...");
  // The bar is built in a loop because ═ takes several bytes in UTF-8, which std::string(54, c)
  // can't repeat.
  EXPECT_EQ(screenRow(screen, 15), std::string(11, ' ') + "╔" + [] {
              std::string bar;
              for (int i = 0; i < 54; ++i) bar += "═";
              return bar;
            }() + "╗");
  EXPECT_EQ(screen.cursor(), (terminal::CursorPosition{16, 14}));  // the bar's first cell
  for (int i = 0; i < 3; ++i) progressMark(console);
  endOfPassSignal(console, '\a', '\b');
  // Three marks fill columns 14 to 16, the signal blanks column 17 and 46 cells stay unfilled: 50
  // in all. The \a accounts for the one bell and the \b for the cursor's return from 18 to 17.
  EXPECT_EQ(screenRow(screen, 16), std::string(11, ' ') + "║  ███ " + [] {
              std::string bar;
              for (int i = 0; i < 46; ++i) bar += "░";
              return bar;
            }() + "  ║");
  EXPECT_EQ(screen.cursor(), (terminal::CursorPosition{16, 17}));  // back on the blank
  EXPECT_EQ(screen.bellCount(), 1);

  // With earlier output the second computing screen stands one line lower.
  console.clearScreen();
  computingScreen(console);
  progressBox(console);
  EXPECT_EQ(screenRow(screen, 10), std::string(26, ' ') + "ВЫЧИСЛЕНИЕ РЕЗУЛЬТАТОВ...");
  // The box moves down with its heading: row 16 becomes 17, the column stays 14.
  EXPECT_EQ(screen.cursor(), (terminal::CursorPosition{17, 14}));
}

}  // namespace
}  // namespace crtbeam::classic

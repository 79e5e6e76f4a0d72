/*
 * Checks the text and attribute dumps of the 25-row screen and the DOS services for string output
 * and program end. The tests write cells or strings into a cleared TextScreen and compare the
 * dumps, cells and cursor.
 */
#include "terminal/screen_dump.hpp"

#include <gtest/gtest.h>

#include "terminal/dos_services.hpp"

namespace crtbeam::terminal {
namespace {

TEST(ScreenDump, ShowsCharactersAsUtf8LinesAndAttributesAsSymbols) {
  TextScreen screen;
  screen.clear();
  screen.setCursor({1, 2});
  for (const Cell cell : {Cell{0xC9, 0x1F}, Cell{0, 0x1F}, Cell{0x82, 0x70}, Cell{'x', 0x42}}) {
    screen.writeCell(cell);
    screen.setCursor({1, screen.cursor().column + 1});
  }
  const std::string text = screenText(screen);
  EXPECT_EQ(text, "\n  ╔ В" + std::string("x") + "\n" + std::string(23, '\n'));
  const std::string attributes = screenAttributes(screen);
  // A row is 80 symbols and a newline, so offset 81 begins row 1: two dots, FF for the two 0x1F
  // cells, H for 0x70, ? for 0x42, then 74 dots.
  EXPECT_EQ(attributes.substr(81, 81), "..FFH?" + std::string(74, '.') + "\n");
  EXPECT_EQ(attributes.size(), 25u * 81u);
}

TEST(DosServices, StringOutputGoesThroughTheTeletypeAndAnEmptyStringPrintsNothing) {
  TextScreen screen;
  screen.clear();
  screen.setCursor({3, 4});
  dos::writeString(screen, {});
  EXPECT_EQ(screen.cursor(), (CursorPosition{3, 4}));
  EXPECT_EQ(screenText(screen), std::string(25, '\n'));
  dos::writeString(screen, "ab\r\nc");
  EXPECT_EQ(screen.cellAt(3, 4).character, 'a');
  EXPECT_EQ(screen.cellAt(4, 0).character, 'c');
  EXPECT_EQ(screen.cursor(), (CursorPosition{4, 1}));
}

TEST(DosServices, TerminateEndsTheProgramWithTheReturnCode) {
  // EXPECT_EXIT runs the call in a child process, so the test program itself goes on.
  EXPECT_EXIT(dos::terminate(7), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace crtbeam::terminal

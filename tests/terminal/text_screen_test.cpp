/*
 * Drives a text screen directly and through the console on top of it, then reads back cells,
 * cursor and bell count. Each test clears its own screen first, since rowText counts only spaces
 * as blank.
 */
#include "terminal/text_screen.hpp"

#include <gtest/gtest.h>

#include <string>

#include "terminal/console.hpp"

namespace crtbeam::terminal {
namespace {

std::string rowText(const TextScreen& screen, int row) {
  std::string text;
  for (int column = 0; column < TextScreen::kColumns; ++column) {
    text += static_cast<char>(screen.cellAt(row, column).character);
  }
  // On an all-blank row the search gives npos, and adding 1 wraps to 0, so the result is empty.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(TextScreen, TeletypeInterpretsControlCharacters) {
  TextScreen screen;
  screen.clear();
  // Backspace moves to column 1 and c overwrites b; the bell leaves the cursor just after d.
  for (const char c : std::string("ab\bc\r\nd\a")) screen.teletype(static_cast<unsigned char>(c));
  EXPECT_EQ(rowText(screen, 0), "ac");
  EXPECT_EQ(rowText(screen, 1), "d");
  EXPECT_EQ(screen.cursor(), (CursorPosition{1, 1}));
  EXPECT_EQ(screen.bellCount(), 1);
  screen.setCursor({1, 0});
  screen.teletype('\b');  // stops at column 1
  EXPECT_EQ(screen.cursor(), (CursorPosition{1, 0}));
}

TEST(TextScreen, LineFeedOnTheBottomRowScrollsAndWrapping) {
  TextScreen screen;
  screen.clear();
  screen.teletype('x');
  screen.setCursor({24, 79});
  screen.teletype('y');  // fills the last cell, wraps and scrolls
  EXPECT_EQ(screen.cursor(), (CursorPosition{24, 0}));
  // Scrolling lifts y from row 24 to 23 and pushes x off the top.
  EXPECT_EQ(rowText(screen, 23), std::string(79, ' ') + "y");
  EXPECT_EQ(rowText(screen, 0), "");
}

TEST(ScreenConsole, LinesBreakBeforeEachLineExceptTheFirstAndContinuations) {
  TextScreen screen;
  screen.clear();
  ScreenConsole console(screen);
  EXPECT_TRUE(console.atLineStart());
  console.writeLine("one");
  // The flag suppresses the break before the next line, so both share row 1.
  console.writeLine("two", true);
  console.writeLine("+more");
  // Leaves row 2 blank and a fresh line ready, so "three" needs no break of its own.
  console.writeEmptyLine();
  EXPECT_TRUE(console.atLineStart());
  console.writeLine("three");
  EXPECT_EQ(rowText(screen, 0), "one");
  EXPECT_EQ(rowText(screen, 1), "two+more");
  EXPECT_EQ(rowText(screen, 2), "");
  EXPECT_EQ(rowText(screen, 3), "three");
  EXPECT_FALSE(console.atLineStart());
}

}  // namespace
}  // namespace crtbeam::terminal

/*
 * Checks the conversions between the terminal's Unicode and the program's PC world, and the notice
 * for a window that is too small. Typed characters become BIOS keys, screen bytes become glyphs,
 * and a window size becomes message lines. The functions are called directly with plain values, so
 * no keyboard or screen object is created.
 */
#include "terminal/terminal_keyboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "terminal/terminal_screen.hpp"

namespace crtbeam::terminal {
namespace {

struct KeyCase {
  char32_t character;
  // Empty when the character has no key, as for € and 中, which code page 866 lacks.
  std::optional<Key> key;
};

class BiosKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(BiosKeyTest, GivesTheBiosCharacterAndScanCode) {
  EXPECT_EQ(biosKeyForCharacter(GetParam().character), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BiosKeyTest,
    ::testing::Values(
        KeyCase{3, keys::kCtrlBreak}, KeyCase{13, keys::kEnter}, KeyCase{10, keys::kEnter},
        KeyCase{27, keys::kEsc}, KeyCase{127, Key{8, 0x0E}}, KeyCase{0, Key{0, 0x03}},
        KeyCase{'a', keys::character('a')}, KeyCase{'/', keys::character('/')},
        KeyCase{U'Ж', keys::character(0x86)}, KeyCase{U'к', keys::character(0xAA)},
        KeyCase{U'ё', keys::character(0xF1)}, KeyCase{U'€', std::nullopt},
        KeyCase{U'中', std::nullopt}));

// Byte 0 has no picture and shows as a space, while 0x01 and 0x7F show the PC's ☺ and ⌂ instead of
// acting as control codes.
TEST(ScreenGlyph, ShowsCodePage866TheControlBytesAsPcSymbolsAndByteZeroBlank) {
  EXPECT_EQ(screenGlyph(0), U' ');
  EXPECT_EQ(screenGlyph('A'), U'A');
  EXPECT_EQ(screenGlyph(0x80), U'А');
  EXPECT_EQ(screenGlyph(0xB0), U'░');
  EXPECT_EQ(screenGlyph(0xDB), U'█');
  EXPECT_EQ(screenGlyph(0xC9), U'╔');
  EXPECT_EQ(screenGlyph(0x01), U'☺');
  EXPECT_EQ(screenGlyph(0x7F), U'⌂');
}

TEST(SmallTerminalMessage, FitsTheWindowNeverBreaksTheSizeAndSaysHowToQuit) {
  for (const auto& [columns, rows] : {std::pair{40, 10}, std::pair{60, 20}, std::pair{79, 25},
                                      std::pair{20, 24}, std::pair{30, 8}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    const std::vector<std::string> lines = smallTerminalMessage(columns, rows);
    ASSERT_LE(lines.size(), static_cast<std::size_t>(rows));
    std::string all;
    for (const std::string& line : lines) {
      std::size_t characters = 0;
      // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
      // skipped, so a Cyrillic letter of two bytes counts once.
      for (const char c : line) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(characters, static_cast<std::size_t>(columns)) << line;
      // The newline between lines makes the searches below fail if "80x25" or the current size,
      // such as "40x10", was split over two lines.
      all += line + "\n";
    }
    EXPECT_NE(all.find("80x25"), std::string::npos) << all;
    EXPECT_NE(all.find(std::to_string(columns) + "x" + std::to_string(rows)), std::string::npos) << all;
    EXPECT_NE(all.find("Esc"), std::string::npos) << all;
    EXPECT_NE(all.find("Ctrl-C"), std::string::npos) << all;
  }
  // With room for both, the Russian text first, a blank line, then the English.
  const std::vector<std::string> lines = smallTerminalMessage(40, 10);
  // rfind with position 0 can match only at the start, so this tests that the first line begins
  // with the Russian text.
  EXPECT_EQ(lines.front().rfind("Окно терминала мало", 0), 0u) << lines.front();
  EXPECT_NE(std::find(lines.begin(), lines.end(), ""), lines.end());
  EXPECT_NE(lines.back().find("program"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace crtbeam::terminal

/*
 * Checks two mappings against tables of examples: what curses reports for a key, turned into a
 * BIOS character and scan code, and a code page 866 byte, turned into the character drawn for it.
 */
#define NCURSES_NOMACROS
// Both defines must stand before curses.h is read: the first keeps it from defining macros over
// its functions, the second turns on its wide-character part.
#define NCURSES_WIDECHAR 1
#include "platform/terminal_keyboard.hpp"

#include <curses.h>
#include <gtest/gtest.h>

#include "platform/terminal_screen.hpp"

namespace crtbeam::platform {
namespace {

// The code is a curses KEY_ constant when isKeyCode is set and a character otherwise; std::nullopt
// expects no key at all.
struct KeyCase {
  bool isKeyCode;
  unsigned int code;
  std::optional<Key> key;
};

class BiosKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(BiosKeyTest, GivesTheBiosCharacterAndScanCode) {
  EXPECT_EQ(biosKey(GetParam().isKeyCode, GetParam().code), GetParam().key);
}

// Different inputs can meet in one key: 10 and 13 both give Enter, while 127 and KEY_BACKSPACE
// both give character 8.
INSTANTIATE_TEST_SUITE_P(
    Keys, BiosKeyTest,
    ::testing::Values(
        KeyCase{true, KEY_UP, keys::kUp}, KeyCase{true, KEY_DOWN, keys::kDown},
        KeyCase{true, KEY_LEFT, keys::kLeft}, KeyCase{true, KEY_RIGHT, keys::kRight},
        KeyCase{true, static_cast<unsigned>(KEY_F(1)), keys::kF1},
        KeyCase{true, static_cast<unsigned>(KEY_F(2)), Key{0, 0x3C}},
        KeyCase{true, KEY_ENTER, keys::kEnter}, KeyCase{true, KEY_BACKSPACE, Key{8, 0x0E}},
        KeyCase{true, KEY_MOUSE, std::nullopt}, KeyCase{true, KEY_RESIZE, std::nullopt},
        KeyCase{false, 3, keys::kCtrlBreak}, KeyCase{false, 13, keys::kEnter},
        KeyCase{false, 10, keys::kEnter}, KeyCase{false, 27, keys::kEsc},
        KeyCase{false, 127, Key{8, 0x0E}}, KeyCase{false, 0, Key{0, 0x03}},
        KeyCase{false, 'a', keys::character('a')}, KeyCase{false, '/', keys::character('/')},
        KeyCase{false, U'Ж', keys::character(0x86)}, KeyCase{false, U'к', keys::character(0xAA)},
        KeyCase{false, U'ё', keys::character(0xF1)}, KeyCase{false, U'€', std::nullopt},
        KeyCase{false, U'中', std::nullopt}));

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

}  // namespace
}  // namespace crtbeam::platform

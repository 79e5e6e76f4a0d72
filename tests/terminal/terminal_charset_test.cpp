// The terminal's character set from the locale: UTF-8, or a single-byte set read through iconv.
#include "terminal/terminal_charset.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp866.hpp"
#include "terminal/key_decoder.hpp"

namespace crtbeam::terminal {
namespace {

// The lower half must be plain ASCII and the upper half is sampled: capital and small letters,
// then a double and a single box line.
TEST(TerminalCharset, Koi8rBytesAreItsLettersAndBoxes) {
  const auto table = singleByteCharsetTable("KOI8-R");
  ASSERT_TRUE(table.has_value());
  for (int byte = 0; byte < 0x80; ++byte) EXPECT_EQ((*table)[static_cast<std::size_t>(byte)], static_cast<char32_t>(byte));
  EXPECT_EQ((*table)[0xE1], U'А');
  EXPECT_EQ((*table)[0xC1], U'а');
  EXPECT_EQ((*table)[0xF6], U'Ж');
  EXPECT_EQ((*table)[0xA0], U'═');
  EXPECT_EQ((*table)[0x80], U'─');
}

// Compares iconv's view of the 128 upper bytes with the program's own conversion, so a difference
// between the two tables shows up with its byte number.
TEST(TerminalCharset, Cp866ThroughIconvIsTheProgramsOwnTable) {
  const auto table = singleByteCharsetTable("CP866");
  ASSERT_TRUE(table.has_value());
  for (int byte = 0x80; byte < 0x100; ++byte) {
    EXPECT_EQ((*table)[static_cast<std::size_t>(byte)],
              platform::unicodeFromCp866(static_cast<unsigned char>(byte)))
        << byte;
  }
}

// A set in which one character may take several bytes cannot be held in a table of one entry per
// byte, so it gives no table, just like an unknown name.
TEST(TerminalCharset, UnknownAndMultiByteSetsAreNoSingleByteTable) {
  EXPECT_FALSE(singleByteCharsetTable("UTF-8").has_value());
  EXPECT_FALSE(singleByteCharsetTable("GB18030").has_value());
  EXPECT_FALSE(singleByteCharsetTable("NO-SUCH-CHARSET").has_value());
}

TEST(TerminalCharset, TheLocalesSetDecidesHowTheTerminalIsSpokenTo) {
  const auto utf8 = terminalCharsetFor("UTF-8");
  ASSERT_TRUE(utf8.has_value());
  EXPECT_TRUE(utf8->input.utf8);
  EXPECT_TRUE(utf8->canShow(U'☺'));
  // ASCII (the C locale) and sets without a table fall back to C.UTF-8.
  EXPECT_FALSE(terminalCharsetFor("ANSI_X3.4-1968").has_value());
  EXPECT_FALSE(terminalCharsetFor("EUC-JP").has_value());

  const auto koi8 = terminalCharsetFor("KOI8-R");
  ASSERT_TRUE(koi8.has_value());
  EXPECT_FALSE(koi8->input.utf8);
  EXPECT_TRUE(koi8->canShow(U'╔'));
  EXPECT_TRUE(koi8->canShow(U'Ж'));
  EXPECT_TRUE(koi8->canShow(U'░'));
  // Being able to show a character depends on the terminal's set alone; belonging to the program's
  // code page is not enough.
  EXPECT_FALSE(koi8->canShow(U'Ў'));  // code page 866 has it, KOI8-R does not
  EXPECT_FALSE(koi8->canShow(U'☺'));
}

// Joins the two parts: the charset found for the locale is handed to the decoder. 0xF6 is Ж and
// becomes 0x86, 0xC1 is а and becomes 0xA0, and the last three bytes, all at time 0, are one Up
// key.
TEST(TerminalCharset, TheKeyboardReadsLettersTypedInKoi8r) {
  const auto koi8 = terminalCharsetFor("KOI8-R");
  ASSERT_TRUE(koi8.has_value());
  KeyDecoder decoder(koi8->input);
  // The int{...} casts give all the list's elements one type, which the loop over a braced list
  // needs.
  for (const int byte : {0xF6, 0xC1, int{'7'}, 0x1B, int{'['}, int{'A'}}) {
    decoder.feed(static_cast<unsigned char>(byte), KeyDecoder::Time{0});
  }
  std::vector<Key> got;
  while (const auto key = decoder.nextKey()) got.push_back(*key);
  EXPECT_EQ(got, (std::vector<Key>{keys::character(0x86), keys::character(0xA0), keys::character('7'),
                                   keys::kUp}));
}

}  // namespace
}  // namespace crtbeam::terminal

/*
 * Checks the conversion between code page 866 and UTF-8 in both directions, with the system's
 * iconv as the independent reference for the upper half of the table.
 */
#include "platform/cp866.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

namespace crtbeam::platform {
namespace {

TEST(Cp866, TableAgreesWithIconvForEveryUpperByte) {
  iconv_t converter = iconv_open("UTF-8", "CP866");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPointer = in;
    char* outPointer = out;
    // iconv lowers outLeft by the bytes it writes, so sizeof out - outLeft is the length of the
    // result: a two-byte Cyrillic letter leaves 6 of 8.
    std::size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft), static_cast<std::size_t>(-1));
    EXPECT_EQ(utf8FromCp866(std::string(1, static_cast<char>(byte))),
              std::string(out, sizeof out - outLeft))
        << "byte " << byte;
  }
  iconv_close(converter);
}

TEST(Cp866, LiteralsConvertAtCompileTime) {
  // constexpr makes the build fail if the literal can't be converted during compilation.
  constexpr auto text = cp866Text(u8"ВЫХОД █░ Rц");
  EXPECT_EQ(text.view(), std::string_view("\x82\x9B\x95\x8E\x84 \xDB\xB0 R\xE6"));
  EXPECT_EQ(cp866FromUtf8("ВЫХОД █░ Rц"), std::string(text.view()));
  EXPECT_EQ(utf8FromCp866(text.view()), "ВЫХОД █░ Rц");
}

TEST(Cp866, LettersOutsideTheCodePageAreDropped) {
  EXPECT_EQ(cp866FromUtf8("a€b"), "ab");
}

}  // namespace
}  // namespace crtbeam::platform

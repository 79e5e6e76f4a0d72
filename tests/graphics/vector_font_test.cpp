/*
 * Parses small font texts and option strings and checks both what is accepted and where an error
 * is reported. One sample font is read, formatted and read again to show that nothing is lost on
 * the way. Malformed texts run through a table of cases, each with the line number its message has
 * to start with. The built font file is loaded from disk to check its coverage of printable
 * characters.
 */
#include "graphics/vector_font.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include "../support/temporary_folder.hpp"

namespace crtbeam::graphics {
namespace {

// Holds the less usual forms on purpose: a comment before the header, a typeface name with a blank
// in it, and a stroke of a single point, which is how a dot is written.
constexpr std::string_view kSmallFont =
    "# a comment before the header\n"
    "crtbeam-font 1\n"
    "typeface Small Font\n"
    "vector yes\n"
    "cell 10 12\n"
    "glyph 65\n"
    "stroke 0 12 5 0 10 12\n"
    "stroke 2 6 8 6\n"
    "glyph 46\n"
    "stroke 5 11\n"
    "end\n";

TEST(VectorFontFile, ReadsHeaderAndStrokes) {
  std::string error;
  const auto font = parseVectorFont(kSmallFont, &error);
  ASSERT_TRUE(font) << error;
  EXPECT_EQ(font->typeface, "Small Font");
  EXPECT_TRUE(font->vector);
  EXPECT_EQ(font->cellWidth, 10);
  EXPECT_EQ(font->cellHeight, 12);
  ASSERT_EQ(font->glyphs['A'].strokes.size(), 2u);
  EXPECT_EQ(font->glyphs['A'].strokes[0], (FontStroke{{0, 12}, {5, 0}, {10, 12}}));
  EXPECT_EQ(font->glyphs['.'].strokes[0], (FontStroke{{5, 11}}));
  // A code without a glyph entry stays in the table with no strokes, so lookups need no separate
  // presence test.
  EXPECT_TRUE(font->glyphs['B'].strokes.empty());
}

TEST(VectorFontFile, FormattedFontReadsBackUnchanged) {
  const auto font = parseVectorFont(kSmallFont);
  ASSERT_TRUE(font);
  const auto again = parseVectorFont(formatVectorFont(*font));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->typeface, font->typeface);
  EXPECT_EQ(again->cellWidth, font->cellWidth);
  // All 256 codes are compared, so a stroke that moved to another code would be noticed too.
  for (std::size_t code = 0; code < 256; ++code) {
    ASSERT_EQ(again->glyphs[code].strokes, font->glyphs[code].strokes) << code;
  }
  // Comparing the two texts also covers whatever the field checks above leave out, such as the
  // vector flag.
  EXPECT_EQ(formatVectorFont(*again), formatVectorFont(*font));
}

struct MalformedFont {
  const char* what;
  std::string text;
  int line;  // the line the error names
};

class VectorFontFileRejects : public ::testing::TestWithParam<MalformedFont> {};

TEST_P(VectorFontFileRejects, NamesTheLine) {
  std::string error;
  EXPECT_FALSE(parseVectorFont(GetParam().text, &error));
  EXPECT_EQ(error.rfind("line " + std::to_string(GetParam().line) + ":", 0), 0u) << error;
}

const std::string kHeader = "crtbeam-font 1\ntypeface x\nvector yes\ncell 10 12\n";  // 4 lines

INSTANTIATE_TEST_SUITE_P(
    Cases, VectorFontFileRejects,
    ::testing::Values(
        MalformedFont{"another format", "FONT 2\nend\n", 1},
        MalformedFont{"no end line", kHeader + "glyph 65\nstroke 1 1\n", 6},
        MalformedFont{"stroke outside a glyph", kHeader + "stroke 1 1\nend\n", 5},
        MalformedFont{"odd coordinate count", kHeader + "glyph 65\nstroke 1 1 2\nend\n", 6},
        MalformedFont{"glyph given twice", kHeader + "glyph 65\nglyph 65\nend\n", 6},
        MalformedFont{"code beyond a byte", kHeader + "glyph 256\nend\n", 5},
        MalformedFont{"coordinate too large", kHeader + "glyph 65\nstroke 1 1001\nend\n", 6},
        MalformedFont{"glyph before the cell", "crtbeam-font 1\ntypeface x\nvector yes\nglyph 65\nend\n", 4},
        MalformedFont{"vector flag not yes or no", "crtbeam-font 1\nvector 1\n", 2},
        MalformedFont{"cell of zero", "crtbeam-font 1\ncell 0 12\n", 2},
        MalformedFont{"unknown keyword", kHeader + "bold yes\nend\n", 5},
        MalformedFont{"end without a header", "crtbeam-font 1\nend\n", 2}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, and they have to be
      // unique. The cast is needed because isalnum is undefined for negative char values.
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(VectorFontFile, BuiltModernFontCoversPrintableAscii) {
  std::ifstream file(testing::builtModernFont(), std::ios::binary);
  ASSERT_TRUE(file) << testing::builtModernFont();
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string error;
  const auto font = parseVectorFont(text, &error);
  ASSERT_TRUE(font) << error;
  EXPECT_EQ(font->typeface, "modern");
  EXPECT_TRUE(font->vector);
  // 33 to 126 are the visible ASCII characters; the blank, 32, is checked separately because it
  // has nothing to draw.
  for (int code = 33; code <= 126; ++code) {
    EXPECT_FALSE(font->glyphs[static_cast<std::size_t>(code)].strokes.empty()) << code;
  }
  EXPECT_TRUE(font->glyphs[' '].strokes.empty());
  EXPECT_TRUE(font->glyphs[0x80].strokes.empty());
}

TEST(FontOptions, ReadsTypefaceCellAndVectorFlag) {
  // Height and width share one word, and trailing blanks are ignored.
  const auto options = parseFontOptions("t'modern' h8w7 v              ");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->typeface, "modern");
  EXPECT_EQ(options->height, 8);
  EXPECT_EQ(options->width, 7);
  EXPECT_TRUE(options->vector);
  EXPECT_FALSE(options->raster);

  const auto upper = parseFontOptions("T'Roman' H12 R");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->typeface, "Roman");
  EXPECT_EQ(upper->height, 12);
  // An option that is not given is left at 0, and keywords are accepted in either case.
  EXPECT_EQ(upper->width, 0);
  EXPECT_TRUE(upper->raster);
}

TEST(FontOptions, RejectsWhatItCannotRead) {
  // In turn: an unclosed quote, an empty name, a name without quotes, a zero, a missing number, a
  // number above the limit, an unknown letter, two flags that exclude each other, and a stray
  // letter after valid sizes.
  for (const char* text : {"t'modern", "t''", "tmodern", "h0", "h", "w1001", "q", "v r", "h8w7x"}) {
    EXPECT_FALSE(parseFontOptions(text)) << text;
  }
}

}  // namespace
}  // namespace crtbeam::graphics

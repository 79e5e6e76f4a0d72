// Vector fonts of the graphics layer and their .FON files, a text format of this program
// (docs/fonts.md): a typeface name, a vector flag, a design cell and the strokes of each glyph.
// Also the option text by which the graphics layer selects a font ("t'modern' h8w7 v").
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crtbeam::graphics {

// A point in design units from the top left of the character cell, y growing downward.
struct FontPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const FontPoint&, const FontPoint&) = default;
};

// A polyline drawn with the pen down; a single point is one dot.
using FontStroke = std::vector<FontPoint>;

struct Glyph {
  std::vector<FontStroke> strokes;
};

struct VectorFont {
  static constexpr int kMaxDesignUnits = 1000;  // largest cell size and coordinate magnitude
  static constexpr std::size_t kMaxTypefaceLength = 32;

  std::string typeface;
  bool vector = true;
  int cellWidth = 0;  // design units
  int cellHeight = 0;
  std::array<Glyph, 256> glyphs{};  // by code page 866 byte; a code without strokes is blank
};

// Reads a font file's text; on failure nullopt and, when error is given, the reason with its
// line number.
std::optional<VectorFont> parseVectorFont(std::string_view text, std::string* error = nullptr);
// The file text of a font, which parseVectorFont reads back unchanged.
std::string formatVectorFont(const VectorFont& font);

// What an option text asks for. A size of 0 is not given.
struct FontOptions {
  std::string typeface;  // empty: not given
  int height = 0;        // pixels of the character cell
  int width = 0;
  bool vector = false;  // "v": a vector font is required
  bool raster = false;  // "r": a raster font is required
};

// Options separated by blanks, letters in either case: t'name', hN, wN, v, r. Anything else
// makes the text unreadable (nullopt).
std::optional<FontOptions> parseFontOptions(std::string_view options);

}  // namespace crtbeam::graphics

// Makes the program's "modern" font file from Hershey glyph data (.jhf, as in Debian's
// hershey-fonts-data): run at build time, so that the repository holds this converter and no
// font. Usage: hershey_to_fon INPUT.jhf OUTPUT.fon TYPEFACE
//
// A .jhf record is a glyph number (5 columns), a count of coordinate pairs (3 columns) and the
// pairs, each coordinate a character whose distance from 'R' is the value; the first pair is
// the glyph's left and right extent, " R" lifts the pen. A record may continue on further
// lines. The records of the Roman Simplex set are the printable ASCII characters from the
// blank on, in order; a record after the tilde (a small circle) is left out. In its coordinates the capitals reach from y = -12 to the baseline at
// y = 9, and x = 0 is the middle of the glyph.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "graphics/vector_font.hpp"

namespace {

using crtbeam::graphics::FontPoint;
using crtbeam::graphics::FontStroke;
using crtbeam::graphics::Glyph;
using crtbeam::graphics::VectorFont;

// The design cell: 20 units wide with the glyph's middle at its centre, 24 units high from
// the top of the capitals (the baseline 21 units down, descenders reaching below the cell).
// The cell is a fixed pitch, so a glyph whose strokes span more than 16 units (W, m, @, ...)
// is narrowed to 16 about its middle, which keeps a gap to its neighbours.
constexpr int kCellWidth = 20;
constexpr int kCellHeight = 24;
constexpr int kCentreX = 10;
constexpr int kCapitalTop = -12;
constexpr int kWidestInk = 16;

constexpr int kFirstCode = 32;
constexpr int kLastCode = 126;

// The characters of the data without line ends, which only wrap long records.
std::string withoutLineEnds(const std::string& text) {
  std::string data;
  for (const char c : text) {
    if (c != '\n' && c != '\r') data += c;
  }
  return data;
}

void narrowToCell(Glyph& glyph) {
  int left = kCellWidth;
  int right = 0;
  for (const FontStroke& stroke : glyph.strokes) {
    for (const FontPoint& point : stroke) {
      left = std::min(left, point.x);
      right = std::max(right, point.x);
    }
  }
  const int width = right - left;
  if (width <= kWidestInk) return;
  for (FontStroke& stroke : glyph.strokes) {
    for (FontPoint& point : stroke) {
      const double fromMiddle = (point.x - (left + right) / 2.0) * kWidestInk / width;
      point.x = kCentreX + static_cast<int>(std::lround(fromMiddle));
    }
  }
}

std::optional<std::vector<Glyph>> readHershey(const std::string& data, std::string& error) {
  std::vector<Glyph> glyphs;
  std::size_t position = 0;
  while (position < data.size()) {
    if (data.size() - position < 8) {
      error = "a record is cut short";
      return std::nullopt;
    }
    const int pairs = std::atoi(data.substr(position + 5, 3).c_str());
    position += 8;
    if (pairs < 1 || data.size() - position < static_cast<std::size_t>(2 * pairs)) {
      error = "a record has a bad count of coordinate pairs";
      return std::nullopt;
    }
    Glyph glyph;
    FontStroke stroke;
    for (int i = 1; i < pairs; ++i) {  // the first pair is the extent
      const char x = data[position + 2 * i];
      const char y = data[position + 2 * i + 1];
      if (x == ' ' && y == 'R') {
        if (!stroke.empty()) glyph.strokes.push_back(std::move(stroke));
        stroke.clear();
        continue;
      }
      stroke.push_back(FontPoint{x - 'R' + kCentreX, y - 'R' - kCapitalTop});
    }
    if (!stroke.empty()) glyph.strokes.push_back(std::move(stroke));
    narrowToCell(glyph);
    glyphs.push_back(std::move(glyph));
    position += static_cast<std::size_t>(2 * pairs);
  }
  return glyphs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: hershey_to_fon INPUT.jhf OUTPUT.fon TYPEFACE\n";
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    std::cerr << "hershey_to_fon: cannot read " << argv[1] << '\n';
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  std::string error;
  const std::optional<std::vector<Glyph>> glyphs = readHershey(withoutLineEnds(text), error);
  if (!glyphs || glyphs->size() < kLastCode - kFirstCode + 1) {
    std::cerr << "hershey_to_fon: " << argv[1] << " does not hold the "
              << kLastCode - kFirstCode + 1 << " Hershey glyphs of printable ASCII"
              << (error.empty() ? "" : ": " + error) << '\n';
    return 1;
  }

  VectorFont font;
  font.typeface = argv[3];
  font.vector = true;
  font.cellWidth = kCellWidth;
  font.cellHeight = kCellHeight;
  for (int code = kFirstCode; code <= kLastCode; ++code) {
    font.glyphs[static_cast<std::size_t>(code)] = (*glyphs)[static_cast<std::size_t>(code - kFirstCode)];
  }
  const std::string fontText = formatVectorFont(font);
  if (!crtbeam::graphics::parseVectorFont(fontText, &error)) {
    std::cerr << "hershey_to_fon: the font made is not readable: " << error << '\n';
    return 1;
  }
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << "# The typeface \"" << argv[3] << "\" for crtbeam, made at build time from the Hershey\n"
         << "# Roman Simplex glyphs (public domain) by fonts/hershey_to_fon.cpp.\n"
         << fontText;
  output.close();
  if (!output) {
    std::cerr << "hershey_to_fon: cannot write " << argv[2] << '\n';
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}

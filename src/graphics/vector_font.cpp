/*
 * Reads and writes the text form of a stroke font, and reads the short option text that asks for
 * one. Parsing goes line by line: each line is split into words and handed to the method for its
 * keyword, which checks it and fills in the one font the reader holds. Flags enforce the order:
 * the magic line, then typeface, vector flag and cell in whatever order, then glyphs with their
 * strokes, then the end line. The first failure records its reason and stops the reading.
 * Formatting writes its lines in that same order.
 */
#include "graphics/vector_font.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace crtbeam::graphics {

namespace {

constexpr std::string_view kMagicLine = "crtbeam-font 1";

// Carriage return counts as a blank, so lines ending in CR LF read like those ending in LF.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words are views into the line, so they must not outlive the text given to the parser.
std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t position = 0;
  while (position < line.size()) {
    while (position < line.size() && isBlank(line[position])) ++position;
    const std::size_t start = position;
    while (position < line.size() && !isBlank(line[position])) ++position;
    if (position > start) words.push_back(line.substr(start, position - start));
  }
  return words;
}

// The whole word must be a number from lowest to highest, both included. from_chars stops at the
// first character it cannot use, so the end check refuses "12x"; an empty or overflowing word
// fails by its status.
std::optional<int> readInteger(std::string_view word, int lowest, int highest) {
  int value = 0;
  const auto [end, status] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (status != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

// Holds the state of a single parse and never resets it, so each text needs a new reader.
class FontReader {
 public:
  std::optional<VectorFont> read(std::string_view text, std::string* error) {
    std::size_t position = 0;
    // Whatever follows the end line is not looked at.
    while (position < text.size() && !ended_) {
      std::size_t end = text.find('\n', position);
      if (end == std::string_view::npos) end = text.size();
      ++lineNumber_;
      if (!readLine(text.substr(position, end - position))) return fail(error);
      // After a last line without a newline this lies past the text, which ends the loop.
      position = end + 1;
    }
    if (!ended_) {
      reason_ = "the file ends before its \"end\" line";
      return fail(error);
    }
    return font_;
  }

 private:
  bool readLine(std::string_view line) {
    const std::vector<std::string_view> words = splitWords(line);
    // Blank lines and comments are skipped even before the magic line. A '#' further along a line
    // is an ordinary character, so it can be part of a typeface name.
    if (words.empty() || words.front().front() == '#') return true;
    if (!sawMagic_) {
      sawMagic_ = words.size() == 2 && words[0] == "crtbeam-font" && words[1] == "1";
      return sawMagic_ || failWith("the first line is not \"crtbeam-font 1\"");
    }
    const std::string_view keyword = words[0];
    if (keyword == "typeface") return readTypeface(line);
    if (keyword == "vector") return readVectorFlag(words);
    if (keyword == "cell") return readCell(words);
    if (keyword == "glyph") return readGlyph(words);
    if (keyword == "stroke") return readStroke(words);
    if (keyword == "end") return readEnd();
    return failWith("unknown keyword");
  }

  // Takes the raw line rather than its words, so that blanks inside the name survive; only those
  // around it are trimmed.
  bool readTypeface(std::string_view line) {
    if (inGlyphs_) return failWith("\"typeface\" after the first glyph");
    line.remove_prefix(line.find("typeface") + 8);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    if (line.empty() || line.size() > VectorFont::kMaxTypefaceLength) {
      return failWith("the typeface name is empty or too long");
    }
    for (const char c : line) {
      // Bytes from 0x80 up are refused whether char is signed (negative, below 0x20) or not (above
      // 0x7E). The quote is refused because it closes the name in the option text t'name'.
      if (c < 0x20 || c > 0x7E || c == '\'') return failWith("the typeface name has a character other than printable ASCII");
    }
    font_.typeface = std::string(line);
    return true;
  }

  bool readVectorFlag(const std::vector<std::string_view>& words) {
    if (inGlyphs_) return failWith("\"vector\" after the first glyph");
    if (words.size() != 2 || (words[1] != "yes" && words[1] != "no")) {
      return failWith("\"vector\" takes yes or no");
    }
    font_.vector = words[1] == "yes";
    // The font's flag has a default, so only this records that the line was given.
    sawVectorFlag_ = true;
    return true;
  }

  bool readCell(const std::vector<std::string_view>& words) {
    if (inGlyphs_) return failWith("\"cell\" after the first glyph");
    if (words.size() != 3) return failWith("\"cell\" takes a width and a height");
    const auto width = readInteger(words[1], 1, VectorFont::kMaxDesignUnits);
    const auto height = readInteger(words[2], 1, VectorFont::kMaxDesignUnits);
    if (!width || !height) return failWith("the cell size is not a number from 1 to 1000");
    font_.cellWidth = *width;
    font_.cellHeight = *height;
    return true;
  }

  bool readGlyph(const std::vector<std::string_view>& words) {
    // Width 0 means that no cell was read, since readCell accepts nothing below 1.
    if (font_.typeface.empty() || !sawVectorFlag_ || font_.cellWidth == 0) {
      return failWith("a glyph before the typeface, vector flag and cell are given");
    }
    if (words.size() != 2) return failWith("\"glyph\" takes one character code");
    const auto code = readInteger(words[1], 0, 255);
    if (!code) return failWith("the character code is not a number from 0 to 255");
    if (defined_[*code]) return failWith("a character code given twice");
    defined_[*code] = true;
    // Points into the reader's own font, whose glyph array is fixed in size, so it stays valid
    // while later strokes are added.
    glyph_ = &font_.glyphs[*code];
    inGlyphs_ = true;
    return true;
  }

  bool readStroke(const std::vector<std::string_view>& words) {
    if (glyph_ == nullptr) return failWith("a stroke outside a glyph");
    // The keyword and whole pairs make an odd count: "stroke 0 0 4 7" is five words and two
    // points, while an even count leaves a coordinate without its partner.
    if (words.size() < 3 || words.size() % 2 == 0) {
      return failWith("a stroke takes one or more pairs of coordinates");
    }
    FontStroke stroke;
    for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
      const auto x = readInteger(words[i], -VectorFont::kMaxDesignUnits, VectorFont::kMaxDesignUnits);
      const auto y = readInteger(words[i + 1], -VectorFont::kMaxDesignUnits, VectorFont::kMaxDesignUnits);
      if (!x || !y) return failWith("a coordinate is not a number from -1000 to 1000");
      stroke.push_back({*x, *y});
    }
    glyph_->strokes.push_back(std::move(stroke));
    return true;
  }

  bool readEnd() {
    // Checked again here because a font without glyphs never passes the check in readGlyph.
    if (font_.typeface.empty() || !sawVectorFlag_ || font_.cellWidth == 0) {
      return failWith("the typeface, vector flag or cell is missing");
    }
    ended_ = true;
    return true;
  }

  // Returns false so that a line's method can record its reason and fail in one statement.
  bool failWith(const char* reason) {
    reason_ = reason;
    return false;
  }

  // The line is the last one begun, counted from 1; for an empty text it is 0.
  std::optional<VectorFont> fail(std::string* error) const {
    if (error != nullptr) *error = "line " + std::to_string(lineNumber_) + ": " + reason_;
    return std::nullopt;
  }

  VectorFont font_;
  std::array<bool, 256> defined_{};
  Glyph* glyph_ = nullptr;
  bool sawMagic_ = false;
  bool sawVectorFlag_ = false;
  bool inGlyphs_ = false;
  bool ended_ = false;
  int lineNumber_ = 0;
  std::string reason_;
};

}  // namespace

std::optional<VectorFont> parseVectorFont(std::string_view text, std::string* error) {
  return FontReader().read(text, error);
}

// The result reads back only when the font keeps the parser's rules, such as a valid typeface name
// and at least one point in each stroke.
std::string formatVectorFont(const VectorFont& font) {
  std::string text;
  text += kMagicLine;
  text += "\ntypeface " + font.typeface;
  text += font.vector ? "\nvector yes" : "\nvector no";
  text += "\ncell " + std::to_string(font.cellWidth) + ' ' + std::to_string(font.cellHeight) + '\n';
  for (std::size_t code = 0; code < font.glyphs.size(); ++code) {
    const Glyph& glyph = font.glyphs[code];
    // A glyph without strokes reads back the same when left out; the space is still written, as a
    // bare "glyph 32" line.
    if (glyph.strokes.empty() && code != ' ') continue;
    text += "glyph " + std::to_string(code) + '\n';
    for (const FontStroke& stroke : glyph.strokes) {
      text += "stroke";
      for (const FontPoint& point : stroke) {
        text += ' ' + std::to_string(point.x) + ' ' + std::to_string(point.y);
      }
      text += '\n';
    }
  }
  text += "end\n";
  return text;
}

// Walks the text one letter at a time, so "h8w7" needs no blank between its options. A repeated
// option replaces the earlier one, and an empty text gives the defaults.
std::optional<FontOptions> parseFontOptions(std::string_view options) {
  FontOptions result;
  std::size_t position = 0;
  // Takes the digits at position and moves past them. Without digits the word is empty and
  // readInteger refuses it, as it does 0 and sizes above 1000.
  const auto readSize = [&](int& size) {
    const std::size_t start = position;
    while (position < options.size() && std::isdigit(static_cast<unsigned char>(options[position]))) ++position;
    const auto value = readInteger(options.substr(start, position - start), 1, 1000);
    if (value) size = *value;
    return value.has_value();
  };
  while (position < options.size()) {
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(options[position++])));
    switch (letter) {
      case ' ':
        break;
      case 't': {
        if (position >= options.size() || options[position] != '\'') return std::nullopt;
        const std::size_t close = options.find('\'', position + 1);
        // Refuses a name that is never closed and an empty one, which would look the same as no
        // name given.
        if (close == std::string_view::npos || close == position + 1) return std::nullopt;
        result.typeface = std::string(options.substr(position + 1, close - position - 1));
        position = close + 1;
        break;
      }
      case 'h':
        if (!readSize(result.height)) return std::nullopt;
        break;
      case 'w':
        if (!readSize(result.width)) return std::nullopt;
        break;
      case 'v':
        result.vector = true;
        break;
      case 'r':
        result.raster = true;
        break;
      default:
        return std::nullopt;
    }
  }
  if (result.vector && result.raster) return std::nullopt;
  return result;
}

}  // namespace crtbeam::graphics

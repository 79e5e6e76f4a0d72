/*
 * Draws lines and stroke-font text into an array of palette indices, one byte per pixel. Public
 * calls take logical coordinates and clamp them to the 16-bit range; the view origin is added just
 * before drawing, and plot drops what falls outside the screen. Text takes the same path, each
 * glyph being scaled to the selected cell and drawn as lines. Fonts must be registered before
 * setFont can select one, and the selection is an index into the registered list.
 */
#include "graphics/graphics_screen.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "graphics/font_files.hpp"

namespace crtbeam::graphics {

namespace {

// A limit of 1048576 bytes, checked before reading so that an oversized file is not loaded into
// memory.
constexpr std::uintmax_t kLargestFontFile = 1 << 20;

int clampCoordinate(long long value) {
  return static_cast<int>(std::clamp<long long>(value, GraphicsScreen::kLowestCoordinate,
                                                GraphicsScreen::kHighestCoordinate));
}

// value * numerator / denominator, rounded to the nearest integer (halves upward).
int scaleRounded(int value, int numerator, int denominator) {
  // Adding half the divisor and taking the floor does the rounding. For -4 * 7 / 10 = -2.8, twice
  // is -46 and the divisor 20; C++ division truncates to -2, and the correction below gives -3.
  // The denominator must not be 0.
  const long long twice = 2LL * value * numerator + denominator;
  const long long divisor = 2LL * denominator;
  long long quotient = twice / divisor;
  if (twice % divisor != 0 && (twice < 0) != (divisor < 0)) --quotient;  // floor
  return static_cast<int>(quotient);
}

bool sameTypeface(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<VectorFont> readFontFile(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kLargestFontFile) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return parseVectorFont(text);
}

}  // namespace

GraphicsScreen::GraphicsScreen() : pixels_(static_cast<std::size_t>(kWidth * kHeight), 0) {}

bool GraphicsScreen::setVideoMode(VideoMode mode) {
  mode_ = mode;
  // Fonts and their selection survive a mode change; only unregisterFonts drops them.
  clearScreen();
  origin_ = {};
  position_ = {};
  colour_ = 15;
  return true;
}

VideoConfiguration GraphicsScreen::videoConfiguration() const {
  if (mode_ == VideoMode::StartUp) return {};
  return {kWidth, kHeight};
}

void GraphicsScreen::clearScreen() {
  std::fill(pixels_.begin(), pixels_.end(), std::uint8_t{0});
  // The text records go with the pixels, so that they describe only what is on the screen.
  texts_.clear();
}

void GraphicsScreen::setColour(int colour) { colour_ = static_cast<std::uint8_t>(colour & 0x0F); }

void GraphicsScreen::setViewOrigin(int x, int y) { origin_ = {clampCoordinate(x), clampCoordinate(y)}; }

void GraphicsScreen::moveTo(int x, int y) { position_ = {clampCoordinate(x), clampCoordinate(y)}; }

void GraphicsScreen::lineTo(int x, int y) {
  const ScreenPoint end{clampCoordinate(x), clampCoordinate(y)};
  // The start is kept in logical coordinates, so moving the view origin between two calls also
  // moves the start of the next line.
  drawLine(physical(position_), physical(end));
  position_ = end;
}

ScreenPoint GraphicsScreen::physical(ScreenPoint logical) const {
  return {origin_.x + logical.x, origin_.y + logical.y};
}

void GraphicsScreen::plot(int physicalX, int physicalY) {
  if (physicalX < 0 || physicalX >= kWidth || physicalY < 0 || physicalY >= kHeight) return;
  pixels_[static_cast<std::size_t>(physicalY * kWidth + physicalX)] = colour_;
}

void GraphicsScreen::drawLine(ScreenPoint from, ScreenPoint to) {
  const int dx = std::abs(to.x - from.x);
  const int dy = -std::abs(to.y - from.y);
  const int stepX = from.x < to.x ? 1 : -1;
  const int stepY = from.y < to.y ? 1 : -1;
  int error = dx + dy;
  ScreenPoint point = from;
  while (true) {
    plot(point.x, point.y);
    if (point == to) break;
    // Both tests must use the error from before this step, hence the copy. From (0, 0) to (3, 1)
    // the error starts at 2 and the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      point.x += stepX;
    }
    if (twice <= dx) {
      error += dx;
      point.y += stepY;
    }
  }
}

void GraphicsScreen::drawGlyph(const Glyph& glyph, ScreenPoint cellTopLeft) {
  // A font must be selected here; outputText returns early when none is.
  const VectorFont& font = fonts_[*selected_];
  const auto scaled = [&](FontPoint point) {
    return ScreenPoint{cellTopLeft.x + scaleRounded(point.x, cellWidth_, font.cellWidth),
                       cellTopLeft.y + scaleRounded(point.y, cellHeight_, font.cellHeight)};
  };
  for (const FontStroke& stroke : glyph.strokes) {
    if (stroke.empty()) continue;
    ScreenPoint previous = scaled(stroke.front());
    // Gives a stroke of a single point its dot, since the loop below then draws nothing.
    drawLine(previous, previous);
    for (std::size_t i = 1; i < stroke.size(); ++i) {
      const ScreenPoint next = scaled(stroke[i]);
      drawLine(previous, next);
      previous = next;
    }
  }
}

void GraphicsScreen::outputText(std::string_view text) {
  if (!selected_) return;
  // Recorded before the loop, which moves the current position along with each character.
  texts_.push_back({physical(position_), cellWidth_, cellHeight_, colour_, std::string(text)});
  const VectorFont& font = fonts_[*selected_];
  for (const char character : text) {
    // The cast keeps codes from 128 up from becoming negative indices where char is signed.
    drawGlyph(font.glyphs[static_cast<unsigned char>(character)], physical(position_));
    position_.x = clampCoordinate(static_cast<long long>(position_.x) + cellWidth_);
  }
}

int GraphicsScreen::registerFonts(const std::string& pattern) {
  const std::vector<std::filesystem::path> files = filesMatching(pattern);
  if (files.empty()) return -1;
  int registered = 0;
  for (const std::filesystem::path& file : files) {
    if (std::optional<VectorFont> font = readFontFile(file)) {
      // Fonts are appended, so a selection made earlier still points at the same font.
      fonts_.push_back(std::move(*font));
      ++registered;
    }
  }
  return registered > 0 ? registered : -2;
}

int GraphicsScreen::setFont(std::string_view options) {
  const std::optional<FontOptions> wanted = parseFontOptions(options);
  if (!wanted) return -1;
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    const VectorFont& font = fonts_[i];
    if (!wanted->typeface.empty() && !sameTypeface(font.typeface, wanted->typeface)) continue;
    if ((wanted->vector && !font.vector) || (wanted->raster && font.vector)) continue;
    // The first font that passes the filters decides the result; later ones are not tried. A
    // failed call leaves the previous selection in place.
    if (!font.vector) return -3;
    int height = wanted->height;
    int width = wanted->width;
    if (height == 0 && width == 0) {
      height = font.cellHeight;
      width = font.cellWidth;
    } else if (height == 0) {
      // A missing dimension follows the font's proportions: width 7 for a font cell 14 wide and 28
      // high gives height 14. The lower limit of 1 keeps the cell from vanishing.
      height = std::max(1, scaleRounded(width, font.cellHeight, font.cellWidth));
    } else if (width == 0) {
      width = std::max(1, scaleRounded(height, font.cellWidth, font.cellHeight));
    }
    selected_ = i;
    cellWidth_ = width;
    cellHeight_ = height;
    return 0;
  }
  return -2;
}

void GraphicsScreen::unregisterFonts() {
  fonts_.clear();
  // The index would otherwise point into the emptied list.
  selected_.reset();
  cellWidth_ = 0;
  cellHeight_ = 0;
}

std::optional<GraphicsScreen::SelectedFont> GraphicsScreen::selectedFont() const {
  if (!selected_) return std::nullopt;
  return SelectedFont{fonts_[*selected_].typeface, cellWidth_, cellHeight_};
}

}  // namespace crtbeam::graphics

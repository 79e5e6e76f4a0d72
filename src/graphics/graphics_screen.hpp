// The graphics layer: a 640x480 screen of 16 palette colours held in memory, with the
// operations the plot uses (video mode, clear, video configuration, colour, view origin, move
// to, line to, text in a registered vector font). The terminal and PNG presentations show its
// pixels (terminal_picture.hpp, png_output.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/vector_font.hpp"

namespace crtbeam::graphics {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The standard EGA/VGA palette: 7 is light grey, 2 green.
inline constexpr std::array<Rgb, 16> kVgaPalette = {{
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255},
}};

enum class VideoMode {
  StartUp,            // the text mode the program started in; it has no pixels
  MaximumResolution,  // 640x480 with 16 colours
};

struct VideoConfiguration {
  int pixelWidth = 0;
  int pixelHeight = 0;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

class GraphicsScreen {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  // Coordinates are those of a 16-bit graphics library: values beyond are taken at its ends.
  static constexpr int kLowestCoordinate = -32768;
  static constexpr int kHighestCoordinate = 32767;

  GraphicsScreen();
  GraphicsScreen(const GraphicsScreen&) = delete;
  GraphicsScreen& operator=(const GraphicsScreen&) = delete;
  virtual ~GraphicsScreen() = default;

  // Setting a mode clears the screen and resets the view origin, the current position (both
  // to 0, 0) and the colour (15). The result is not examined by the plot; it is true here.
  bool setVideoMode(VideoMode mode);
  VideoMode videoMode() const { return mode_; }
  // 640x480 in the graphics mode, 0x0 in the start-up text mode.
  VideoConfiguration videoConfiguration() const;
  // All pixels to colour 0; position, origin and colour stay.
  void clearScreen();

  // A palette index; only its low four bits count, as on a 16-colour adapter.
  void setColour(int colour);
  int colour() const { return colour_; }

  // Physical position of the logical point (0, 0).
  void setViewOrigin(int x, int y);
  ScreenPoint viewOrigin() const { return origin_; }
  // The current position, in logical coordinates.
  void moveTo(int x, int y);
  ScreenPoint currentPosition() const { return position_; }
  // Every pixel of the line from the current position to (x, y), both end points included,
  // in the current colour (Bresenham); pixels off the screen are dropped. The current position
  // becomes (x, y).
  void lineTo(int x, int y);

  // Code page 866 text in the selected font and the current colour. The current position is
  // the top left corner of the first character cell; each character advances it by the cell
  // width. Codes without a glyph are blank cells. Without a selected font nothing is drawn.
  virtual void outputText(std::string_view text);

  // Loads the font files matching pattern (see filesMatching). The number of fonts registered
  // by this call, or -1 when no file matches and -2 when no matching file is a readable font.
  int registerFonts(const std::string& pattern);
  // Selects a registered font by option text (parseFontOptions), scaled to the cell it asks
  // for. 0 on success; -1 for an unreadable option text, -2 when no registered font matches,
  // -3 when the matching font is not a vector font (this layer draws strokes only).
  int setFont(std::string_view options);
  // Forgets every registered font and the selection.
  void unregisterFonts();
  std::size_t registeredFontCount() const { return fonts_.size(); }
  // The selected font's typeface and cell in pixels; nullopt when none is selected.
  struct SelectedFont {
    std::string typeface;
    int cellWidth = 0;
    int cellHeight = 0;
  };
  std::optional<SelectedFont> selectedFont() const;

  // A text drawn since the screen was last cleared: the top left corner of its first character
  // cell (physical coordinates), the cell's size, the colour and the code page 866 text. A
  // presentation that cannot show the pixels of small letters writes these as characters.
  struct TextRecord {
    ScreenPoint topLeft;
    int cellWidth = 0;
    int cellHeight = 0;
    std::uint8_t colour = 0;
    std::string text;
  };
  const std::vector<TextRecord>& textRecords() const { return texts_; }

  // A pixel's palette index, in physical coordinates (0..639, 0..479).
  std::uint8_t pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y * kWidth + x)]; }
  // All pixels, row by row from the top.
  std::span<const std::uint8_t> pixels() const { return pixels_; }

 private:
  void plot(int physicalX, int physicalY);
  void drawLine(ScreenPoint from, ScreenPoint to);  // physical coordinates
  void drawGlyph(const Glyph& glyph, ScreenPoint cellTopLeft);  // physical coordinates
  ScreenPoint physical(ScreenPoint logical) const;

  std::vector<std::uint8_t> pixels_;
  std::vector<TextRecord> texts_;
  VideoMode mode_ = VideoMode::StartUp;
  std::uint8_t colour_ = 15;
  ScreenPoint origin_{};
  ScreenPoint position_{};
  std::vector<VectorFont> fonts_;
  std::optional<std::size_t> selected_;  // index into fonts_
  int cellWidth_ = 0;  // of the selected font, pixels
  int cellHeight_ = 0;
};

}  // namespace crtbeam::graphics

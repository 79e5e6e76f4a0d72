#include "graphics/terminal_picture.hpp"

#include <chafa.h>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/graphics_screen.hpp"
#include "platform/cp866.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/process_end.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/resize_watch.hpp"
#include "terminal/terminal_keyboard.hpp"

namespace crtbeam::graphics {

namespace {

// chafa, and the glib beneath it, are loaded when a picture is first wanted: a headless run and
// the forms never need them, and loading them at start would cost more than the rest of a
// start of the program.
#define CRTBEAM_CHAFA_FUNCTIONS(X) \
  X(chafa_calc_canvas_geometry) \
  X(chafa_canvas_config_new) \
  X(chafa_canvas_config_set_canvas_mode) \
  X(chafa_canvas_config_set_cell_geometry) \
  X(chafa_canvas_config_set_geometry) \
  X(chafa_canvas_config_set_pixel_mode) \
  X(chafa_canvas_config_unref) \
  X(chafa_canvas_draw_all_pixels) \
  X(chafa_canvas_new) \
  X(chafa_canvas_print) \
  X(chafa_canvas_unref) \
  X(chafa_term_db_detect) \
  X(chafa_term_db_get_default) \
  X(chafa_term_info_have_seq) \
  X(chafa_term_info_supplement) \
  X(chafa_term_info_unref) \
  X(g_get_environ) \
  X(g_malloc0) \
  X(g_strdup) \
  X(g_strfreev) \
  X(g_string_free)

struct ChafaLibrary {
#define CRTBEAM_DECLARE(name) decltype(&::name) name = nullptr;
  CRTBEAM_CHAFA_FUNCTIONS(CRTBEAM_DECLARE)
#undef CRTBEAM_DECLARE
};

// The library once loaded, or null when it cannot be loaded.
const ChafaLibrary* loadChafa() {
  static const ChafaLibrary* const loaded = []() -> const ChafaLibrary* {
    void* handle = ::dlopen("libchafa.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static ChafaLibrary functions;
#define CRTBEAM_LOAD(name)                                                      \
  functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (functions.name == nullptr) return nullptr;
    CRTBEAM_CHAFA_FUNCTIONS(CRTBEAM_LOAD)
#undef CRTBEAM_LOAD
    return &functions;
  }();
  return loaded;
}

// For the code behind a successful loadChafa().
const ChafaLibrary& library() { return *loadChafa(); }

// Terminal control sequences of the takeover.
constexpr std::string_view kEnterPicture = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[H";
constexpr std::string_view kClearPicture = "\x1b[0m\x1b[2J\x1b[H";
constexpr std::string_view kDeleteKittyImages = "\x1b_Ga=d\x1b\\";
constexpr std::string_view kLeavePicture = "\x1b[2J\x1b[?25h\x1b[?1049l";
// Shown instead of the picture where chafa cannot be loaded.
constexpr std::string_view kNoPicture =
    "The plot cannot be shown here: libchafa.so.0 is missing. Press Enter.";

// Environments by which chafa's terminal database knows terminals that have the sequences a
// pixel mode needs, for a render that asks for a mode the detected terminal lacks.
constexpr const char* kSixelTerminal = "TERM=mlterm";
constexpr const char* kKittyTerminal = "TERM=xterm-kitty";

struct TermInfoRelease {
  void operator()(ChafaTermInfo* info) const { library().chafa_term_info_unref(info); }
};
using TermInfo = std::unique_ptr<ChafaTermInfo, TermInfoRelease>;

TermInfo detectTermInfo(const char* onlyVariable) {
  gchar** environment = nullptr;
  if (onlyVariable == nullptr) {
    environment = library().g_get_environ();
  } else {
    environment = static_cast<gchar**>(library().g_malloc0(2 * sizeof(gchar*)));
    environment[0] = library().g_strdup(onlyVariable);
  }
  TermInfo info(library().chafa_term_db_detect(library().chafa_term_db_get_default(), environment));
  library().g_strfreev(environment);
  return info;
}

bool hasMode(ChafaTermInfo* info, PictureMode mode) {
  switch (mode) {
    case PictureMode::Sixels:
      return library().chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
    case PictureMode::Kitty:
      return library().chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
    case PictureMode::Symbols:
      break;
  }
  return true;
}

ChafaPixelMode pixelMode(PictureMode mode) {
  switch (mode) {
    case PictureMode::Sixels:
      return CHAFA_PIXEL_MODE_SIXELS;
    case PictureMode::Kitty:
      return CHAFA_PIXEL_MODE_KITTY;
    case PictureMode::Symbols:
      break;
  }
  return CHAFA_PIXEL_MODE_SYMBOLS;
}

ChafaCanvasMode canvasMode(PictureColours colours) {
  switch (colours) {
    case PictureColours::TrueColour:
      return CHAFA_CANVAS_MODE_TRUECOLOR;
    case PictureColours::Indexed256:
      return CHAFA_CANVAS_MODE_INDEXED_240;
    case PictureColours::Indexed16:
      break;
  }
  return CHAFA_CANVAS_MODE_INDEXED_16;
}

// Symbols for line art. Each cell shows a braille character, 2 by 4 dots. The pixels are
// pooled into that grid of dots: a dot is lit when any pixel of its block is lit, so that lines
// one pixel wide survive any reduction, and all dots of a cell take the colour that matters
// most in it, the rarest of the picture (the curve over the grid). The letters are left out;
// they are written as characters over the picture (see letterOverlay). The dots are written
// here rather than matched by chafa, whose symbol matching blurs lines this thin.
constexpr int kDotColumns = 2;
constexpr int kDotRows = 4;

// Within a text's cells, or the two pixels around them that strokes may reach.
bool insideAText(const GraphicsScreen& screen, int x, int y) {
  constexpr int kMargin = 2;
  for (const GraphicsScreen::TextRecord& text : screen.textRecords()) {
    const int width = text.cellWidth * static_cast<int>(text.text.size());
    if (x >= text.topLeft.x - kMargin && x < text.topLeft.x + width + kMargin &&
        y >= text.topLeft.y - kMargin && y < text.topLeft.y + text.cellHeight + kMargin) {
      return true;
    }
  }
  return false;
}

// The colour of each dot of a columns x rows grid of braille cells, 0 for a dot not lit.
std::vector<std::uint8_t> lineArtDots(const GraphicsScreen& screen, int columns, int rows) {
  constexpr int kWidth = GraphicsScreen::kWidth;
  constexpr int kHeight = GraphicsScreen::kHeight;
  // Which pixels count: every lit one outside the letters.
  std::vector<std::uint8_t> source(screen.pixels().begin(), screen.pixels().end());
  std::array<long, 16> uses{};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t& pixel = source[static_cast<std::size_t>(y * kWidth + x)];
      pixel &= 0x0F;
      if (pixel != 0 && !screen.textRecords().empty() && insideAText(screen, x, y)) pixel = 0;
      ++uses[pixel];
    }
  }
  const int dotsWide = columns * kDotColumns;
  const int dotsHigh = rows * kDotRows;
  // The pixel block of dot i along an axis of n dots over size pixels: at least one pixel.
  auto block = [](int i, int n, int size) {
    const int first = std::min(static_cast<int>(static_cast<long>(i) * size / n), size - 1);
    const int last = static_cast<int>(static_cast<long>(i + 1) * size / n);
    return std::pair{first, std::max(last, first + 1)};
  };
  auto rarer = [&](std::uint8_t candidate, std::uint8_t held) {
    return candidate != 0 && (held == 0 || uses[candidate] < uses[held]);
  };
  std::vector<std::uint8_t> dots(static_cast<std::size_t>(dotsWide * dotsHigh), 0);
  for (int dy = 0; dy < dotsHigh; ++dy) {
    const auto [top, bottom] = block(dy, dotsHigh, kHeight);
    for (int dx = 0; dx < dotsWide; ++dx) {
      const auto [left, right] = block(dx, dotsWide, kWidth);
      std::uint8_t lit = 0;
      for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
          const std::uint8_t pixel = source[static_cast<std::size_t>(y * kWidth + x)];
          if (rarer(pixel, lit)) lit = pixel;
        }
      }
      dots[static_cast<std::size_t>(dy * dotsWide + dx)] = lit;
    }
  }
  // One colour a cell: the rarest among its dots.
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      auto dot = [&](int dx, int dy) -> std::uint8_t& {
        return dots[static_cast<std::size_t>((row * kDotRows + dy) * dotsWide + column * kDotColumns + dx)];
      };
      std::uint8_t colour = 0;
      for (int dy = 0; dy < kDotRows; ++dy) {
        for (int dx = 0; dx < kDotColumns; ++dx) {
          if (rarer(dot(dx, dy), colour)) colour = dot(dx, dy);
        }
      }
      for (int dy = 0; dy < kDotRows; ++dy) {
        for (int dx = 0; dx < kDotColumns; ++dx) {
          if (dot(dx, dy) != 0) dot(dx, dy) = colour;
        }
      }
    }
  }
  return dots;
}

// The ANSI colour of a palette index (the VGA order has blue at 1, ANSI has red there).
constexpr std::array<int, 16> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

std::string foregroundSequence(std::uint8_t colour, PictureColours colours) {
  const Rgb rgb = kVgaPalette[colour & 0x0F];
  if (colours == PictureColours::TrueColour) {
    return "\x1b[38;2;" + std::to_string(rgb.red) + ";" + std::to_string(rgb.green) + ";" +
           std::to_string(rgb.blue) + "m";
  }
  const int ansi = kAnsiColour[colour & 0x0F];
  return "\x1b[" + std::to_string(ansi < 8 ? 30 + ansi : 90 + ansi - 8) + "m";
}

// The dots as braille characters, one line of text a row of cells; a cell without dots is a
// blank on the terminal's own background.
std::string brailleText(const std::vector<std::uint8_t>& dots, int columns, int rows, PictureColours colours) {
  // The bit of each dot in a braille character, by column and row within the cell.
  static constexpr int kDotBits[kDotRows][kDotColumns] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
  const int dotsWide = columns * kDotColumns;
  std::string out;
  int current = -1;
  for (int row = 0; row < rows; ++row) {
    if (row > 0) out += '\n';
    for (int column = 0; column < columns; ++column) {
      int bits = 0;
      std::uint8_t colour = 0;
      for (int dy = 0; dy < kDotRows; ++dy) {
        for (int dx = 0; dx < kDotColumns; ++dx) {
          const std::uint8_t dot = dots[static_cast<std::size_t>((row * kDotRows + dy) * dotsWide + column * kDotColumns + dx)];
          if (dot != 0) {
            bits |= kDotBits[dy][dx];
            colour = dot;
          }
        }
      }
      if (bits == 0) {
        out += ' ';
        continue;
      }
      if (colour != current) {
        out += foregroundSequence(colour, colours);
        current = colour;
      }
      platform::appendUtf8(out, static_cast<char32_t>(0x2800 + bits));
    }
  }
  return out + "\x1b[0m";
}

// The largest grid of cells within the area that keeps the picture's 4:3, by the cells' shape.
std::pair<int, int> symbolGeometry(const PictureArea& area) {
  const long columns = std::max(area.columns, 1);
  const long rows = std::max(area.rows, 1);
  const long cellWidth = std::max(area.cellWidth, 1);
  const long cellHeight = std::max(area.cellHeight, 1);
  const long widthPixels = columns * cellWidth;
  const long heightPixels = rows * cellHeight;
  if (widthPixels * GraphicsScreen::kHeight > heightPixels * GraphicsScreen::kWidth) {
    const long fit = (heightPixels * GraphicsScreen::kWidth / GraphicsScreen::kHeight + cellWidth / 2) / cellWidth;
    return {static_cast<int>(std::clamp(fit, 1L, columns)), static_cast<int>(rows)};
  }
  const long fit = (widthPixels * GraphicsScreen::kHeight / GraphicsScreen::kWidth + cellHeight / 2) / cellHeight;
  return {static_cast<int>(columns), static_cast<int>(std::clamp(fit, 1L, rows))};
}

// The letters of the picture as characters, each placed at the cell where it stands in the
// picture of columns x rows cells from the screen's top left; a text that would run into one
// already placed is left out (so that at small sizes every other number of an axis remains).
std::string letterOverlay(const GraphicsScreen& screen, int columns, int rows, PictureColours colours) {
  struct Span {
    int row, first, last;
  };
  std::vector<Span> placed;
  std::string out;
  for (const GraphicsScreen::TextRecord& text : screen.textRecords()) {
    std::string_view shown = text.text;
    const std::size_t begin = shown.find_first_not_of(' ');
    if (begin == std::string_view::npos) continue;
    const std::size_t end = shown.find_last_not_of(' ') + 1;
    const int x = text.topLeft.x + static_cast<int>(begin) * text.cellWidth;
    shown = shown.substr(begin, end - begin);
    const int length = static_cast<int>(shown.size());
    const int row = (text.topLeft.y + text.cellHeight / 2) * rows / GraphicsScreen::kHeight;
    if (row < 0 || row >= rows || length > columns) continue;
    const int first = std::clamp(x * columns / GraphicsScreen::kWidth, 0, columns - length);
    const int last = first + length - 1;
    const bool clashes = std::any_of(placed.begin(), placed.end(), [&](const Span& other) {
      return other.row == row && first <= other.last + 1 && last >= other.first - 1;
    });
    if (clashes) continue;
    placed.push_back({row, first, last});
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(first + 1) + "H" +
           foregroundSequence(text.colour, colours) + platform::utf8FromCp866(shown) + "\x1b[0m";
  }
  return out;
}

std::vector<std::uint8_t> rgbaPixels(const GraphicsScreen& screen) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(screen.pixels().size() * 4);
  for (const std::uint8_t index : screen.pixels()) {
    const Rgb colour = kVgaPalette[index & 0x0F];
    rgba.insert(rgba.end(), {colour.red, colour.green, colour.blue, 255});
  }
  return rgba;
}

// What an end of the program while the picture is shown needs to give the terminal back.
// Process-wide by nature: a signal handler has nothing else to reach.
struct ShownPicture {
  int fd = -1;
  bool kitty = false;
  bool savedModes = false;
  termios saved{};
  // The terminal's owner before the picture (curses), chained to.
  platform::TerminalRestore previous;
};
ShownPicture gShown;

// Async-signal-safe: writes and tcsetattr only.
void givePictureTerminalBack() noexcept {
  if (gShown.fd < 0) return;
  if (gShown.kitty) platform::writeAll(gShown.fd, kDeleteKittyImages);
  platform::writeAll(gShown.fd, kLeavePicture);
  if (gShown.savedModes) ::tcsetattr(gShown.fd, TCSANOW, &gShown.saved);
  gShown.fd = -1;
}

void restoreAtEnd() {
  givePictureTerminalBack();
  if (gShown.previous.restore) gShown.previous.restore();
}

void restoreAtSignal() noexcept {
  givePictureTerminalBack();
  if (gShown.previous.restoreFromSignal) gShown.previous.restoreFromSignal();
}

// Owns the terminal while the picture is shown; the destructor gives it back, also when the
// keyboard throws. An end of the program meanwhile gives it back through the registered
// terminal restore, then lets the previous owner restore its own state.
class TerminalTakeover {
 public:
  TerminalTakeover(int fd, PictureMode mode) {
    gShown = {};
    gShown.kitty = mode == PictureMode::Kitty;
    gShown.savedModes = ::tcgetattr(fd, &gShown.saved) == 0;
    gShown.previous = platform::currentTerminalRestore();
    gShown.fd = fd;
    platform::setTerminalRestore({restoreAtEnd, restoreAtSignal});
    if (gShown.savedModes) {
      termios quiet = gShown.saved;
      quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      quiet.c_cc[VMIN] = 1;
      quiet.c_cc[VTIME] = 0;
      ::tcsetattr(fd, TCSANOW, &quiet);
    }
    platform::writeAll(fd, kEnterPicture);
  }
  TerminalTakeover(const TerminalTakeover&) = delete;
  TerminalTakeover& operator=(const TerminalTakeover&) = delete;
  ~TerminalTakeover() {
    const bool stillOurs = platform::currentTerminalRestore().restore == restoreAtEnd;
    givePictureTerminalBack();
    if (stillOurs) platform::setTerminalRestore(gShown.previous);
  }
};

}  // namespace

std::string renderPicture(const GraphicsScreen& screen, const PictureArea& area, PictureMode mode,
                          PictureColours colours) {
  if (mode == PictureMode::Symbols) {
    const auto [columns, rows] = symbolGeometry(area);
    return brailleText(lineArtDots(screen, columns, rows), columns, rows, colours) +
           letterOverlay(screen, columns, rows, colours);
  }
  if (loadChafa() == nullptr) return {};
  gint columns = std::max(area.columns, 1);
  gint rows = std::max(area.rows, 1);
  const int cellWidth = std::max(area.cellWidth, 1);
  const int cellHeight = std::max(area.cellHeight, 1);
  library().chafa_calc_canvas_geometry(GraphicsScreen::kWidth, GraphicsScreen::kHeight, &columns, &rows,
                             static_cast<gfloat>(cellWidth) / static_cast<gfloat>(cellHeight),
                             TRUE, FALSE);

  ChafaCanvasConfig* config = library().chafa_canvas_config_new();
  library().chafa_canvas_config_set_geometry(config, columns, rows);
  library().chafa_canvas_config_set_cell_geometry(config, cellWidth, cellHeight);
  library().chafa_canvas_config_set_pixel_mode(config, pixelMode(mode));
  library().chafa_canvas_config_set_canvas_mode(config, canvasMode(colours));

  ChafaCanvas* canvas = library().chafa_canvas_new(config);
  const std::vector<std::uint8_t> rgba = rgbaPixels(screen);
  library().chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(),
                               GraphicsScreen::kWidth, GraphicsScreen::kHeight,
                               GraphicsScreen::kWidth * 4);

  TermInfo info = detectTermInfo(nullptr);
  if (!hasMode(info.get(), mode)) {
    TermInfo withMode = detectTermInfo(mode == PictureMode::Kitty ? kKittyTerminal : kSixelTerminal);
    library().chafa_term_info_supplement(info.get(), withMode.get());
  }
  GString* printed = library().chafa_canvas_print(canvas, info.get());
  std::string text(printed->str, printed->len);

  library().g_string_free(printed, TRUE);
  library().chafa_canvas_unref(canvas);
  library().chafa_canvas_config_unref(config);
  return text;
}

namespace {

// The terminal's present size, less the last row, which stays free so that the picture never
// scrolls the screen.
PictureArea pictureAreaOf(int terminalFd) {
  PictureArea area;
  winsize size{};
  if (::ioctl(terminalFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    area.columns = size.ws_col;
    area.rows = size.ws_row;
    if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
      area.cellWidth = size.ws_xpixel / size.ws_col;
      area.cellHeight = size.ws_ypixel / size.ws_row;
    }
  }
  area.rows = std::max(area.rows - 1, 1);
  return area;
}

}  // namespace

TerminalPictureSetup detectTerminalPicture(int terminalFd) {
  TerminalPictureSetup setup;
  setup.area = pictureAreaOf(terminalFd);
  if (loadChafa() == nullptr) return setup;

  TermInfo info = detectTermInfo(nullptr);
  if (hasMode(info.get(), PictureMode::Kitty)) {
    setup.mode = PictureMode::Kitty;
  } else if (hasMode(info.get(), PictureMode::Sixels)) {
    setup.mode = PictureMode::Sixels;
  }
  if (library().chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    setup.colours = PictureColours::TrueColour;
  } else if (library().chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    setup.colours = PictureColours::Indexed256;
  }
  return setup;
}

void showAndWaitForEnter(const GraphicsScreen& screen, terminal::Keyboard& keyboard,
                         int terminalFd) {
  showAndWaitForEnter(screen, keyboard, std::string(), terminalFd);
}

std::string statusLineOutput(const std::string& text, int row, int columns) {
  std::string out = "\x1b[" + std::to_string(std::max(row, 1)) + ";1H\x1b[0m";
  // Whole UTF-8 characters up to the width; the last column stays free so that the terminal
  // never wraps or scrolls.
  int shown = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xF0) length = 4; else if (lead >= 0xE0) length = 3; else if (lead >= 0xC0) length = 2;
    if (shown + 1 >= columns) break;
    out.append(text, at, length);
    at += length;
    ++shown;
  }
  return out + "\x1b[K";
}

void showAndWaitForEnter(const GraphicsScreen& screen, terminal::Keyboard& keyboard,
                         const std::string& statusLine, int terminalFd) {
  TerminalPictureSetup setup = detectTerminalPicture(terminalFd);
  TerminalTakeover takeover(terminalFd, setup.mode);
  const terminal::ResizeWatch resizes;
  // Drawn at the terminal's size, and again at its new size whenever that changes; the
  // terminal's kind of picture and colours stay as detected.
  bool draw = true;
  for (;;) {
    if (draw) {
      draw = false;
      setup.area = pictureAreaOf(terminalFd);
      const std::string picture = renderPicture(screen, setup.area, setup.mode, setup.colours);
      if (setup.mode == PictureMode::Kitty) platform::writeAll(terminalFd, kDeleteKittyImages);
      platform::writeAll(terminalFd, kClearPicture);
      platform::writeAll(terminalFd, picture.empty() ? kNoPicture : std::string_view(picture));
      if (!statusLine.empty()) {
        platform::writeAll(terminalFd,
                           statusLineOutput(statusLine, setup.area.rows + 1, setup.area.columns));
      }
    }
    const terminal::Key key = keyboard.waitKey();
    if (key == terminal::kTerminalResized) {
      draw = true;
      continue;
    }
    if (key.character == terminal::keys::kEnter.character) return;
  }
}

}  // namespace crtbeam::graphics

#include "platform/terminal_picture.hpp"

#include <chafa.h>
#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/graphics_screen.hpp"
#include "platform/keyboard.hpp"
#include "platform/process_end.hpp"

namespace crtbeam::platform {

namespace {

// Terminal control sequences of the takeover.
constexpr std::string_view kEnterPicture = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[H";
constexpr std::string_view kDeleteKittyImages = "\x1b_Ga=d\x1b\\";
constexpr std::string_view kLeavePicture = "\x1b[2J\x1b[?25h\x1b[?1049l";

// Environments by which chafa's terminal database knows terminals that have the sequences a
// pixel mode needs, for a render that asks for a mode the detected terminal lacks.
constexpr const char* kSixelTerminal = "TERM=mlterm";
constexpr const char* kKittyTerminal = "TERM=xterm-kitty";

struct TermInfoRelease {
  void operator()(ChafaTermInfo* info) const { chafa_term_info_unref(info); }
};
using TermInfo = std::unique_ptr<ChafaTermInfo, TermInfoRelease>;

TermInfo detectTermInfo(const char* onlyVariable) {
  gchar** environment = nullptr;
  if (onlyVariable == nullptr) {
    environment = g_get_environ();
  } else {
    environment = g_new0(gchar*, 2);
    environment[0] = g_strdup(onlyVariable);
  }
  TermInfo info(chafa_term_db_detect(chafa_term_db_get_default(), environment));
  g_strfreev(environment);
  return info;
}

bool hasMode(ChafaTermInfo* info, PictureMode mode) {
  switch (mode) {
    case PictureMode::Sixels:
      return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
    case PictureMode::Kitty:
      return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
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

std::vector<std::uint8_t> rgbaPixels(const GraphicsScreen& screen) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(screen.pixels().size() * 4);
  for (const std::uint8_t index : screen.pixels()) {
    const Rgb colour = kVgaPalette[index & 0x0F];
    rgba.insert(rgba.end(), {colour.red, colour.green, colour.blue, 255});
  }
  return rgba;
}

void writeAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// What an end of the program while the picture is shown needs to give the terminal back.
// Process-wide by nature: a signal handler has nothing else to reach.
struct ShownPicture {
  int fd = -1;
  bool kitty = false;
  bool savedModes = false;
  termios saved{};
  TerminalRestore previous;  // the terminal's owner before the picture (curses), chained to
};
ShownPicture gShown;

// Async-signal-safe: writes and tcsetattr only.
void givePictureTerminalBack() noexcept {
  if (gShown.fd < 0) return;
  if (gShown.kitty) writeAll(gShown.fd, kDeleteKittyImages);
  writeAll(gShown.fd, kLeavePicture);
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
    gShown.previous = currentTerminalRestore();
    gShown.fd = fd;
    setTerminalRestore({restoreAtEnd, restoreAtSignal});
    if (gShown.savedModes) {
      termios quiet = gShown.saved;
      quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      quiet.c_cc[VMIN] = 1;
      quiet.c_cc[VTIME] = 0;
      ::tcsetattr(fd, TCSANOW, &quiet);
    }
    writeAll(fd, kEnterPicture);
  }
  TerminalTakeover(const TerminalTakeover&) = delete;
  TerminalTakeover& operator=(const TerminalTakeover&) = delete;
  ~TerminalTakeover() {
    const bool stillOurs = currentTerminalRestore().restore == restoreAtEnd;
    givePictureTerminalBack();
    if (stillOurs) setTerminalRestore(gShown.previous);
  }
};

}  // namespace

std::string renderPicture(const GraphicsScreen& screen, const PictureArea& area, PictureMode mode,
                          PictureColours colours) {
  gint columns = std::max(area.columns, 1);
  gint rows = std::max(area.rows, 1);
  const int cellWidth = std::max(area.cellWidth, 1);
  const int cellHeight = std::max(area.cellHeight, 1);
  chafa_calc_canvas_geometry(GraphicsScreen::kWidth, GraphicsScreen::kHeight, &columns, &rows,
                             static_cast<gfloat>(cellWidth) / static_cast<gfloat>(cellHeight),
                             TRUE, FALSE);

  ChafaSymbolMap* symbols = chafa_symbol_map_new();
  chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(
                                            CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                            CHAFA_SYMBOL_TAG_SPACE));
  chafa_symbol_map_remove_by_tags(
      symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_INVERTED));

  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, columns, rows);
  chafa_canvas_config_set_cell_geometry(config, cellWidth, cellHeight);
  chafa_canvas_config_set_pixel_mode(config, pixelMode(mode));
  chafa_canvas_config_set_canvas_mode(config, canvasMode(colours));
  chafa_canvas_config_set_symbol_map(config, symbols);

  ChafaCanvas* canvas = chafa_canvas_new(config);
  const std::vector<std::uint8_t> rgba = rgbaPixels(screen);
  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(),
                               GraphicsScreen::kWidth, GraphicsScreen::kHeight,
                               GraphicsScreen::kWidth * 4);

  TermInfo info = detectTermInfo(nullptr);
  if (!hasMode(info.get(), mode)) {
    TermInfo withMode = detectTermInfo(mode == PictureMode::Kitty ? kKittyTerminal : kSixelTerminal);
    chafa_term_info_supplement(info.get(), withMode.get());
  }
  GString* printed = chafa_canvas_print(canvas, info.get());
  std::string text(printed->str, printed->len);

  g_string_free(printed, TRUE);
  chafa_canvas_unref(canvas);
  chafa_canvas_config_unref(config);
  chafa_symbol_map_unref(symbols);
  return text;
}

TerminalPictureSetup detectTerminalPicture(int terminalFd) {
  TerminalPictureSetup setup;
  winsize size{};
  if (::ioctl(terminalFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    setup.area.columns = size.ws_col;
    setup.area.rows = size.ws_row;
    if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
      setup.area.cellWidth = size.ws_xpixel / size.ws_col;
      setup.area.cellHeight = size.ws_ypixel / size.ws_row;
    }
  }
  // The last row stays free, so that the picture never scrolls the screen.
  setup.area.rows = std::max(setup.area.rows - 1, 1);

  TermInfo info = detectTermInfo(nullptr);
  if (hasMode(info.get(), PictureMode::Kitty)) {
    setup.mode = PictureMode::Kitty;
  } else if (hasMode(info.get(), PictureMode::Sixels)) {
    setup.mode = PictureMode::Sixels;
  }
  if (chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    setup.colours = PictureColours::TrueColour;
  } else if (chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    setup.colours = PictureColours::Indexed256;
  }
  return setup;
}

void showAndWaitForEnter(const GraphicsScreen& screen, Keyboard& keyboard, int terminalFd) {
  const TerminalPictureSetup setup = detectTerminalPicture(terminalFd);
  const std::string picture = renderPicture(screen, setup.area, setup.mode, setup.colours);
  TerminalTakeover takeover(terminalFd, setup.mode);
  writeAll(terminalFd, picture);
  while (keyboard.waitKey().character != keys::kEnter.character) {
  }
}

}  // namespace crtbeam::platform

#include "platform/terminal_picture.hpp"

#include <chafa.h>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/descriptor_output.hpp"
#include "platform/graphics_screen.hpp"
#include "platform/keyboard.hpp"
#include "platform/process_end.hpp"

namespace crtbeam::platform {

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
  X(chafa_canvas_config_set_symbol_map) \
  X(chafa_canvas_config_unref) \
  X(chafa_canvas_draw_all_pixels) \
  X(chafa_canvas_new) \
  X(chafa_canvas_print) \
  X(chafa_canvas_unref) \
  X(chafa_symbol_map_add_by_tags) \
  X(chafa_symbol_map_new) \
  X(chafa_symbol_map_remove_by_tags) \
  X(chafa_symbol_map_unref) \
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
  if (loadChafa() == nullptr) return {};
  gint columns = std::max(area.columns, 1);
  gint rows = std::max(area.rows, 1);
  const int cellWidth = std::max(area.cellWidth, 1);
  const int cellHeight = std::max(area.cellHeight, 1);
  library().chafa_calc_canvas_geometry(GraphicsScreen::kWidth, GraphicsScreen::kHeight, &columns, &rows,
                             static_cast<gfloat>(cellWidth) / static_cast<gfloat>(cellHeight),
                             TRUE, FALSE);

  ChafaSymbolMap* symbols = library().chafa_symbol_map_new();
  library().chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(
                                            CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                            CHAFA_SYMBOL_TAG_SPACE));
  library().chafa_symbol_map_remove_by_tags(
      symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_INVERTED));

  ChafaCanvasConfig* config = library().chafa_canvas_config_new();
  library().chafa_canvas_config_set_geometry(config, columns, rows);
  library().chafa_canvas_config_set_cell_geometry(config, cellWidth, cellHeight);
  library().chafa_canvas_config_set_pixel_mode(config, pixelMode(mode));
  library().chafa_canvas_config_set_canvas_mode(config, canvasMode(colours));
  library().chafa_canvas_config_set_symbol_map(config, symbols);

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
  library().chafa_symbol_map_unref(symbols);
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

void showAndWaitForEnter(const GraphicsScreen& screen, Keyboard& keyboard, int terminalFd) {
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

void showAndWaitForEnter(const GraphicsScreen& screen, Keyboard& keyboard,
                         const std::string& statusLine, int terminalFd) {
  const TerminalPictureSetup setup = detectTerminalPicture(terminalFd);
  const std::string picture = renderPicture(screen, setup.area, setup.mode, setup.colours);
  TerminalTakeover takeover(terminalFd, setup.mode);
  writeAll(terminalFd, picture.empty() ? kNoPicture : std::string_view(picture));
  if (!statusLine.empty()) {
    writeAll(terminalFd, statusLineOutput(statusLine, setup.area.rows + 1, setup.area.columns));
  }
  while (keyboard.waitKey().character != keys::kEnter.character) {
  }
}

}  // namespace crtbeam::platform

#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include "terminal/terminal_screen.hpp"

#include <curses.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cp866.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "platform/process_end.hpp"
#include "terminal/terminal_charset.hpp"

namespace crtbeam::terminal {

namespace {

// Process-wide by nature: curses has one terminal, and the restore at the end of the program
// (also from a signal handler) has nothing else to reach.
bool gActive = false;
bool gRestored = false;
SCREEN* gCurses = nullptr;
termios gSavedModes{};
bool gHaveSavedModes = false;
std::array<char, 256> gResetSequence{};
std::size_t gResetLength = 0;

// A terminal without an alternate screen (the Linux console) keeps what curses drew after the
// end; the screen is then cleared, so that the end message or a fatal report stands alone.
std::array<char, 64> gClearSequence{};
std::size_t gClearLength = 0;

bool hasCapability(const char* value) {
  return value != nullptr && value != reinterpret_cast<const char*>(-1) && *value != '\0';
}

void restoreTerminalNow() {
  if (gRestored) return;
  gRestored = true;
  endwin();
  platform::writeAll(STDOUT_FILENO, {gClearSequence.data(), gClearLength});
}

void restoreTerminalFromSignal() noexcept {
  if (gHaveSavedModes) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedModes);
  platform::writeAll(STDOUT_FILENO, {gResetSequence.data(), gResetLength});
}

void append(std::array<char, 256>& sequence, std::size_t& length, const char* value) {
  const std::size_t add = std::strlen(value);
  if (length + add > sequence.size()) return;
  std::memcpy(sequence.data() + length, value, add);
  length += add;
}

// The sequences that leave curses mode, written from a signal handler, where curses may not
// run; and the clearing of a terminal that has no alternate screen.
void prepareResetSequence() {
  gResetLength = 0;
  for (const char* capability : {"sgr0", "rmkx", "cnorm", "rmcup"}) {
    const char* value = tigetstr(capability);
    if (hasCapability(value)) append(gResetSequence, gResetLength, value);
  }
  gClearLength = 0;
  const char* clear = tigetstr("clear");
  if (!hasCapability(tigetstr("smcup")) && hasCapability(clear) &&
      std::strlen(clear) <= gClearSequence.size()) {
    gClearLength = std::strlen(clear);
    std::memcpy(gClearSequence.data(), clear, gClearLength);
    append(gResetSequence, gResetLength, clear);
  }
}

// The terminal must be able to place the cursor; TERM names it. Checked before curses draws.
void requireCursorAddressing() {
  const char* term = std::getenv("TERM");
  const std::string named = term == nullptr ? std::string("TERM is not set")
                                            : "TERM=" + platform::escapeControlCharacters(term);
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
    throw std::runtime_error("the terminal is unknown (" + named + ")");
  }
  const bool addressable = hasCapability(tigetstr("cup"));
  del_curterm(cur_term);
  if (!addressable) {
    throw std::runtime_error("the terminal cannot place the cursor (" + named + ")");
  }
}

// CGA colour order (blue is 1, red 4) to the ANSI order of curses (red is 1, blue 4).
constexpr std::array<short, 8> kCursesColour = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,
                                                COLOR_CYAN,  COLOR_RED,     COLOR_MAGENTA,
                                                COLOR_YELLOW, COLOR_WHITE};

bool hasSixteenColours() { return COLORS >= 16; }

// The PC shows the control bytes as symbols.
constexpr std::array<char32_t, 32> kControlGlyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

}  // namespace

namespace {

// Breaks UTF-8 text between words into out of at most width characters; a word longer than
// a line is cut.
void appendWrapped(std::vector<std::string>& out, const std::string& text, int width) {
  auto length = [](const std::string& utf8) {
    int count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
  };
  std::string line;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (!line.empty() && length(line) + 1 + length(word) <= width) {
      line += ' ' + word;
      continue;
    }
    if (!line.empty()) out.push_back(line);
    line.clear();
    while (length(word) > width) {
      std::size_t cut = 0;
      for (int taken = 0; taken < width; ++taken) {
        do ++cut; while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80);
      }
      out.push_back(word.substr(0, cut));
      word.erase(0, cut);
    }
    line = word;
  }
  if (!line.empty()) out.push_back(line);
}

}  // namespace

std::vector<std::string> smallTerminalMessage(int screenColumns, int screenRows) {
  const std::string size = std::to_string(screenColumns) + "x" + std::to_string(screenRows);
  std::vector<std::string> russian;
  std::vector<std::string> english;
  const int width = std::max(screenColumns, 1);
  appendWrapped(russian,
                "Окно терминала мало: нужно 80x25, сейчас " + size +
                    ". Увеличьте окно; Esc или Ctrl-C завершают программу.",
                width);
  appendWrapped(english,
                "The terminal is too small: it needs 80x25, it has " + size +
                    ". Make it larger; Esc or Ctrl-C ends the program.",
                width);
  std::vector<std::string> out = russian;
  if (russian.size() + 1 + english.size() <= static_cast<std::size_t>(std::max(screenRows, 0))) {
    out.emplace_back();
  }
  out.insert(out.end(), english.begin(), english.end());
  out.resize(std::min(out.size(), static_cast<std::size_t>(std::max(screenRows, 0))));
  return out;
}

char32_t screenGlyph(unsigned char byte) {
  if (byte < 0x20) return kControlGlyphs[byte];
  if (byte == 0x7F) return U'\u2302';
  return platform::unicodeFromCp866(byte);
}

TerminalScreen::TerminalScreen() {
  if (gActive) throw std::runtime_error("the terminal is already in use");
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    throw std::runtime_error("the interactive program needs a terminal");
  }
  requireCursorAddressing();
  // curses writes the wide characters of the cells in the locale's character set.
  const TerminalCharset charset = useTerminalLocale();
  inputCharset_ = charset.input;
  for (std::size_t byte = 0; byte < glyphs_.size(); ++byte) {
    const char32_t glyph = screenGlyph(static_cast<unsigned char>(byte));
    glyphs_[byte] = charset.canShow(glyph) ? glyph : U'?';
  }
  gHaveSavedModes = tcgetattr(STDIN_FILENO, &gSavedModes) == 0;
  gCurses = newterm(nullptr, stdout, stdin);
  if (gCurses == nullptr) throw std::runtime_error("the terminal cannot be used (see TERM)");
  set_term(gCurses);
  gActive = true;
  gRestored = false;
  prepareResetSequence();
  platform::setTerminalRestore({restoreTerminalNow, restoreTerminalFromSignal});

  raw();  // Ctrl-C arrives as a key
  noecho();
  nonl();
  // The keyboard decodes the terminal's key sequences itself (key_decoder.hpp): curses knows
  // only those of TERM's description, and takes the rest for Esc and typed characters.
  keypad(stdscr, FALSE);
  intrflush(stdscr, FALSE);
  curs_set(1);
  if (has_colors()) start_color();
}

TerminalScreen::~TerminalScreen() {
  if (!gRestored) {
    platform::clearTerminalRestore();
    restoreTerminalNow();
  }
  delscreen(gCurses);
  gCurses = nullptr;
  gActive = false;
}

bool TerminalScreen::fits() const { return LINES >= kRows && COLS >= kColumns; }

void TerminalScreen::suspend() {
  def_prog_mode();
  endwin();
}

void TerminalScreen::resume() {
  reset_prog_mode();
  clearok(stdscr, TRUE);
  present();
}

short TerminalScreen::colourPair(unsigned char attribute) {
  if (!has_colors()) return 0;
  const int foreground = attribute & 0x0F;
  const int background = attribute >> 4;
  // With 8 colours the intensity of the foreground is shown as bold, that of the background is
  // lost; the pair is then the same for both intensities.
  const bool sixteen = hasSixteenColours();
  const std::size_t key = sixteen ? attribute : static_cast<std::size_t>(attribute & 0x77);
  if (pairs_[key] != 0) return pairs_[key];
  if (nextPair_ >= COLOR_PAIRS) return 0;
  auto colour = [&](int cga) {
    const short base = kCursesColour[static_cast<std::size_t>(cga & 7)];
    return static_cast<short>(sixteen && (cga & 8) ? base + 8 : base);
  };
  init_pair(nextPair_, colour(foreground), colour(background));
  pairs_[key] = nextPair_;
  return nextPair_++;
}

unsigned int TerminalScreen::colourAttributes(unsigned char attribute) {
  const bool bright = (attribute & 0x08) != 0;
  if (!has_colors()) {
    // Black and white: a light background is shown reversed.
    return ((attribute >> 4) & 7) == 7 ? A_REVERSE : bright ? A_BOLD : A_NORMAL;
  }
  return !hasSixteenColours() && bright ? A_BOLD : A_NORMAL;
}

void TerminalScreen::present() {
  if (LINES != drawnLines_ || COLS != drawnColumns_) {
    ::erase();
    drawnLines_ = LINES;
    drawnColumns_ = COLS;
  }
  if (!fits()) {
    ::erase();
    const std::vector<std::string> message = smallTerminalMessage(COLS, LINES);
    for (std::size_t row = 0; row < message.size(); ++row) {
      // Wide characters, which curses shows in the terminal's own character set.
      std::wstring wide;
      const std::u8string_view text(reinterpret_cast<const char8_t*>(message[row].data()),
                                    message[row].size());
      for (std::size_t at = 0; at < text.size();) {
        wide += static_cast<wchar_t>(platform::decodeUtf8(text, at));
      }
      mvaddwstr(static_cast<int>(row), 0, wide.c_str());
    }
    ::refresh();
    return;
  }
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const Cell& cell = cellAt(row, column);
      const wchar_t text[2] = {static_cast<wchar_t>(glyphs_[cell.character]), L'\0'};
      cchar_t shown;
      setcchar(&shown, text, colourAttributes(cell.attribute), colourPair(cell.attribute), nullptr);
      mvadd_wch(row, column, &shown);
    }
  }
  const CursorPosition at = cursor();
  ::move(at.row, at.column);
  ::refresh();
}

void TerminalScreen::ring() { beep(); }

}  // namespace crtbeam::terminal

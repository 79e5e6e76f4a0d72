#include "graphics/terminal_picture.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "graphics/graphics_screen.hpp"
#include "platform/cp866.hpp"
#include "platform/process_end.hpp"
#include "terminal/keyboard.hpp"

namespace crtbeam::graphics {
namespace {

namespace keys = terminal::keys;
using terminal::Key;
using terminal::Keyboard;
using terminal::ScriptedKeyboard;

void drawGreenSquare(GraphicsScreen& screen) {
  screen.setVideoMode(VideoMode::MaximumResolution);
  screen.setColour(2);
  for (int y = 100; y < 300; ++y) {
    screen.moveTo(200, y);
    screen.lineTo(400, y);
  }
}

// A pseudo-terminal whose output is read on a thread of its own while the test writes, so that
// a large picture never fills its buffer. output() waits until the terminal side is closed.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    winsize size{};
    size.ws_col = 60;
    size.ws_row = 20;
    opened_ = ::openpty(&controller_, &terminal_, nullptr, nullptr, &size) == 0;
    if (opened_) reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t count = 0;
      while ((count = ::read(controller_, buffer, sizeof buffer)) > 0) {
        output_.append(buffer, static_cast<std::size_t>(count));
      }
    });
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() {
    closeTerminal();
    if (opened_) ::close(controller_);
  }

  bool opened() const { return opened_; }
  int terminal() const { return terminal_; }
  const std::string& output() {
    closeTerminal();
    return output_;
  }

 private:
  void closeTerminal() {
    if (terminal_ >= 0) {
      ::close(terminal_);
      terminal_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }

  int controller_ = -1;
  int terminal_ = -1;
  bool opened_ = false;
  std::thread reader_;
  std::string output_;
};

TEST(TerminalPicture, SymbolsFillTheAreaKeepingTheAspectWithoutATerminal) {
  GraphicsScreen screen;
  drawGreenSquare(screen);
  const PictureArea area{40, 30, 10, 20};  // 40 cells of 10 pixels: 400 by 300 pixels at most
  const std::string picture =
      renderPicture(screen, area, PictureMode::Symbols, PictureColours::TrueColour);
  ASSERT_FALSE(picture.empty());
  // 4:3 in 40 columns of cells twice as high as wide: 15 rows
  EXPECT_EQ(std::count(picture.begin(), picture.end(), '\n'), 14);
  EXPECT_NE(picture.find("\x1b["), std::string::npos);  // coloured
  const std::string blank =
      renderPicture(GraphicsScreen{}, area, PictureMode::Symbols, PictureColours::TrueColour);
  EXPECT_NE(picture, blank);
}

TEST(TerminalPicture, SixelsAreOneDeviceControlString) {
  GraphicsScreen screen;
  drawGreenSquare(screen);
  const std::string picture = renderPicture(screen, {20, 10, 10, 20},
                                            PictureMode::Sixels, PictureColours::TrueColour);
  EXPECT_NE(picture.find("\x1bP"), std::string::npos);
  EXPECT_NE(picture.find("\x1b\\"), std::string::npos);
}

TEST(TerminalPicture, ShowReadsKeysUntilEnterAndGivesTheTerminalBack) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.opened());
  const int terminal = pty.terminal();
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);

  ScriptedKeyboard keyboard({keys::character('x'), keys::kEsc, keys::kEnter, keys::character('y')});
  GraphicsScreen screen;
  drawGreenSquare(screen);
  showAndWaitForEnter(screen, keyboard, terminal);
  EXPECT_EQ(keyboard.remaining(), 1u);  // the key after Enter is left

  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);

  const std::string& output = pty.output();
  EXPECT_EQ(output.find("\x1b[?1049h"), 0u);                         // its own screen first
  EXPECT_NE(output.rfind("\x1b[?25h\x1b[?1049l"), std::string::npos);  // cursor and screen back
  EXPECT_GT(output.size(), 200u);
}

TEST(TerminalPicture, TheTerminalComesBackWhenTheKeyboardFails) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.opened());
  const int terminal = pty.terminal();
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal, &before), 0);
  ScriptedKeyboard keyboard({keys::character('x')});
  EXPECT_THROW(showAndWaitForEnter(GraphicsScreen{}, keyboard, terminal), ScriptedKeyboard::Exhausted);
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_NE(pty.output().find("\x1b[?1049l"), std::string::npos);
}

int gOwnerRestores = 0;
void countOwnerRestore() { ++gOwnerRestores; }

// Looks at the terminal while the picture is shown, then ends as the program's end would.
class EndingKeyboard : public Keyboard {
 public:
  explicit EndingKeyboard(int terminal) : terminal_(terminal) {}
  Key waitKey() override {
    termios shown{};
    ::tcgetattr(terminal_, &shown);
    echoWhileShown = (shown.c_lflag & ECHO) != 0;
    platform::restoreTerminal();  // what endProgram and the signal handlers do first
    ::tcgetattr(terminal_, &shown);
    echoAfterRestore = (shown.c_lflag & ECHO) != 0;
    return keys::kEnter;
  }
  bool echoWhileShown = true;
  bool echoAfterRestore = false;

 private:
  int terminal_;
};

TEST(TerminalPicture, AnEndOfTheProgramWhileShownGivesTheTerminalBackAndChainsToItsOwner) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.opened());
  gOwnerRestores = 0;
  platform::setTerminalRestore({countOwnerRestore, nullptr});
  EndingKeyboard keyboard(pty.terminal());
  showAndWaitForEnter(GraphicsScreen{}, keyboard, pty.terminal());
  EXPECT_FALSE(keyboard.echoWhileShown);
  EXPECT_TRUE(keyboard.echoAfterRestore);
  EXPECT_EQ(gOwnerRestores, 1);
  EXPECT_EQ(platform::currentTerminalRestore().restore, nullptr);  // an end forgets the restore
  const std::string& output = pty.output();
  EXPECT_EQ(output.find("\x1b[?1049l"), output.rfind("\x1b[?1049l"));  // given back once
}

TEST(TerminalPicture, TheOwnersRestoreIsRegisteredAgainAfterThePicture) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.opened());
  platform::setTerminalRestore({countOwnerRestore, nullptr});
  ScriptedKeyboard keyboard({keys::kEnter});
  showAndWaitForEnter(GraphicsScreen{}, keyboard, pty.terminal());
  EXPECT_EQ(platform::currentTerminalRestore().restore, countOwnerRestore);
  platform::clearTerminalRestore();
}

// The symbols of a picture without their colour sequences, one string of code points a row.
std::vector<std::u32string> symbolRows(const std::string& picture) {
  std::vector<std::u32string> rows(1);
  const std::u8string_view text(reinterpret_cast<const char8_t*>(picture.data()), picture.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == 0x1B) {  // a control sequence: ESC [ parameters final
      at += 2;
      while (at < text.size() && !(text[at] >= 0x40 && text[at] <= 0x7E)) ++at;
      ++at;
      continue;
    }
    if (text[at] == '\n') {
      rows.emplace_back();
      ++at;
      continue;
    }
    rows.back() += platform::decodeUtf8(text, at);
  }
  return rows;
}

// The cell of a pixel along an axis of cells: the pixels of cell c are c*size/cells up to
// (c+1)*size/cells.
int cellOf(int pixel, int cells, int size) {
  for (int cell = 0; cell < cells; ++cell) {
    if (pixel < (cell + 1) * size / cells) return cell;
  }
  return cells - 1;
}

TEST(TerminalPicture, EveryLitPixelOfThinLinesShowsAsADotInItsCell) {
  std::mt19937 random(640480);
  for (int round = 0; round < 40; ++round) {
    GraphicsScreen screen;
    screen.setVideoMode(VideoMode::MaximumResolution);
    for (int line = 0; line < 6; ++line) {
      screen.setColour(line % 2 == 0 ? 7 : 2);
      std::uniform_int_distribution<int> x(0, 639);
      std::uniform_int_distribution<int> y(0, 479);
      screen.moveTo(x(random), y(random));
      screen.lineTo(x(random), y(random));
    }
    const int columns = std::uniform_int_distribution<int>(20, 200)(random);
    const PictureArea area{columns, 200, 10, 20};  // as wide as columns allows
    const std::vector<std::u32string> rows =
        symbolRows(renderPicture(screen, area, PictureMode::Symbols, PictureColours::Indexed16));
    const int height = static_cast<int>(rows.size());
    ASSERT_EQ(height, (columns * 10 * 3 / 4 + 10) / 20) << columns;
    for (int py = 0; py < GraphicsScreen::kHeight; ++py) {
      for (int px = 0; px < GraphicsScreen::kWidth; ++px) {
        if (screen.pixel(px, py) == 0) continue;
        const std::u32string& row = rows[static_cast<std::size_t>(cellOf(py, height, GraphicsScreen::kHeight))];
        ASSERT_EQ(static_cast<int>(row.size()), columns);
        const char32_t shown = row[static_cast<std::size_t>(cellOf(px, columns, GraphicsScreen::kWidth))];
        ASSERT_GT(shown, U'\u2800') << "pixel " << px << ", " << py << " at " << columns << " columns";
        ASSERT_LE(shown, U'\u28FF');
      }
    }
  }
}

TEST(TerminalPicture, GreyLinesAndTheGreenCurveKeepTheirOwnColours) {
  GraphicsScreen screen;
  screen.setVideoMode(VideoMode::MaximumResolution);
  screen.setColour(7);
  screen.moveTo(0, 240);
  screen.lineTo(639, 240);
  screen.setColour(2);
  screen.moveTo(0, 0);
  screen.lineTo(639, 479);
  const PictureArea area{64, 24, 10, 20};
  const std::string sixteen = renderPicture(screen, area, PictureMode::Symbols, PictureColours::Indexed16);
  EXPECT_NE(sixteen.find("\x1b[37m"), std::string::npos);  // light grey
  EXPECT_NE(sixteen.find("\x1b[32m"), std::string::npos);  // green
  const std::string full = renderPicture(screen, area, PictureMode::Symbols, PictureColours::TrueColour);
  EXPECT_NE(full.find("\x1b[38;2;170;170;170m"), std::string::npos);
  EXPECT_NE(full.find("\x1b[38;2;0;170;0m"), std::string::npos);
  // No dim colours and no backgrounds: the lines stand on the terminal's own background.
  EXPECT_EQ(full.find("\x1b[48;"), std::string::npos);
  // 64 cells of 10 pixels by 24 of 20: the whole area.
  EXPECT_EQ(symbolRows(full).size(), 24u);
}

TEST(TerminalPicture, TextsAreWrittenAsCharactersAtTheirPlacesInsteadOfDots) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("crtbeam-picture-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "modern.fon") << "crtbeam-font 1\ntypeface modern\nvector yes\ncell 7 8\n"
                                          "glyph 46\nstroke 0 0 6 7\nglyph 48\nstroke 0 0 6 7\n"
                                          "glyph 52\nstroke 0 0 6 7\nglyph 53\nstroke 0 0 6 7\nend\n";
  GraphicsScreen screen;
  screen.setVideoMode(VideoMode::MaximumResolution);
  ASSERT_GT(screen.registerFonts((folder / "*.fon").string()), 0);
  ASSERT_EQ(screen.setFont("t'modern' h8w7 v"), 0);
  screen.setColour(7);
  screen.moveTo(320, 240);
  screen.outputText(".04500 ");
  screen.moveTo(324, 240);  // a second text over the first is left out
  screen.outputText(".00000 ");
  std::filesystem::remove_all(folder);

  const std::string picture =
      renderPicture(screen, {64, 24, 10, 20}, PictureMode::Symbols, PictureColours::Indexed16);
  // Cell 32 of 64 across and row 12 of 24 down, counted from 0, where the middle of the text stands.
  EXPECT_NE(picture.find("\x1b[13;33H\x1b[37m.04500\x1b[0m"), std::string::npos) << picture;
  EXPECT_EQ(picture.find(".00000"), std::string::npos);
  // The letters' strokes are no dots.
  for (const std::u32string& row : symbolRows(picture.substr(0, picture.find("\x1b[13;33H")))) {
    for (const char32_t c : row) EXPECT_TRUE(c == U' ' || c == U'\u2800') << static_cast<int>(c);
  }
}

TEST(TerminalPicture, TheStatusLineIsCutToTheWidthBetweenCharacters) {
  EXPECT_EQ(statusLineOutput("Enter closes the plot.", 25, 80),
            "\x1b[25;1H\x1b[0mEnter closes the plot.\x1b[K");
  // The last column stays free; a Cyrillic letter is never cut in half.
  EXPECT_EQ(statusLineOutput("abcЖЖЖ", 8, 6), "\x1b[8;1H\x1b[0mabcЖЖ\x1b[K");
}

}  // namespace
}  // namespace crtbeam::graphics

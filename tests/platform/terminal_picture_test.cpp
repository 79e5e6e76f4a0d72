/*
 * Checks the drawing of a graphics screen as terminal output, first as plain strings and then on a
 * pseudo-terminal. The tests that show a picture compare the terminal's settings from before and
 * after, or look at them from inside the keyboard's wait, and then read back the bytes written.
 * Those bytes may be asked for only at the end, since asking closes the terminal. The registered
 * terminal restore is state shared by the whole process, so tests that set it must leave it empty.
 */
#include "platform/terminal_picture.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/graphics_screen.hpp"
#include "platform/keyboard.hpp"
#include "platform/process_end.hpp"

namespace crtbeam::platform {
namespace {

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
  // The window size is given because a new pseudo-terminal would otherwise report no columns or
  // rows.
  PseudoTerminal() {
    winsize size{};
    size.ws_col = 60;
    size.ws_row = 20;
    opened_ = ::openpty(&controller_, &terminal_, nullptr, nullptr, &size) == 0;
    if (opened_) reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t count = 0;
      // Once the terminal side is closed and its data drained, read gives 0 or an error (EIO on
      // Linux), and either ends the loop.
      while ((count = ::read(controller_, buffer, sizeof buffer)) > 0) {
        output_.append(buffer, static_cast<std::size_t>(count));
      }
    });
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() {
    // The reader has to be joined before the controller it reads from is closed, and before
    // reader_ is destroyed, as destroying a joinable thread ends the program.
    closeTerminal();
    if (opened_) ::close(controller_);
  }

  bool opened() const { return opened_; }
  int terminal() const { return terminal_; }
  // Joining the reader first means that output_ is complete and no longer written by another
  // thread when the caller sees it.
  const std::string& output() {
    closeTerminal();
    return output_;
  }

 private:
  void closeTerminal() {
    if (terminal_ >= 0) {
      ::close(terminal_);
      // The -1 keeps a second call, such as the destructor's after output(), from closing a
      // descriptor number that may have been reused.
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
  // Rows are parted by newlines with none after the last, so 300 pixels in cells of 20 give 15
  // rows and 14 newlines.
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
  // Echo must be on at the start, or the comparison afterwards could not tell a restored terminal
  // from one left without echo.
  ASSERT_TRUE(before.c_lflag & ECHO);

  // 'x' and Esc must not end the wait; Enter does, so of four keys only 'y' remains.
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
  // The only key is not Enter, so the next wait throws Exhausted through showAndWaitForEnter,
  // which must still restore the terminal on the way out.
  ScriptedKeyboard keyboard({keys::character('x')});
  EXPECT_THROW(showAndWaitForEnter(GraphicsScreen{}, keyboard, terminal), ScriptedKeyboard::Exhausted);
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_NE(pty.output().find("\x1b[?1049l"), std::string::npos);
}

// A global, because the restore is registered as a plain function that can carry no state; the
// test that reads it sets it to 0 first.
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
    restoreTerminal();  // what endProgram and the signal handlers do first
    ::tcgetattr(terminal_, &shown);
    echoAfterRestore = (shown.c_lflag & ECHO) != 0;
    return keys::kEnter;
  }
  // Both flags start at the opposite of what the test expects, so it fails if waitKey is not
  // reached.
  bool echoWhileShown = true;
  bool echoAfterRestore = false;

 private:
  int terminal_;
};

TEST(TerminalPicture, AnEndOfTheProgramWhileShownGivesTheTerminalBackAndChainsToItsOwner) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.opened());
  gOwnerRestores = 0;
  // Registered before the picture is shown, so that restoreTerminal, called from within waitKey,
  // has an owner's restore to chain to.
  setTerminalRestore({countOwnerRestore, nullptr});
  EndingKeyboard keyboard(pty.terminal());
  showAndWaitForEnter(GraphicsScreen{}, keyboard, pty.terminal());
  EXPECT_FALSE(keyboard.echoWhileShown);
  EXPECT_TRUE(keyboard.echoAfterRestore);
  // Exactly one call: the normal return of showAndWaitForEnter must not run the owner's restore
  // again after restoreTerminal has done so.
  EXPECT_EQ(gOwnerRestores, 1);
  EXPECT_EQ(currentTerminalRestore().restore, nullptr);  // an end forgets the restore
  const std::string& output = pty.output();
  EXPECT_EQ(output.find("\x1b[?1049l"), output.rfind("\x1b[?1049l"));  // given back once
}

TEST(TerminalPicture, TheOwnersRestoreIsRegisteredAgainAfterThePicture) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.opened());
  setTerminalRestore({countOwnerRestore, nullptr});
  ScriptedKeyboard keyboard({keys::kEnter});
  showAndWaitForEnter(GraphicsScreen{}, keyboard, pty.terminal());
  // Here the picture ends normally, so the owner's restore must be back in place rather than
  // forgotten.
  EXPECT_EQ(currentTerminalRestore().restore, countOwnerRestore);
  // Without this the registration would outlast the test and reach later ones in the same process.
  clearTerminalRestore();
}

}  // namespace
}  // namespace crtbeam::platform

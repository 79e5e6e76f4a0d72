/*
 * Checks the start and end of graphics from the outside: beginGraphics gets a screen and two
 * folders, and its result tells whether the "modern" typeface was selected, no font file was
 * found, or fonts were registered without a usable one. The fixture gives every test its own empty
 * folders and an untouched screen, so a test fills just the folder it is about. The last tests
 * cover the return to the start-up mode and the message for each result.
 */
#include "graphics/graphics_mode.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../support/temporary_folder.hpp"

namespace crtbeam::graphics {
namespace {

// A well-formed font of another typeface: it can be registered, yet a request for "modern" cannot
// be met from it.
constexpr std::string_view kOtherTypeface =
    "crtbeam-font 1\ntypeface roman\nvector yes\ncell 20 24\nglyph 65\nstroke 0 0 20 24\nend\n";

class GraphicsModeTest : public ::testing::Test {
 protected:
  // Must stay declared before fonts, whose initialiser reads current.path(); members are
  // initialised in the order of declaration.
  testing::TemporaryFolder current;
  testing::TemporaryFolder emptyProgramFolder;
  graphics::GraphicsScreen screen;
  // The current folder is empty; the program's folder is that of the build, with its fonts.
  graphics::FontSearch fonts{current.path(), testing::programFolder()};
};

TEST_F(GraphicsModeTest, FallsBackToTheProgramsFontFolderWhenTheCurrentFolderHasNone) {
  ASSERT_EQ(beginGraphics(screen, fonts), GraphicsStart::Ok);
  EXPECT_EQ(screen.videoMode(), graphics::VideoMode::MaximumResolution);
  ASSERT_TRUE(screen.selectedFont());
  EXPECT_EQ(screen.selectedFont()->typeface, "modern");
  EXPECT_EQ(screen.selectedFont()->cellHeight, 8);
  EXPECT_EQ(screen.selectedFont()->cellWidth, 7);
}

TEST_F(GraphicsModeTest, AFontFileInTheCurrentFolderEndsTheSearchEvenWithoutModern) {
  current.write("roman.fon", kOtherTypeface);
  EXPECT_EQ(beginGraphics(screen, fonts), GraphicsStart::CannotSetFont);
  EXPECT_EQ(screen.registeredFontCount(), 1u);  // the program's folder was not looked at
  // The graphics mode stays set after this failure.
  EXPECT_EQ(screen.videoMode(), graphics::VideoMode::MaximumResolution);
}

TEST_F(GraphicsModeTest, AnUnreadableFontFileInTheCurrentFolderDoesNotEndTheSearch) {
  current.write("BROKEN.FON", "this is no font");
  EXPECT_EQ(beginGraphics(screen, fonts), GraphicsStart::Ok);
}

TEST_F(GraphicsModeTest, NoFontFileInEitherFolder) {
  fonts = {current.path(), emptyProgramFolder.path() / "bin"};
  EXPECT_EQ(beginGraphics(screen, fonts), GraphicsStart::NoFontFiles);
}

TEST_F(GraphicsModeTest, TheCurrentFolderFindsFontFilesWhateverTheCaseOfTheirExtension) {
  for (const char* name : {"MODERN.FON", "modern.fon", "Modern.Fon"}) {
    testing::TemporaryFolder folder;
    std::filesystem::copy_file(testing::builtModernFont(), folder.path() / name);
    // A new screen for each name, so that a font registered in an earlier round cannot make a
    // later one succeed.
    graphics::GraphicsScreen fresh;
    EXPECT_EQ(beginGraphics(fresh, {folder.path(), emptyProgramFolder.path()}), GraphicsStart::Ok)
        << name;
  }
}

TEST_F(GraphicsModeTest, TheProgramsFolderFindsFontFilesWhateverTheCaseOfTheirExtension) {
  // The font folder is reached from the parent of the program's folder: for "x/bin" it is
  // "x/share/crtbeam/fonts". That is why "bin" is passed below without being created.
  const std::filesystem::path fontFolder = emptyProgramFolder.path() / "share/crtbeam/fonts";
  std::filesystem::create_directories(fontFolder);
  std::filesystem::copy_file(testing::builtModernFont(), fontFolder / "MODERN.FON");
  EXPECT_EQ(beginGraphics(screen, {current.path(), emptyProgramFolder.path() / "bin"}),
            GraphicsStart::Ok);
}

TEST_F(GraphicsModeTest, EndGraphicsLeavesAClearedScreenInTheStartUpModeWithoutFonts) {
  ASSERT_EQ(beginGraphics(screen, fonts), GraphicsStart::Ok);
  screen.moveTo(0, 0);
  screen.lineTo(100, 100);
  endGraphics(screen);
  EXPECT_EQ(screen.videoMode(), graphics::VideoMode::StartUp);
  EXPECT_EQ(screen.registeredFontCount(), 0u);
  EXPECT_FALSE(screen.selectedFont());
  for (const std::uint8_t p : screen.pixels()) ASSERT_EQ(p, 0);
}

TEST(GraphicsStartMessage, EachFailureHasItsMessage) {
  EXPECT_EQ(graphicsStartMessage(GraphicsStart::NoFontFiles), "Error:  cannot find font files");
  EXPECT_EQ(graphicsStartMessage(GraphicsStart::CannotSetFont), "Error:  cannot set font");
  EXPECT_EQ(graphicsStartMessage(GraphicsStart::Ok), "");
}

}  // namespace
}  // namespace crtbeam::graphics

/*
 * Checks that the plotting library stays in a module apart from the program, and how the loader
 * answers for that module. The first test compares the library names ldd prints for the program
 * and for the built module. The later ones load from the built folder and from a folder holding a
 * false module, then try the rule that picks a picture format from a path.
 */
#include "graphics/plot_module_loader.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "picture_test_support.hpp"
#include "program_run.hpp"

namespace crtbeam::graphics {
namespace {

TEST(PlotModule, TheProgramDoesNotLinkThePlottingLibrary) {
  const std::string program = testing::runCommand("ldd " + testing::programCommand()).output;
  // Without this check a failed ldd would pass the loop below, since the names are absent from
  // empty output too.
  ASSERT_NE(program.find("libc.so"), std::string::npos) << program;
  for (const char* library : {"plplot", "cairo", "pango", "libstdc++"}) {
    if (std::string(library) == "libstdc++" && program.find("libasan") != std::string::npos) {
      continue;  // the sanitizers bring the shared C++ runtime
    }
    EXPECT_EQ(program.find(library), std::string::npos) << library << "\n" << program;
  }
  const std::string moduleFile =
      (testing::builtPlotModuleFolder() / std::string(kPlotModuleFile)).string();
  const std::string module = testing::runCommand("ldd " + testing::shellQuoted(moduleFile)).output;
  EXPECT_NE(module.find("libplplot"), std::string::npos) << module;
}

TEST(PlotModule, IsFoundBesideTheProgramsFolder) {
  // From a program in <tree>/bin the module is looked for in <tree>/lib/crtbeam.
  EXPECT_EQ(defaultPlotModuleFolder().filename(), "crtbeam");
  EXPECT_EQ(defaultPlotModuleFolder().parent_path().filename(), "lib");
  std::string error;
  EXPECT_NE(loadPlotModule(testing::builtPlotModuleFolder(), error), nullptr) << error;
}

TEST(PlotModule, AFileThatIsNoModuleIsRefusedWithItsName) {
  testing::TemporaryFolder folder;
  folder.write(std::string(kPlotModuleFile), "not a shared object");
  std::string error;
  EXPECT_EQ(loadPlotModule(folder.path(), error), nullptr);
  EXPECT_NE(error.find(std::string(kPlotModuleFile)), std::string::npos) << error;
  EXPECT_NE(error.find("cannot be loaded"), std::string::npos) << error;
  // Asked again, the same answer without a second attempt.
  std::string again;
  // The second string starts empty, so the comparison below holds only if the refusal writes its
  // message again.
  EXPECT_EQ(loadPlotModule(folder.path(), again), nullptr);
  EXPECT_EQ(again, error);
}

TEST(PlotModule, TheFormatIsTheExtensionsInEitherCase) {
  struct Case {
    const char* path;
    std::optional<plot_module::PictureFormat> format;
  };
  // The last extension decides, so x.png.pdf is a PDF; png has no dot, and a.png/ ends in a
  // separator and so has an empty file name.
  const Case cases[] = {
      {"a.png", plot_module::PictureFormat::Png}, {"b/c.PNG", plot_module::PictureFormat::Png},
      {"a.svg", plot_module::PictureFormat::Svg}, {"a.Svg", plot_module::PictureFormat::Svg},
      {"a.pdf", plot_module::PictureFormat::Pdf}, {"x.png.pdf", plot_module::PictureFormat::Pdf},
      {"a.gif", std::nullopt},                    {"png", std::nullopt},
      {"a.png/", std::nullopt},                   {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pictureFormatOf(c.path), c.format) << c.path;
}

}  // namespace
}  // namespace crtbeam::graphics

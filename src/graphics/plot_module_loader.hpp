// Finds and opens the plot module (the PLplot drawings) when a picture is first wanted, and
// writes a picture through it: into a temporary file beside the destination, renamed into
// place only when the picture is complete, or into memory. The module lies in ../lib/crtbeam from the folder
// of the executable, in the build tree as in an installed tree.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/plot_module_interface.hpp"

namespace crtbeam::graphics {

inline constexpr std::string_view kPlotModuleFolder = "../lib/crtbeam";
inline constexpr std::string_view kPlotModuleFile = "crtbeam_plots.so";

// The default picture size in pixels (PNG); the vector formats keep its proportions.
inline constexpr int kDefaultPictureWidth = 1600;
inline constexpr int kDefaultPictureHeight = 1000;

// <folder of the executable>/../lib/crtbeam.
std::filesystem::path defaultPlotModuleFolder();

// The format named by the path's extension (.png, .svg, .pdf in either case), PNG for "-"
// (standard output); nullopt else.
std::optional<plot_module::PictureFormat> pictureFormatOf(const std::string& path);

// The message for a path without one of those extensions.
std::string pictureFormatMessage(const std::string& path);

// The module's functions, opened once per process; nullptr with a reason in error.
const plot_module::Functions* loadPlotModule(const std::filesystem::path& folder,
                                             std::string& error);

// Draws one picture into path: draw is handed the module and a target naming a temporary
// file; true when it was drawn and renamed into place, false with a reason otherwise (nothing
// is left at path then).
using PictureDrawing = std::function<bool(const plot_module::Functions&,
                                          const plot_module::PictureTarget&, char* error,
                                          std::size_t errorSize)>;
bool writePicture(const std::string& path, int width, int height, const PictureDrawing& draw,
                  const std::filesystem::path& moduleFolder, std::string& error);

// Draws one picture into memory (an anonymous file that lives in memory only): its bytes, in
// the format given, in bytes; false with a reason otherwise.
bool drawPicture(plot_module::PictureFormat format, int width, int height,
                 const PictureDrawing& draw, const std::filesystem::path& moduleFolder,
                 std::string& bytes, std::string& error);

}  // namespace crtbeam::graphics

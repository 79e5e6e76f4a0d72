// Entering and leaving the graphics screen of the plot: the highest-resolution graphics mode
// with the label font "modern" selected, and back to the start-up mode afterwards. A font
// failure is a result; the caller ends the program with its message.
#pragma once

#include <string_view>

#include "graphics/font_files.hpp"
#include "graphics/graphics_screen.hpp"

namespace crtbeam::graphics {

// The label font: typeface "modern" in a cell 8 pixels high and 7 wide, a vector font.
inline constexpr std::string_view kLabelFontOptions = "t'modern' h8w7 v";

inline constexpr std::string_view kNoFontFilesMessage = "Error:  cannot find font files";
inline constexpr std::string_view kCannotSetFontMessage = "Error:  cannot set font";

enum class GraphicsStart { Ok, NoFontFiles, CannotSetFont };

// The message of a failed start, without a line end; empty for Ok.
std::string_view graphicsStartMessage(GraphicsStart start);

// Graphics mode, a cleared screen, the fonts of the first pattern or else of the second, and
// the label font selected. On a failure the screen stays in graphics mode, as it stood.
GraphicsStart beginGraphics(graphics::GraphicsScreen& screen, const graphics::FontSearch& fonts);

// A cleared screen, the fonts unregistered and the start-up mode again.
void endGraphics(graphics::GraphicsScreen& screen);

}  // namespace crtbeam::graphics

/*
 * Brings a GraphicsScreen into the state the plot needs and back again. The mode is set first,
 * then fonts are registered, and only then can one be selected.
 */
#include "graphics/graphics_mode.hpp"

namespace crtbeam::graphics {

std::string_view graphicsStartMessage(GraphicsStart start) {
  switch (start) {
    case GraphicsStart::NoFontFiles:
      return kNoFontFilesMessage;
    case GraphicsStart::CannotSetFont:
      return kCannotSetFontMessage;
    case GraphicsStart::Ok:
      break;
  }
  return {};
}

GraphicsStart beginGraphics(graphics::GraphicsScreen& screen, const graphics::FontSearch& fonts) {
  screen.setVideoMode(graphics::VideoMode::MaximumResolution);
  screen.clearScreen();
  // Any negative result leads to the second pattern, so files that match but cannot be read as
  // fonts count like no files.
  if (screen.registerFonts(fonts.firstPattern()) < 0 &&
      screen.registerFonts(fonts.secondPattern()) < 0) {
    return GraphicsStart::NoFontFiles;
  }
  if (screen.setFont(kLabelFontOptions) != 0) return GraphicsStart::CannotSetFont;
  return GraphicsStart::Ok;
}

void endGraphics(graphics::GraphicsScreen& screen) {
  screen.clearScreen();
  screen.unregisterFonts();
  screen.setVideoMode(graphics::VideoMode::StartUp);
}

}  // namespace crtbeam::graphics

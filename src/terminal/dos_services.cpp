/*
 * Passes the bytes to the teletype one by one and presents the screen once, after the last; ending
 * goes to the platform layer.
 */
#include "terminal/dos_services.hpp"

#include "platform/process_end.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::terminal::dos {

void writeString(TextScreen& screen, std::string_view text) {
  if (text.empty()) return;
  for (const char c : text) screen.teletype(static_cast<unsigned char>(c));
  screen.present();
}

void terminate(int returnCode) { platform::endProgram(returnCode); }

}  // namespace crtbeam::terminal::dos

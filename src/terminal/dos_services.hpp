// The two DOS services the form editor calls: string output to the screen and the end of the
// program with a return code.
#pragma once

#include <string_view>

namespace crtbeam::terminal {

class TextScreen;

namespace dos {

// String output: the bytes go through the teletype of the screen; an empty text prints nothing.
void writeString(TextScreen& screen, std::string_view text);

// Terminate with a return code: the terminal is restored and every open file closed.
[[noreturn]] void terminate(int returnCode);

}  // namespace dos
}  // namespace crtbeam::terminal

// Text from outside (typed values, paths) made safe to echo on a terminal: control characters
// (C0, DEL, C1) and bytes that are no UTF-8 are written as escapes (\n, \t, \x1b, ...), every
// other character as it stands.
#pragma once

#include <string>
#include <string_view>

namespace crtbeam::platform {

std::string escapeControlCharacters(std::string_view text);

}  // namespace crtbeam::platform

// The text of a float as the shortest decimal that reads back as the same float ("0.15",
// "1e-05", "inf"), for messages, records and command lines alike.
#pragma once

#include <string>

namespace crtbeam::platform {

std::string shortestText(float value);
void appendShortestText(std::string& out, float value);

}  // namespace crtbeam::platform

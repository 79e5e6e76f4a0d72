// The text of a number as the shortest decimal that reads back as the same number ("0.15",
// "1e-05", "inf"): a float as a float, a double as a double. For messages, records and command
// lines alike.
#pragma once

#include <string>

namespace crtbeam::platform {

std::string shortestText(float value);
void appendShortestText(std::string& out, float value);
std::string shortestText(double value);
void appendShortestText(std::string& out, double value);

}  // namespace crtbeam::platform

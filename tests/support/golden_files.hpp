// The golden files of the worked runs: the classic model's results files and listings, as the
// program writes them to the byte.
#pragma once

#include <string>

namespace crtbeam::testing {

inline std::string goldenFolder() {
  return std::string(CRTBEAM_SOURCE_DIR) + "/tests/commands/golden/";
}

}  // namespace crtbeam::testing

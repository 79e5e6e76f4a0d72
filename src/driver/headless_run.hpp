// The headless calculation behind `crtbeam run`: the inputs by name, the lens position handed
// in, the listing on standard output, the results file, and on request a JSON summary.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/calculation_state.hpp"

namespace crtbeam::driver {

struct HeadlessOptions {
  std::string lens;                                            // the lens position as typed
  std::vector<std::string> settings;                           // NAME=VALUE
  std::string resultsPath = "noname.res";
  std::optional<std::string> jsonPath;
  std::optional<std::string> plotPath;
  bool verbose = false;
  bool listing = true;  // the first-pass listing on standard output (optimize turns it off)
};

// Exit statuses of a headless run (the fatal errors end the program with their own).
inline constexpr int kStatusDone = 0;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusLensRejected = 3;
inline constexpr int kStatusOutputFailed = 4;

// Reads a decimal number as the nearest float; nullopt for anything else (also out of range).
std::optional<float> parseDecimal(const std::string& text);

// Applies NAME=VALUE settings to the inputs; an error message for an unknown name, a malformed
// number or a repeated name.
std::optional<std::string> applySettings(physics::InputParameters& inputs,
                                         const std::vector<std::string>& settings);

// The message for an RkRa that is no key of the Langmuir table, listing the keys.
std::string unknownRkRaMessage(float RkRa);

int runHeadless(const HeadlessOptions& options);

}  // namespace crtbeam::driver

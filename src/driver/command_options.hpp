// The options that the headless commands share, declared once: each with its name, short form,
// value name and help text, so that an option means the same in `run`, `sweep` and
// `optimize`. A command adds the ones it has with addOption or addFlag
// (driver/command_line_parser.hpp), and may say after the shared help what the option does in
// it. The plain reading of `run`'s command line takes its names from here too.
#pragma once

#include <string_view>

namespace crtbeam::driver {

struct OptionSpec {
  std::string_view name;       // "--set"
  std::string_view shortName;  // "-j"; empty when it has none
  std::string_view valueName;  // "NAME=VALUE"; empty for a flag
  std::string_view help;
};

namespace options {

inline constexpr OptionSpec kModel{"--model", "", "NAME",
                                   "The model of the column: classic (the default) or physical"};
inline constexpr OptionSpec kSet{"--set", "", "NAME=VALUE",
                                 "An input of the model, NAME=VALUE (repeatable); the others keep "
                                 "their start values"};
inline constexpr OptionSpec kLens{"--lens", "", "Z", "Position of the magnetic lens in metres"};
inline constexpr OptionSpec kJson{"--json", "", "FILE", "Write JSON to FILE"};
inline constexpr OptionSpec kJobs{"--jobs", "-j", "N",
                                  "Threads to compute on, 1 to 1024 (default: one per processor "
                                  "this process may use)"};
inline constexpr OptionSpec kVerbose{"--verbose", "-v", "", "Say on stderr what was done"};
inline constexpr OptionSpec kQuiet{"--quiet", "-q", "", "No progress line on stderr"};

}  // namespace options

// The most threads a command takes.
inline constexpr int kMaxJobs = 1024;

}  // namespace crtbeam::driver

// The headless calculation behind `crtbeam run`: the inputs by name, the lens position handed
// in, the listing on standard output, the results file, and on request a JSON summary.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/classic/calculation_state.hpp"
#include "engine/classic/outcome.hpp"
#include "service/exit_status.hpp"
#include "service/input_settings.hpp"

namespace crtbeam::files {
class ResultsFile;
}
namespace crtbeam::terminal {
class StreamConsole;
}

namespace crtbeam::service {

// The results file of a run that names none.
inline constexpr std::string_view kDefaultResultsPath = "noname.res";

struct HeadlessOptions {
  std::optional<std::string> model;                            // none: the design's, or classic
  std::optional<std::string> designPath;                       // --design: a design file or summary
  std::optional<std::string> lens;                             // as typed; none: the default
  std::vector<std::string> settings;                           // NAME=VALUE
  std::optional<std::string> resultsPath;                      // kDefaultResultsPath when none
  std::optional<std::string> jsonPath;
  std::optional<std::string> plotPath;
  std::optional<std::string> trajectoryPath;  // CSV of every stored row of both passes
  bool trajectoryJson = false;                // the same rows in the JSON summary
  std::optional<std::string> columnPath;      // the column picture (PNG, SVG or PDF)
  std::optional<std::string> pictureSize;     // of the column picture, WxH; none: 1600x1000
  std::optional<std::string> saveDesignPath;  // --save-design: the design file of the run
  bool quiet = false;    // only the listing on standard output
  bool verbose = false;
  bool listing = true;  // the first-pass listing on standard output (optimize turns it off)
  // The check of the outputs' names, by the kinds the command's table gives them: the message
  // of the first thing wrong, the paths that name standard output set to "-" and
  // onStandardOutput set when one does. None for a caller that checked them itself.
  std::function<std::optional<std::string>(HeadlessOptions& options, bool& onStandardOutput)>
      checkOutputs;
};

// The design file of --design laid under the command line (designPath then cleared), and
// options that exclude each other refused: the status to end with after saying why.
std::optional<int> readRunDesign(HeadlessOptions& options);

// The run of the model options.model names (the classic model's own steps with its results
// file, listing and plot; any other model through the door).
int runHeadless(const HeadlessOptions& options);

// The calculation with its listing on the console and its results file, up to the first step
// that fails; with verbose, what each pass did on stderr. afterFirstPass, when given, receives
// the state as the first pass left it (before the second pass replaces the rows behind the
// lens).
classic::Outcome runCalculation(classic::CalculationState& state, float lensPosition,
                                terminal::StreamConsole& listing, files::ResultsFile& file,
                                std::optional<classic::CalculationState>* afterFirstPass,
                                bool verbose);

}  // namespace crtbeam::service

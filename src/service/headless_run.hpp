// The headless run behind `crtbeam run`: the inputs by name, the lens position handed in, the
// figures with their units on standard output and the design warnings on stderr, and on request
// the model's listing (--listing) and results file (--results), its JSON summary, trajectory,
// plot, column picture and design file, all through the door.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/exit_status.hpp"
#include "service/input_settings.hpp"

namespace crtbeam::service {

struct HeadlessOptions {
  std::optional<std::string> model;                            // none: the design's, or classic
  std::optional<std::string> designPath;                       // --design: a design file or summary
  std::optional<std::string> lens;                             // as typed; none: the default
  std::vector<std::string> settings;                           // NAME=VALUE
  std::optional<std::string> resultsPath;                      // none: no results file
  std::optional<std::string> jsonPath;
  std::optional<std::string> plotPath;
  std::optional<std::string> trajectoryPath;  // CSV of every stored row of both passes
  bool trajectoryJson = false;                // the same rows in the JSON summary
  std::optional<std::string> columnPath;      // the column picture (PNG, SVG or PDF)
  std::optional<std::string> pictureSize;     // of the column picture, WxH; none: 1600x1000
  std::optional<std::string> saveDesignPath;  // --save-design: the design file of the run
  bool quiet = false;    // nothing but errors: no figures, no warnings
  bool verbose = false;  // the listing too, what each pass did and what was written
  bool listing = false;  // the model's listing before the figures (the classic model's screen)
  bool si = false;       // the figures in SI units, as scripts read them
  // The check of the outputs' names, by the kinds the command's table gives them: the message
  // of the first thing wrong, the paths that name standard output set to "-" and
  // onStandardOutput set when one does. None for a caller that checked them itself.
  std::function<std::optional<std::string>(HeadlessOptions& options, bool& onStandardOutput)>
      checkOutputs;
};

// The design file of --design laid under the command line (designPath then cleared), and
// options that exclude each other refused: the status to end with after saying why.
std::optional<int> readRunDesign(HeadlessOptions& options);

// The run of the model options.model names: of a model that writes a listing as it computes
// (the classic model), its listing, results file and plot as it writes them; of any other, its
// figures and outputs after its evaluation (model_run.hpp).
int runHeadless(const HeadlessOptions& options);

}  // namespace crtbeam::service

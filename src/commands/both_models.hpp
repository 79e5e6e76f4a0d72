// `crtbeam run --model both`: one design computed by the classic and the physical model, their
// figures side by side on standard output, the quantities that mean the same thing in both on
// one line (NI, the spot, the screen, the throw, the beam at the lens, the gun's radii), then
// each model's other figures. --set takes the inputs of either model; --json writes both
// summaries.
#pragma once

#include "service/headless_run.hpp"

namespace crtbeam::commands {

inline constexpr std::string_view kBothModels = "both";

int runBothModels(const service::HeadlessOptions& options);

}  // namespace crtbeam::commands

// `crtbeam run --model both`: one design computed by the classic and the physical model, their
// figures side by side on standard output, the quantities both give on one line each (NI, the
// spot, the screen, the throw, the beam at the lens, the gun's radii), then each model's other
// figures, then what each model means by each quantity they share (service/model_pairs.hpp).
// --set and a design file of either model give each model the inputs it has; --json writes
// both summaries.
#pragma once

#include "service/design_file.hpp"
#include "service/headless_run.hpp"

namespace crtbeam::commands {

inline constexpr std::string_view kBothModels = service::kBothModelsName;

int runBothModels(const service::HeadlessOptions& options);

}  // namespace crtbeam::commands

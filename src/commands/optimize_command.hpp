// `crtbeam optimize`: the best design within bounds for an objective, targets and
// requirements, printed as the `crtbeam run` command that reproduces it.
#pragma once

namespace crtbeam::commands {

// argv[0] is "optimize".
int optimizeCommand(int argc, char** argv);

}  // namespace crtbeam::commands

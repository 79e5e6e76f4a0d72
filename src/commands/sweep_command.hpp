// `crtbeam sweep`: a grid of one or two varied quantities computed on a pool of threads, its
// records written as CSV or JSON and drawn as a plot.
#pragma once

namespace crtbeam::commands {

// argv[0] is the subcommand's name ("sweep"). Returns the exit status.
int sweepCommand(int argc, char** argv);

}  // namespace crtbeam::commands

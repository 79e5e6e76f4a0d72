// `crtbeam run`: the command line of the headless calculation, read into HeadlessOptions.
#pragma once

namespace crtbeam::driver {

// argv[0] is the subcommand's name ("run"). Returns the exit status.
int runCommand(int argc, char** argv);

}  // namespace crtbeam::driver

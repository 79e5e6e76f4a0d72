// The program's command line: with no arguments the interactive program in the terminal; a
// command's name runs its entry from the commands' table (command_options.hpp); --version and
// --help answer; anything else is a usage error that names the nearest command.
#pragma once

namespace crtbeam::commands {

int runProgram(int argc, char** argv);

}  // namespace crtbeam::commands

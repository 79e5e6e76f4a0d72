// `crtbeam merge`: the parts of a sharded sweep (`crtbeam sweep --shard K/N`) joined into the
// CSV and JSON that the whole sweep writes, byte for byte, streamed in grid order; a part that
// is missing, given twice, of another sweep or cut short is named and nothing is written.
#pragma once

namespace crtbeam::commands {

// argv[0] is the subcommand's name ("merge"). Returns the exit status.
int mergeCommand(int argc, char** argv);

}  // namespace crtbeam::commands

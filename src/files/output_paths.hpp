// Outputs that would land in one file: two options naming the same file (also through a
// link or another spelling of the path), or an option naming the file that standard output
// or standard error already writes. A usage error for every command with several outputs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace crtbeam::files {

struct NamedOutput {
  std::string_view option;  // "--results", "--json", ...
  std::string_view path;
};

// Whether standard output and standard error count as outputs: they do for a command that
// writes its listing or notices there (they may share one file with each other).
enum class StandardStreams { Compared, Ignored };

// The message for the first two outputs that name one file ("--results x.res and --json
// ./x.res name one file; ..."), nullopt when each has its own. Existing files are compared by
// device and inode, missing ones by their resolved paths. A character device (/dev/null, a
// terminal) may take several outputs. Standard output and standard error are compared when
// they are a file or a pipe.
std::optional<std::string> sharedOutputMessage(std::span<const NamedOutput> outputs,
                                               StandardStreams streams);

}  // namespace crtbeam::files

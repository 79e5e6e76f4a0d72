// The parts of a sharded sweep joined into the CSV and JSON that the whole sweep writes, byte
// for byte, streamed in grid order (`crtbeam merge`): a part that is missing, given twice, of
// another sweep or cut short is named and nothing is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace crtbeam::sweep {

// The parts (paths of CSV and JSON parts, in any order) merged into csvPath and jsonPath
// (checked names; "-" for standard output), with a progress line unless quiet: the exit status,
// after saying on stderr why for any other than 0.
int mergeParts(const std::vector<std::string>& partPaths, const std::optional<std::string>& csvPath,
               const std::optional<std::string>& jsonPath, bool quiet);

}  // namespace crtbeam::sweep

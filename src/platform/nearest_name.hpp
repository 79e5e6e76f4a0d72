// "Did you mean": the name among the known ones nearest to a mistyped one, by the edits that
// turn one into the other (a letter left out, added, changed or two swapped, case ignored).
#pragma once

#include <span>
#include <string_view>

namespace crtbeam::platform {

// The edits that turn a into b, letters compared without case: insertions, deletions,
// substitutions and swaps of two neighbours, each one edit.
std::size_t editDistance(std::string_view a, std::string_view b);

// The candidate nearest to typed when it is near enough to be what was meant: at most one
// edit for a name of up to four letters, two up to eight, three beyond (ties: the first in
// candidates); also a candidate that typed is the start of. Empty when none is.
std::string_view nearestName(std::string_view typed, std::span<const std::string_view> candidates);

}  // namespace crtbeam::platform

// The exit statuses of the programs, one table for every command (README lists them).
#pragma once

namespace crtbeam::service {

inline constexpr int kStatusDone = 0;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusLensRejected = 3;
inline constexpr int kStatusOutputFailed = 4;
// No design within the bounds meets every target and requirement.
inline constexpr int kStatusNoFeasibleDesign = 5;
// A stage of the search failed (NLopt refused its arguments, say): the answer is the best design
// computed, which may not be the best within the bounds.
inline constexpr int kStatusSearchFailed = 6;
// A headless program ended by SIGINT, SIGTERM or SIGHUP ends with 128 + the signal's number
// (130, 143, 129), as shells report it; the interactive program keeps 1 for Ctrl-Break.
inline constexpr int kStatusSignalBase = 128;

}  // namespace crtbeam::service

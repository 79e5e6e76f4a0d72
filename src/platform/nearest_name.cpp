/*
 * Finds the known name closest to a mistyped one by filling a table of edit distances for each
 * candidate. The allowance grows with the longer of the two names, and a candidate beyond it is
 * passed over. Among the rest the smallest distance wins.
 */
#include "platform/nearest_name.hpp"

#include <algorithm>
#include <vector>

namespace crtbeam::platform {

namespace {

// Only ASCII letters are folded, independent of the locale; other bytes compare as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  // the optimal string alignment distance, three rows of the table at a time
  const std::size_t n = b.size();
  std::vector<std::size_t> before(n + 1), previous(n + 1), current(n + 1);
  // Row 0: reaching the first k letters of b from nothing takes k insertions. With an empty a this
  // row is the answer.
  for (std::size_t k = 0; k <= n; ++k) previous[k] = k;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t k = 1; k <= n; ++k) {
      const bool same = lower(a[i - 1]) == lower(b[k - 1]);
      current[k] = std::min({previous[k] + 1, current[k - 1] + 1, previous[k - 1] + (same ? 0 : 1)});
      // Two neighbours swapped: "tset" against "test" costs 1 here instead of 2 substitutions. It
      // reaches two rows back, hence i > 1.
      if (i > 1 && k > 1 && lower(a[i - 1]) == lower(b[k - 2]) &&
          lower(a[i - 2]) == lower(b[k - 1])) {
        current[k] = std::min(current[k], before[k - 2] + 1);
      }
    }
    // The rows move up by one, and the oldest becomes the buffer that the next round overwrites.
    // The finished row is therefore in previous.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[n];
}

std::string_view nearestName(std::string_view typed,
                             std::span<const std::string_view> candidates) {
  if (typed.empty()) return {};
  std::string_view best;
  std::size_t bestDistance = 0;
  for (const std::string_view candidate : candidates) {
    const std::size_t longer = std::max(typed.size(), candidate.size());
    const std::size_t allowed = longer <= 4 ? 1 : longer <= 8 ? 2 : 3;
    std::size_t distance = editDistance(typed, candidate);
    // a name typed only in part ("--col" for "--column") is near too
    const bool start = typed.size() >= 3 && candidate.size() > typed.size() &&
                       editDistance(typed, candidate.substr(0, typed.size())) == 0;
    // "--col" is 3 edits from "--column" where 2 are allowed, so it is lowered to 2; a candidate
    // at distance 1 still beats it.
    if (start) distance = std::min(distance, allowed);
    if (distance > allowed) continue;
    if (best.empty() || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace crtbeam::platform

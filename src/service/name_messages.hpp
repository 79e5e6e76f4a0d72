// The "did you mean" of a mistyped name (of an option, an input, a figure, a command) and the
// message that names the known ones, in the words every front end uses.
#pragma once

#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crtbeam::service {

// " (did you mean NAME?)" for the candidate nearest to typed, empty when none is near.
std::string didYouMean(std::string_view typed, std::span<const std::string_view> candidates);
std::string didYouMean(std::string_view typed, const std::vector<std::string>& candidates);

// "unknown input parameter 'Uaa' (did you mean Ua? the parameters are j, R0, ...)": what is
// the kind of name, names those that are known, in the words of "the NAMES are ...".
std::string unknownNameMessage(std::string_view what, std::string_view typed,
                               const std::vector<std::string>& names, std::string_view namesWord);

// "a, b and c" (with last " or ": "a, b or c").
template <class Names>
std::string listedNames(const Names& names, std::string_view last = " and ") {
  std::string text;
  std::size_t k = 0;
  for (const auto& name : names) {
    if (k > 0) text += k + 1 == std::size(names) ? std::string(last) : std::string(", ");
    text += name;
    ++k;
  }
  return text;
}

// "twice", "3 times".
std::string timesText(std::size_t count);

}  // namespace crtbeam::service

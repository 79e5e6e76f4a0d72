/*
 * Builds the texts about mistyped names and repeat counts. Both suggestion forms and the
 * unknown-name message take their candidate from platform::nearestName, where an empty result
 * stands for no suggestion.
 */
#include "service/name_messages.hpp"

#include "platform/nearest_name.hpp"
#include "service/input_settings.hpp"

namespace crtbeam::service {

std::string timesText(std::size_t count) {
  if (count == 2) return "twice";
  return std::to_string(count) + " times";
}

std::string didYouMean(std::string_view typed, std::span<const std::string_view> candidates) {
  const std::string_view nearest = platform::nearestName(typed, candidates);
  if (nearest.empty()) return {};
  return " (did you mean " + std::string(nearest) + "?)";
}

std::string didYouMean(std::string_view typed, const std::vector<std::string>& candidates) {
  // The views point into the caller's strings, so no text is copied and they hold for the call.
  const std::vector<std::string_view> views(candidates.begin(), candidates.end());
  return didYouMean(typed, views);
}

std::string unknownNameMessage(std::string_view what, std::string_view typed,
                               const std::vector<std::string>& names, std::string_view namesWord) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  const std::string_view nearest = platform::nearestName(typed, views);
  std::string list;
  // The separator goes before a name once the list has text: j, R0 and Ua give "j, R0, Ua".
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return "unknown " + std::string(what) + " " + quoteTyped(typed) + " (" +
         (nearest.empty() ? "" : "did you mean " + std::string(nearest) + "? ") + "the " +
         std::string(namesWord) + " are " + list + ")";
}

}  // namespace crtbeam::service

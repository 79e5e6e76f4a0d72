// The JSON value of the programs' summaries: nlohmann-json with float as its number type, so
// that each float is written as the shortest text that reads back as the same float (and a
// value that is no finite number as null). Objects keep their members in name order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace crtbeam::reports {

using JsonValue = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                       std::uint64_t, float>;

}  // namespace crtbeam::reports

// The JSON value of the programs' summaries: nlohmann-json with float as its number type, so
// that each float is written as the shortest text that reads back as the same float (and a
// value that is no finite number as null). Objects keep their members in name order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/classic/outcome.hpp"

namespace crtbeam::reports {

using JsonValue = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                       std::uint64_t, float>;

// A design warning as every summary and record writes it: its kind, pass, Z and value.
inline JsonValue warningJson(const classic::Warning& warning) {
  JsonValue json = {{"kind", classic::warningName(warning.kind)},
                    {"pass", warning.pass},
                    {"Z", warning.Z},
                    {"value", warning.value}};
  return json;
}

}  // namespace crtbeam::reports

// The JSON value of the programs' summaries and records: the door's, with its text in
// engine/json.hpp (each float of the classic model written as the shortest text that reads
// back as the same float, a value that is no finite number as null). Objects keep their
// members in name order.
#pragma once

#include "engine/json.hpp"

namespace crtbeam::reports {

using JsonValue = engine::Json;
using engine::jsonText;
using engine::warningJson;

}  // namespace crtbeam::reports

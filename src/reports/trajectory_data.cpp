#include "reports/trajectory_data.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/float_text.hpp"

namespace crtbeam::reports {

namespace {

// JSON with float numbers, so that each is written as its shortest exact text; members keep
// the order in which they are set.
using FloatJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                       std::int64_t, std::uint64_t, float>;

}  // namespace

std::string trajectoryCsv(std::span<const TrajectoryRow> rows) {
  std::string out(kTrajectoryCsvHeader);
  out.reserve(out.size() + rows.size() * 80);
  for (const TrajectoryRow& row : rows) {
    out += std::to_string(row.pass);
    out += ',';
    out += std::to_string(row.row);
    for (float value : {row.Z, row.R, row.dRdZ, row.U, row.D2U}) {
      out += ',';
      platform::appendShortestText(out, value);
    }
    out += ',';
    if (row.halvings >= 0) out += std::to_string(row.halvings);
    out += row.listed ? ",true\n" : ",false\n";
  }
  return out;
}

std::string trajectoryJsonArray(std::span<const TrajectoryRow> rows, int indent) {
  const std::string margin(static_cast<std::size_t>(indent), ' ');
  std::string out = "[";
  bool first = true;
  for (const TrajectoryRow& row : rows) {
    FloatJson object = FloatJson::object();
    object["pass"] = row.pass;
    object["row"] = row.row;
    const std::pair<const char*, float> numbers[] = {
        {"Z", row.Z}, {"R", row.R}, {"dRdZ", row.dRdZ}, {"U", row.U}, {"D2U", row.D2U}};
    for (const auto& [name, value] : numbers) {
      // A value beyond the range of JSON numbers (infinite or not a number) is null.
      object[name] = std::isfinite(value) ? FloatJson(value) : FloatJson(nullptr);
    }
    object["halvings"] = row.halvings >= 0 ? FloatJson(row.halvings) : FloatJson(nullptr);
    object["listed"] = row.listed;
    out += first ? "\n" : ",\n";
    first = false;
    out += margin + "  " + object.dump();
  }
  out += first ? "]" : "\n" + margin + "]";
  return out;
}

}  // namespace crtbeam::reports

// merge's part reader: the first line of a JSON part or of the file beside a CSV part (the CSV's
// records after it, as one byte string), the grid it names made again
// when it is small, and the varied values of the records that follow against its points. A
// part is read or refused, never undefined behaviour or a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "engine/models.hpp"
#include "sweep/sweep_shards.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crtbeam;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view first = text.substr(0, text.find('\n'));
  text.remove_prefix(std::min(text.size(), first.size() + 1));
  for (const bool json : {false, true}) {
    const auto header =
        json ? sweep::PartHeader::fromJsonLine(first) : sweep::PartHeader::fromCsvSidecar(first);
    if (!header || !header->grid) continue;
    const auto model = engine::findModel(header->grid->model);
    if (!std::holds_alternative<const engine::Model*>(model)) continue;
    // a small grid only: the reader's work, not the grid's, is what is tried here
    const auto made = sweep::makeSweepGrid(header->grid->texts.vary, header->grid->texts.settings,
                                           header->grid->texts.lens,
                                           *std::get<const engine::Model*>(model), 4096);
    const auto* grid = std::get_if<sweep::SweepGrid>(&made);
    if (!grid) continue;
    std::string_view records = text;
    for (std::size_t point = 0; point < grid->pointCount() && !records.empty(); ++point) {
      const std::string_view record = records.substr(0, records.find('\n'));
      records.remove_prefix(std::min(records.size(), record.size() + 1));
      (void)sweep::recordPointMismatch(record, json, *grid, point);
    }
  }
  return 0;
}

#include "driver/column_outputs.hpp"

#include <charconv>

namespace crtbeam::driver {

namespace {

constexpr std::int32_t kSecondPassDivisor = 20;

// The rows first, first + step, ... of a listing segment, as the listing counts them.
template <class Mark>
void markSegment(std::int32_t first, std::int32_t last, std::int32_t step, Mark&& mark) {
  if (step < 1) step = 1;
  const std::int32_t count = (last - first + step) / step;
  std::int32_t row = first;
  for (std::int32_t k = 0; k < count; ++k, row += step) {
    if (row >= 1) mark(row);
  }
}

reports::TrajectoryRow rowOf(const integration::TrajectoryTable& table, std::int32_t pass,
                             std::int32_t row) {
  reports::TrajectoryRow out;
  out.pass = pass;
  out.row = row;
  out.Z = table.Z[static_cast<std::size_t>(row)];
  out.R = table.R[static_cast<std::size_t>(row)];
  out.dRdZ = table.dRdZ[static_cast<std::size_t>(row)];
  out.U = table.U[static_cast<std::size_t>(row)];
  out.D2U = table.D2U[static_cast<std::size_t>(row)];
  return out;
}

}  // namespace

std::vector<reports::TrajectoryRow> trajectoryRows(const CalculationState& afterFirstPass,
                                                   const CalculationState& state,
                                                   const TrajectoryProgress& progress) {
  const integration::TrajectoryTable& firstTable = afterFirstPass.table;
  const std::int32_t firstCount = firstTable.rowCount;
  const std::int32_t lensRow = state.results.lensRow;
  std::vector<bool> firstListed(static_cast<std::size_t>(firstCount) + 1, false);
  if (progress.firstPassListed) {
    const PipelineWork& work = afterFirstPass.work;
    for (std::size_t k = 0; k < work.tableSteps.size(); ++k) {
      markSegment(work.tableBounds[k], work.tableBounds[k + 1], work.tableSteps[k],
                  [&](std::int32_t row) {
                    if (row <= firstCount) firstListed[static_cast<std::size_t>(row)] = true;
                  });
    }
  }
  const std::int32_t lastRow = progress.secondPassRun ? state.table.rowCount : lensRow;
  std::vector<bool> secondListed(static_cast<std::size_t>(std::max(lastRow, 0)) + 1, false);
  if (progress.secondPassListed && lensRow >= 1) {
    // The second listing starts at the lens row itself, a row of the first pass.
    markSegment(lensRow, lastRow, (lastRow - lensRow) / kSecondPassDivisor,
                [&](std::int32_t row) {
                  if (row <= lastRow) secondListed[static_cast<std::size_t>(row)] = true;
                });
    if (lensRow <= firstCount) firstListed[static_cast<std::size_t>(lensRow)] = true;
  }

  std::vector<reports::TrajectoryRow> rows;
  rows.reserve(static_cast<std::size_t>(firstCount + std::max(lastRow - lensRow, 0)));
  for (std::int32_t row = 1; row <= firstCount; ++row) {
    reports::TrajectoryRow out = rowOf(firstTable, 1, row);
    out.halvings = -1;
    out.listed = firstListed[static_cast<std::size_t>(row)];
    rows.push_back(out);
  }
  if (progress.secondPassRun) {
    for (std::int32_t row = lensRow + 1; row <= lastRow; ++row) {
      reports::TrajectoryRow out = rowOf(state.table, 2, row);
      out.listed = secondListed[static_cast<std::size_t>(row)];
      rows.push_back(out);
    }
  }
  return rows;
}

graphics::ColumnPictureData columnPictureData(const CalculationState& state) {
  graphics::ColumnPictureData data;
  data.inputs = state.inputs;
  const std::int32_t lensRow = state.results.lensRow;
  const integration::TrajectoryTable& table = state.table;
  data.lensZ = table.Z[static_cast<std::size_t>(lensRow)];
  data.secondPassStartZ = table.Z[static_cast<std::size_t>(lensRow) + 1];
  data.screenZ = state.results.screenZ;
  data.minRadius = table.minRadius;
  data.NI = state.final.NI;
  data.beta = state.final.beta;
  data.Rk = state.final.Rk;
  for (std::int32_t row = 1; row <= table.rowCount; ++row) {
    data.rows.push_back({table.Z[static_cast<std::size_t>(row)],
                         table.R[static_cast<std::size_t>(row)], row <= lensRow ? 1 : 2});
  }
  return data;
}

std::optional<PictureSize> parsePictureSize(const std::string& text) {
  const auto separator = text.find_first_of("xX");
  if (separator == std::string::npos) return std::nullopt;
  PictureSize size{};
  const char* begin = text.data();
  const char* middle = begin + separator;
  const char* end = begin + text.size();
  const auto first = std::from_chars(begin, middle, size.width);
  const auto second = std::from_chars(middle + 1, end, size.height);
  if (first.ec != std::errc{} || first.ptr != middle || second.ec != std::errc{} ||
      second.ptr != end) {
    return std::nullopt;
  }
  constexpr int kSmallest = 100, kLargest = 10000;
  if (size.width < kSmallest || size.width > kLargest || size.height < kSmallest ||
      size.height > kLargest) {
    return std::nullopt;
  }
  return size;
}

}  // namespace crtbeam::driver

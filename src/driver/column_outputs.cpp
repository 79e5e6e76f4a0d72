/*
 * Turns the state of a beam calculation into trajectory rows, CSV and JSON text, and a picture of
 * the column. The rows come from two states: a snapshot taken after the first pass, and the final
 * state, where the rows behind the lens belong to the second pass. The outcome decides which pass
 * and which listings count. checkColumnOutputs yields the picture size that writeColumnPicture
 * takes, so it has to run before it. Failures are told through say and passed on as false or an
 * empty optional.
 */
#include "driver/column_outputs.hpp"

#include <charconv>

#include "driver/run_messages.hpp"
#include "files/whole_file.hpp"
#include "graphics/plot_module_loader.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::driver {

namespace {

// Rows are numbered from 1 and index the columns directly, so row must lie between 1 and the
// table's rowCount; element 0 is not a row.
reports::TrajectoryRow rowOf(const integration::TrajectoryTable& table, std::int32_t pass,
                             std::int32_t row) {
  const auto i = static_cast<std::size_t>(row);
  reports::TrajectoryRow out;
  out.pass = pass;
  out.row = row;
  out.Z = table.Z[i];
  out.R = table.R[i];
  out.dRdZ = table.dRdZ[i];
  out.U = table.U[i];
  out.D2U = table.D2U[i];
  out.halvings = table.halvings[i];
  return out;
}

// Which listings of the results file were written when the calculation ended at this outcome.
struct Listings {
  bool first = false, second = false, secondPassRun = false;
};

// Relies on the order of the Step enumerators: adding or moving one can change which flags are
// set.
Listings listingsAt(const classic::Outcome& outcome) {
  using classic::Step;
  // A successful outcome counts as Done whatever its step holds.
  const Step step = outcome.ok() ? Step::Done : outcome.step;
  Listings listings;
  listings.first = step >= Step::LensPlacement;
  // An outcome of kind LensRejected does not count as a second pass, even at SecondPass or later;
  // without this test, rows behind the lens would be given out as pass 2.
  listings.secondPassRun =
      step >= Step::SecondPass && outcome.kind != classic::OutcomeKind::LensRejected;
  listings.second = step >= Step::FinalResults;
  return listings;
}

// Without a snapshot the result is an empty vector, so the CSV or JSON is made from no rows
// instead of being left out.
std::vector<reports::TrajectoryRow> rowsOrNone(
    const std::optional<classic::CalculationState>& afterFirstPass,
    const classic::CalculationState& state, const classic::Outcome& outcome) {
  if (!afterFirstPass) return {};
  return trajectoryRows(*afterFirstPass, state, outcome);
}

}  // namespace

// With 120 rows in the snapshot, the lens at row 50 and 130 rows in the final table, the result is
// rows 1 to 120 of pass 1, then rows 51 to 130 of pass 2: 200 in all. Rows 51 to 120 appear twice,
// told apart by pass.
std::vector<reports::TrajectoryRow> trajectoryRows(const classic::CalculationState& afterFirstPass,
                                                   const classic::CalculationState& state,
                                                   const classic::Outcome& outcome) {
  const Listings listings = listingsAt(outcome);
  const integration::TrajectoryTable& firstTable = afterFirstPass.table;
  const std::int32_t firstCount = firstTable.rowCount;
  const std::int32_t lensRow = state.results.lensRow;
  // Without a second pass lastRow equals lensRow, which leaves the range of second-pass rows
  // empty.
  const std::int32_t lastRow = listings.secondPassRun ? state.table.rowCount : lensRow;

  std::vector<bool> firstListed(static_cast<std::size_t>(firstCount) + 2, false);
  std::vector<bool> secondListed(static_cast<std::size_t>(std::max(lastRow, 0)) + 2, false);
  if (listings.first) {
    classic::forEachFirstPassListedRow(afterFirstPass, [&](std::int32_t row) {
      // The vector is sized by the snapshot, so a row number beyond firstCount is dropped, not
      // written past the end.
      if (row <= firstCount) firstListed[static_cast<std::size_t>(row)] = true;
    });
  }
  if (listings.second) {
    // The second listing starts at the lens row itself, a row of the first pass.
    classic::forEachSecondPassListedRow(state, [&](std::int32_t row) {
      // Rows up to the lens are given out once, as pass 1, so the second listing marks them there;
      // a row in both listings is still one row.
      if (row <= lensRow) {
        if (row <= firstCount) firstListed[static_cast<std::size_t>(row)] = true;
      } else if (row <= lastRow) {
        secondListed[static_cast<std::size_t>(row)] = true;
      }
    });
  }

  std::vector<reports::TrajectoryRow> rows;
  rows.reserve(static_cast<std::size_t>(firstCount + std::max(lastRow - lensRow, 0)));
  for (std::int32_t row = 1; row <= firstCount; ++row) {
    reports::TrajectoryRow out = rowOf(firstTable, 1, row);
    out.listed = firstListed[static_cast<std::size_t>(row)];
    rows.push_back(out);
  }
  if (listings.secondPassRun) {
    for (std::int32_t row = lensRow + 1; row <= lastRow; ++row) {
      reports::TrajectoryRow out = rowOf(state.table, 2, row);
      out.listed = secondListed[static_cast<std::size_t>(row)];
      rows.push_back(out);
    }
  }
  return rows;
}

// Expects a second pass to have run, since row lensRow + 1 is read as its start. Only the final
// table is used, so first-pass rows behind the lens are not in the picture.
graphics::ColumnPictureData columnPictureData(const classic::CalculationState& state) {
  graphics::ColumnPictureData data;
  data.inputs = state.inputs;
  const std::int32_t lensRow = state.results.lensRow;
  const integration::TrajectoryTable& table = state.table;
  const auto lens = static_cast<std::size_t>(lensRow);
  data.lensZ = table.Z[lens];
  data.secondPassStartZ = table.Z[lens + 1];
  data.screenZ = state.results.screenZ;
  data.minRadius = table.minRadius;
  data.NI = state.final.NI;
  data.beta = state.final.beta;
  data.Rk = state.final.Rk;
  for (std::int32_t row = 1; row <= table.rowCount; ++row) {
    data.rows.push_back({table.Z[static_cast<std::size_t>(row)],
                         table.R[static_cast<std::size_t>(row)], row <= lensRow ? 1 : 2});
  }
  // Each warning stands where it applies, on the beam's edge at that Z in its pass.
  for (const classic::Warning& warning : state.warnings.items()) {
    float R = 0;
    // Negative means that no row of the warning's pass was seen yet, so the first one is taken at
    // any distance. R stays 0 when there is none.
    float nearest = -1;
    for (std::int32_t row = 1; row <= table.rowCount; ++row) {
      // With the lens at row 50, row 50 fits a warning of pass 1 and row 51 one of pass 2.
      const bool inPass = (row <= lensRow) == (warning.pass == 1);
      const float distance = std::fabs(table.Z[static_cast<std::size_t>(row)] - warning.Z);
      if (inPass && (nearest < 0 || distance < nearest)) {
        nearest = distance;
        R = table.R[static_cast<std::size_t>(row)];
      }
    }
    std::string label;
    switch (warning.kind) {
      case classic::WarningKind::NotConverged: label = "not converged"; break;
      case classic::WarningKind::TableFull: label = "table full, pass stopped"; break;
      case classic::WarningKind::BeamAtElectrode: label = "beam at the cylinder wall"; break;
      case classic::WarningKind::SteepSlope: label = "slope beyond 0.2 rad"; break;
      case classic::WarningKind::NoWaist: label = "no waist found"; break;
    }
    data.warnings.push_back({label, warning.pass, warning.Z, R});
  }
  return data;
}

std::optional<PictureSize> parsePictureSize(const std::string& text) {
  // The sides are parted by x, X or the multiplication sign ×.
  constexpr std::string_view kTimes = "\u00d7";
  std::size_t separator = text.find_first_of("xX");
  std::size_t separatorLength = 1;
  // find gives npos, the largest value, when the sign is absent, so this picks the earlier
  // separator and also works when × is the only one. In UTF-8 the sign takes two bytes, hence the
  // separate length.
  if (const auto times = text.find(kTimes); times < separator) {
    separator = times;
    separatorLength = kTimes.size();
  }
  if (separator == std::string::npos) return std::nullopt;
  PictureSize size{};
  const char* begin = text.data();
  const char* middle = begin + separator;
  const char* end = begin + text.size();
  const auto first = std::from_chars(begin, middle, size.width);
  const auto second = std::from_chars(middle + separatorLength, end, size.height);
  // Each number must fill its side: 800x600px stops at the p, and 800x has no digits on the right,
  // so both are refused. A number too large for int fails through ec.
  if (first.ec != std::errc{} || first.ptr != middle || second.ec != std::errc{} ||
      second.ptr != end) {
    return std::nullopt;
  }
  constexpr int kSmallest = 100, kLargest = 10000;
  // from_chars accepts a minus sign, so a width of -800 gets this far and is refused by the lower
  // limit.
  if (size.width < kSmallest || size.width > kLargest || size.height < kSmallest ||
      size.height > kLargest) {
    return std::nullopt;
  }
  return size;
}

// Stops at the first problem. The size text is read only when a picture is asked for.
std::optional<ColumnOutputsUsage> checkColumnOutputs(const HeadlessOptions& options) {
  ColumnOutputsUsage usage;
  if (options.trajectoryJson && !options.jsonPath) {
    say("--trajectory-json adds the trajectory to the JSON summary: it needs --json FILE");
    return std::nullopt;
  }
  if (options.columnPath) {
    if (!graphics::pictureFormatOf(*options.columnPath)) {
      say(graphics::pictureFormatMessage(*options.columnPath));
      return std::nullopt;
    }
    const auto size = parsePictureSize(options.pictureSize);
    if (!size) {
      say("--size takes WIDTHxHEIGHT in pixels, each from 100 to 10000, not " +
          quoteTyped(options.pictureSize));
      return std::nullopt;
    }
    usage.pictureSize = *size;
  }
  return usage;
}

bool wantsTrajectory(const HeadlessOptions& options) {
  return options.trajectoryPath || options.trajectoryJson;
}

// No path counts as success, so true does not mean that a file was written.
bool writeTrajectory(const HeadlessOptions& options,
                     const std::optional<classic::CalculationState>& afterFirstPass,
                     const classic::CalculationState& state, const classic::Outcome& outcome) {
  if (!options.trajectoryPath) return true;
  const std::string text = reports::trajectoryCsv(rowsOrNone(afterFirstPass, state, outcome));
  if (std::string error; !files::writeWholeFile(*options.trajectoryPath, text, error)) {
    say("the trajectory: " + error);
    return false;
  }
  if (options.verbose) {
    say("trajectory written to " + platform::escapeControlCharacters(*options.trajectoryPath));
  }
  return true;
}

std::string trajectoryJsonArray(const std::optional<classic::CalculationState>& afterFirstPass,
                                const classic::CalculationState& state,
                                const classic::Outcome& outcome) {
  return reports::trajectoryJsonArray(rowsOrNone(afterFirstPass, state, outcome), 2);
}

std::string noColumnPictureMessage(const classic::Outcome& outcome) {
  return "no column picture: " + whyNotCompleted(outcome);
}

bool writeColumnPicture(const classic::CalculationState& state, const std::string& path,
                        const PictureSize& size) {
  std::string error;
  if (!graphics::writeColumnPicture(columnPictureData(state), path, size.width, size.height,
                                    error)) {
    say(error);
    return false;
  }
  return true;
}

}  // namespace crtbeam::driver

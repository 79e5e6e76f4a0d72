#include "service/column_outputs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/classic_model.hpp"
#include "files/whole_file.hpp"
#include "graphics/plot_module_loader.hpp"
#include "platform/escaped_text.hpp"
#include "reports/trajectory_data.hpp"
#include "service/run_messages.hpp"

namespace crtbeam::service {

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
  // A warning of an input stands in the first pass where it applies from (the cathode, or where
  // the immersion lens's field begins).
  for (const classic::Warning& warning : state.warnings.items()) {
    const bool ofInput = warning.kind == classic::WarningKind::InputOutOfRange;
    const int pass = ofInput ? 1 : warning.pass;
    const float Z = ofInput ? std::max(warning.Z, 0.0f) : warning.Z;
    float R = 0;
    float nearest = -1;
    for (std::int32_t row = 1; row <= table.rowCount; ++row) {
      const bool inPass = (row <= lensRow) == (pass == 1);
      const float distance = std::fabs(table.Z[static_cast<std::size_t>(row)] - Z);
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
      case classic::WarningKind::InputOutOfRange:
        label = std::string(formulas::kInputParameters[static_cast<std::size_t>(warning.input)].symbol) +
                " outside the values of a column";
        break;
    }
    data.warnings.push_back({label, pass, Z, R});
  }
  return data;
}

std::optional<PictureSize> parsePictureSize(const std::string& text) {
  // The sides are parted by x, X or the multiplication sign ×.
  constexpr std::string_view kTimes = "\u00d7";
  std::size_t separator = text.find_first_of("xX");
  std::size_t separatorLength = 1;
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

std::optional<ColumnOutputsUsage> checkColumnOutputs(const HeadlessOptions& options) {
  ColumnOutputsUsage usage;
  if (options.trajectoryJson && !options.jsonPath) {
    say("--trajectory-json adds the trajectory to the JSON summary: it needs --json FILE");
    return std::nullopt;
  }
  if (options.columnPath && options.pictureSize) {
    const auto size = parsePictureSize(*options.pictureSize);
    if (!size) {
      say("--size takes WIDTHxHEIGHT in pixels, each from 100 to 10000, not " +
          quoteTyped(*options.pictureSize));
      return std::nullopt;
    }
    usage.pictureSize = *size;
  }
  return usage;
}

bool wantsTrajectory(const HeadlessOptions& options) {
  return options.trajectoryPath || options.trajectoryJson;
}

engine::Trajectory trajectoryOf(const std::optional<classic::CalculationState>& afterFirstPass,
                                const classic::CalculationState& state,
                                const classic::Outcome& outcome) {
  return engine::classicTrajectory(afterFirstPass ? &*afterFirstPass : nullptr, state, outcome);
}

bool writeTrajectory(const HeadlessOptions& options, const engine::Trajectory& trajectory) {
  if (!options.trajectoryPath) return true;
  const std::string text = reports::trajectoryCsv(trajectory);
  if (std::string error; !files::writeWholeFile(*options.trajectoryPath, text, error)) {
    say("the trajectory: " + error);
    return false;
  }
  if (options.verbose) {
    say("trajectory written to " + platform::escapeControlCharacters(*options.trajectoryPath));
  }
  return true;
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

bool hasColumnPicture(const engine::Model& model) { return model.name() == "physical"; }

graphics::PhysicalColumnData physicalColumnData(const engine::Design& design,
                                                const engine::Evaluation& evaluation) {
  const engine::Model& model = design.model();
  graphics::PhysicalColumnData data;
  const auto input = [&](std::string_view name) {
    const auto index = engine::findInput(model, name);
    return index ? design.value(*index) : std::nan("");
  };
  data.R0 = input("R0");
  data.Ua = input("Ua");
  data.Z0 = input("Z0");
  data.Rc = input("Rc");
  data.S = input("S");
  data.U2 = input("U2");
  data.Rm = input("Rm");
  data.Lc = input("Lc");
  data.Tc = input("Tc");
  data.halfWidth = input("halfWidth");
  data.coil = static_cast<int>(input("coil"));
  data.lens = design.lens();
  const auto figure = [&](std::string_view name) {
    const auto index = engine::findFigure(model, name);
    const std::optional<double> value = index ? evaluation.figure(*index) : std::nullopt;
    return value.value_or(std::nan(""));
  };
  data.screenZ = figure("screenZ");
  data.NI = figure("NI");
  data.Rk = figure("Rk");
  data.Ra = figure("Ra");
  data.current = figure("current");
  data.lensRadius = figure("lensRadius");
  data.spot = figure("spot");
  data.spotEnvelope = figure("spotEnvelope");
  data.spotSpherical = figure("spotSpherical");
  data.spotChromatic = figure("spotChromatic");
  data.spotPlaneZ = figure("spotPlaneZ");
  data.spotAtImage = figure("spotAtImage") == 1.0;
  if (evaluation.trajectory) {
    const engine::Trajectory& t = *evaluation.trajectory;
    const auto column = [&](std::string_view name) -> const std::vector<double>* {
      for (std::size_t c = 0; c < t.columns.size(); ++c) {
        if (t.columns[c].name == name) return &t.values[c];
      }
      return nullptr;
    };
    const auto *Z = column("Z"), *R = column("R"), *U = column("U"), *B = column("B");
    if (Z && R && U && B) {
      data.Z = *Z;
      data.R = *R;
      data.U = *U;
      data.B = *B;
    }
  }
  // Each warning on the beam's edge at its Z.
  for (const engine::Warning& warning : evaluation.warnings.items()) {
    double R = 0;
    const auto at = std::lower_bound(data.Z.begin(), data.Z.end(), warning.Z);
    if (at != data.Z.end()) R = std::fabs(data.R[static_cast<std::size_t>(at - data.Z.begin())]);
    data.warnings.push_back({std::string(warning.kind), warning.Z, R});
  }
  return data;
}

bool writeColumnPicture(const engine::Design& design, const engine::Evaluation& evaluation,
                        const std::string& path, const PictureSize& size) {
  std::string error;
  if (!graphics::writePhysicalColumnPicture(physicalColumnData(design, evaluation), path,
                                            size.width, size.height, error)) {
    say(error);
    return false;
  }
  return true;
}

}  // namespace crtbeam::service

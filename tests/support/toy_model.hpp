// A small model of its own behind the door, for the tests of what drives the door: a thin
// magnetic lens imaging the gun's crossover, in double precision, with a choice input, an input
// with keys, a figure that does not always apply, a flag, a warning without passes, a failure of
// its own and a trajectory. What works for it works for any model, not only the classic one.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "engine/json.hpp"
#include "engine/model.hpp"

namespace crtbeam::testing {

class ToyModel final : public engine::Model {
 public:
  // The inputs: U (V), coil (a choice), n (a key of 1, 2, 4).
  static constexpr std::size_t kU = 0, kCoil = 1, kN = 2;
  // The figures: focal length, image distance (none for a virtual image), spot, real image.
  static constexpr std::size_t kFocal = 0, kImage = 1, kSpot = 2, kReal = 3;

  std::string_view name() const override { return "toy"; }
  std::string_view title() const override { return "the toy model"; }
  std::span<const engine::InputSpec> inputs() const override { return inputs_; }
  std::span<const engine::FigureSpec> figures() const override { return figures_; }
  engine::Precision precision() const override { return engine::Precision::Double; }
  double defaultLens() const override { return 0.5; }
  engine::FigureRoles roles() const override { return {"spot", "focal"}; }
  std::span<const engine::TrajectoryColumn> trajectoryColumns() const override { return columns_; }

  // f = n U / 10^4 m (twice that for the bell coil); the image by the thin-lens equation from
  // the lens position as object distance.
  static double focalOf(const engine::Design& design) {
    return design.value(kN) * design.value(kU) / 1e4 * (design.value(kCoil) == 1 ? 2 : 1);
  }

  engine::Evaluation evaluate(const engine::Design& design,
                              const engine::Request& request = {}) const override {
    engine::Evaluation evaluation;
    const double lens = design.lens();
    if (!(lens > 0)) {
      evaluation.outcome.kind = "badLens";
      evaluation.outcome.step = "lens";
      evaluation.outcome.status = 3;
      evaluation.outcome.message = "the lens must stand behind the gun";
      evaluation.outcome.failure = "lens before the gun";
      evaluation.outcome.failures = "lenses before the gun";
      return evaluation;
    }
    const double focal = focalOf(design);
    const bool real = lens > focal;
    evaluation.verdict = real ? engine::Verdict::Design : engine::Verdict::NoFocus;
    evaluation.setFigure(kFocal, focal);
    if (real) evaluation.setFigure(kImage, 1 / (1 / focal - 1 / lens));
    evaluation.setFigure(kSpot, lens * 1e-6 * design.value(kN));
    evaluation.setFigure(kReal, real ? 1 : 0);
    if (std::fabs(lens - focal) < 0.05 * focal) {
      evaluation.warnings.add({"nearFocus", 0, 0, -1, lens, lens / focal});
    }
    if (request.trajectory) {
      auto trajectory = std::make_shared<engine::Trajectory>();
      trajectory->columns = columns_;
      trajectory->values.resize(2);
      for (int k = 0; k <= 10; ++k) {
        trajectory->values[0].push_back(lens * k / 5);
        trajectory->values[1].push_back(0.001 * std::fabs(1 - k / 5.0));
      }
      trajectory->parts = {{"", 0, 11, 11}};
      evaluation.trajectory = trajectory;
    }
    if (request.summary) {
      engine::Json summary = {{"model", "toy"}};
      summary["inputs"] = {{"U", design.value(kU)}, {"n", design.value(kN)}};
      summary["results"] = {{"focal", focal}};
      summary["outcome"] = {{"status", 0}, {"calculation", "done"}};
      evaluation.summary = std::make_shared<const engine::Json>(std::move(summary));
    }
    return evaluation;
  }

  std::string describeWarning(const engine::Warning& warning) const override {
    return "the lens stands near the focal point (" + std::to_string(warning.value) + ")";
  }
  std::string_view verdictText(engine::Verdict verdict) const override {
    return verdict == engine::Verdict::NoFocus ? "gave a virtual image" : "";
  }

 private:
  static constexpr std::array<double, 3> kKeys = {1, 2, 4};
  static constexpr std::array<engine::Choice, 2> kCoils = {{{"loop", "a loop"}, {"bell", "a bell"}}};
  std::array<engine::InputSpec, 3> inputs_ = {{
      {"U", "U", "V", "potential", 1000, {0, 1e6, false, true}, {}, {}, {},
       engine::Precision::Double, {}, {}, {}},
      {"coil", "coil", "", "the coil", 0, {}, {}, {}, kCoils, engine::Precision::Double, {}, {},
       {}},
      {"n", "n", "", "turns", 2, {}, kKeys, "the table of turns", {}, engine::Precision::Double,
       {}, {}, {}},
  }};
  std::array<engine::FigureSpec, 4> figures_ = {{
      {"focal", "m", "focal length", engine::FigureKind::Number, engine::Precision::Double},
      {"image", "m", "image distance", engine::FigureKind::Number, engine::Precision::Double},
      {"spot", "m", "spot radius", engine::FigureKind::Number, engine::Precision::Double},
      {"real", "", "a real image", engine::FigureKind::Flag, engine::Precision::Double},
  }};
  std::array<engine::TrajectoryColumn, 2> columns_ = {{
      {"Z", "Z (m)", engine::ColumnKind::Number, engine::Precision::Double},
      {"R", "R (m)", engine::ColumnKind::Number, engine::Precision::Double},
  }};
};

inline const ToyModel& toyModel() {
  static const ToyModel model;
  return model;
}

}  // namespace crtbeam::testing

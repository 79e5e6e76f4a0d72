// The figures of a design as a designer reads them on the screen after `crtbeam run`'s
// listing: each figure of the model's table with four significant digits in the unit one
// reads it in (lengths in mm, the spot in µm, angles in mrad), the first estimate beside it
// where the model made one from the inputs alone, then the design warnings in words.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/model.hpp"

namespace crtbeam::reports {

// A first estimate of a figure, by the figure's name.
struct FigureEstimate {
  std::string_view figure;
  double value;
};

// value with four significant digits ("144.2", "6.538", "0.8838"), in exponent form beyond
// the range a designer reads plainly ("1.234E+07").
std::string designerNumber(double value);

// The lines of the figures and warnings; empty figures section when the evaluation has none.
std::string figureScreen(const engine::Model& model, const engine::Evaluation& evaluation,
                         std::span<const FigureEstimate> estimates = {});

}  // namespace crtbeam::reports

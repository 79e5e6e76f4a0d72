// The figures of a model's evaluation as a designer reads them: each value in the unit that
// suits its size (µm, mm, mrad), the spot budget of a model that has one, and the plain-text
// report of `crtbeam run --results` for the models that have no results file of their own
// (inputs, figures, budget and warnings). UTF-8 text, written as it stands.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/model.hpp"

namespace crtbeam::engine {

// A value with its unit as a designer reads it, to six significant digits: metres as µm, mm or
// m by size, radians below one as mrad, others in their own unit ("402.252 µm", "4118.23 A").
std::string designerText(double value, std::string_view unit);

// A figure's value: designerText of a number, "yes" or "no" for a flag, "none" where it does
// not apply.
std::string figureText(const FigureSpec& figure, std::optional<double> value);

// The figures, one to a line: the name, the value (with meanings when asked for).
std::string figureLines(const Model& model, const Evaluation& evaluation,
                        bool meanings = false);

// What `crtbeam run` shows after the listing of a model that writes one: the figures one to a line with
// the first estimates beside theirs, then the design warnings in words.
std::string figureScreen(const Model& model, const Evaluation& evaluation,
                         std::span<const FigureEstimate> estimates);

// The spot budget of a model whose figures hold one (spot, spotEnvelope, spotSpherical,
// spotChromatic, spotPlaneZ, spotAtImage): its terms and the plane of its aberrations; empty
// for a model without one or an evaluation that gives none.
std::string spotBudgetLines(const Model& model, const Evaluation& evaluation);

// The report of --results: the design's inputs, the figures, the budget and the warnings (or
// why the design could not be computed).
std::string plainReport(const Design& design, const Evaluation& evaluation);

}  // namespace crtbeam::engine

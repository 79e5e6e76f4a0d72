// The figures of a model's evaluation as a designer reads them: each value in the unit that
// suits its size (engine/units.hpp: µm, mm, kV, mrad), or in SI for scripts, the spot budget of a model that has one, and the plain-text
// report of `crtbeam run --results` for the models that have no results file of their own
// (inputs, figures, budget and warnings). UTF-8 text, written as it stands.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/model.hpp"
#include "engine/units.hpp"

namespace crtbeam::engine {

// A value with its unit: designerText, or with si its shortest text in the precision and the
// SI unit ("6.5384243e-06 m"), for scripts (--si).
std::string quantityText(double value, std::string_view unit, Precision precision, bool si);

// A figure's value: quantityText of a number, "yes" or "no" for a flag, "none" where it does
// not apply.
std::string figureText(const FigureSpec& figure, std::optional<double> value, bool si = false);

// The figures, one to a line: the name, the value (with meanings when asked for).
std::string figureLines(const Model& model, const Evaluation& evaluation,
                        bool meanings = false, bool si = false);

// What `crtbeam run` shows: the figures one to a line with the first estimates beside theirs
// (the classic model's), then the spot budget of a model that has one.
std::string figureScreen(const Model& model, const Evaluation& evaluation,
                         std::span<const FigureEstimate> estimates = {}, bool si = false);

// The spot budget of a model whose figures hold one (spot, spotEnvelope, spotSpherical,
// spotChromatic, spotPlaneZ, spotAtImage): its terms and the plane of its aberrations; empty
// for a model without one or an evaluation that gives none.
std::string spotBudgetLines(const Model& model, const Evaluation& evaluation, bool si = false);

// The report of --results: the design's inputs, the figures, the budget and the warnings (or
// why the design could not be computed).
std::string plainReport(const Design& design, const Evaluation& evaluation);

}  // namespace crtbeam::engine

/*
 * Ranks the points of a finished sweep by one figure, names their picture files and draws a single
 * point's column. The first functions turn a figure's name into its place in the model's table,
 * bestPoints turns that place into indices of results, and columnPictureName turns an index into a
 * file name. Drawing starts from the design again, because it needs an evaluation made with the
 * picture asked for.
 */
#include "sweep/point_columns.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/column_picture.hpp"
#include "graphics/column_picture.hpp"
#include "optimize/design_problem.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::sweep {

std::optional<std::size_t> columnFigure(const engine::Model& model, std::string_view name) {
  const auto figure = optimize::findNumberFigure(model, name);
  if (!figure) return std::nullopt;
  return figure->index;
}

std::string columnFigureNames(const engine::Model& model) {
  const std::string_view spot = model.roles().spot;
  std::string others;
  for (const optimize::Figure& figure : optimize::numberFigures(model)) {
    if (figure.name == spot) continue;
    others += (others.empty() ? "" : ", ") + std::string(figure.name);
  }
  return std::string(spot) + " (the default) or another figure of " + std::string(model.title()) +
         ": " + others;
}

std::vector<std::size_t> bestPoints(std::span<const engine::Evaluation> results,
                                    std::size_t figure, std::size_t count) {
  // A figure without a value reads as NaN, so the isfinite test below drops it together with
  // infinities.
  const auto value = [&](std::size_t i) {
    return results[i].figure(figure).value_or(std::numeric_limits<double>::quiet_NaN());
  };
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].outcome.ok() && std::isfinite(value(i))) candidates.push_back(i);
  }
  // The candidates enter in rising index order, which the stable sort keeps for equal values. NaN
  // must be gone by now, since it would break the ordering the sort relies on.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return value(a) < value(b); });
  if (candidates.size() > count) candidates.resize(count);
  return candidates;
}

std::string columnPictureName(std::size_t index, std::size_t pointCount,
                              std::string_view extension) {
  // Counts the digits of the largest index, not of the point count: 10000 points end at 9999 and
  // need 4 digits, 10001 need 5. Equal widths make the names sort in grid order.
  std::size_t digits = 1;
  for (std::size_t largest = pointCount > 0 ? pointCount - 1 : 0; largest >= 10; largest /= 10) {
    ++digits;
  }
  digits = std::max<std::size_t>(digits, 4);
  std::string number = std::to_string(index);
  if (number.size() < digits) number.insert(0, digits - number.size(), '0');
  std::string name = "column-" + number;
  if (!extension.empty() && extension.front() != '.') name += '.';
  name += extension;
  return name;
}

bool writePointColumnPicture(const engine::Design& design, const std::string& path,
                             std::string& error, int width, int height,
                             const std::filesystem::path& moduleFolder) {
  const engine::Model& model = design.model();
  if (!model.hasColumnPicture()) {
    error = "no column picture " + platform::escapeControlCharacters(path) + ": the column of " +
            std::string(model.title()) + " is not drawn yet";
    return false;
  }
  // The picture is dereferenced below, so it has to be requested here and the outcome checked
  // first.
  const engine::Evaluation evaluation = model.evaluate(design, {.picture = true});
  if (!evaluation.outcome.ok()) {
    error = "no column picture " + platform::escapeControlCharacters(path) + ": " +
            model.whyNotCompleted(evaluation.outcome);
    return false;
  }
  return graphics::writeColumnPicture(*evaluation.picture, path, width, height, error,
                                      moduleFolder);
}

}  // namespace crtbeam::sweep

/*
 * Picks the best points of a series by a chosen figure, names their column pictures and draws
 * them. bestPoints returns indices into the results, which columnPictureName turns into file
 * names. writePointColumnPicture does not use the stored results but calculates the point again
 * from its inputs.
 */
#include "driver/point_columns.hpp"

#include <algorithm>
#include <cmath>

#include "driver/column_outputs.hpp"
#include "driver/design_texts.hpp"
#include "driver/run_messages.hpp"
#include "graphics/column_picture.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::driver {

bool isColumnFigure(std::string_view figure) {
  return std::find(std::begin(kColumnFigures), std::end(kColumnFigures), figure) !=
         std::end(kColumnFigures);
}

// Smaller is better. The list is shorter than count when fewer points qualify, and empty for a
// figure that is not a column figure.
std::vector<std::size_t> bestPoints(std::span<const classic::PointResult> results,
                                    std::string_view figure, std::size_t count) {
  optimize::Figure chosen{};
  if (!isColumnFigure(figure) || parseFigure(figure, chosen)) return {};
  const auto value = [&](std::size_t i) {
    return optimize::figureValue(results[i].figures, chosen);
  };
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Failed points are left out, and so are values that are not finite: a NaN would break the
    // ordering std::stable_sort requires.
    if (results[i].outcome.ok() && std::isfinite(value(i))) candidates.push_back(i);
  }
  // Stable, so equal values keep the order of the points: values 3, 1, 1 give the indices 1, 2, 0.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return value(a) < value(b); });
  if (candidates.size() > count) candidates.resize(count);
  return candidates;
}

std::string columnPictureName(std::size_t index, std::size_t pointCount,
                              std::string_view extension) {
  std::size_t digits = 1;
  // Counts the digits of the largest index, not of the number of points: 10000 points end at 9999
  // and need four, 10001 need five. Equal widths make the names sort by index, and at least four
  // digits are used, as in "column-0007".
  for (std::size_t largest = pointCount > 0 ? pointCount - 1 : 0; largest >= 10; largest /= 10) {
    ++digits;
  }
  digits = std::max<std::size_t>(digits, 4);
  std::string number = std::to_string(index);
  if (number.size() < digits) number.insert(0, digits - number.size(), '0');
  std::string name = "column-" + number;
  // The extension may come with or without its dot; an empty one adds nothing.
  if (!extension.empty() && extension.front() != '.') name += '.';
  name += extension;
  return name;
}

bool writePointColumnPicture(const physics::InputParameters& inputs, float lens,
                             const std::string& path, std::string& error, int width, int height,
                             const std::filesystem::path& moduleFolder) {
  // The whole calculation is repeated because the picture needs its full state. If it does not
  // complete, error is set and no picture is written.
  classic::Calculation calculation(inputs);
  if (const classic::Outcome outcome = classic::calculateAll(calculation, lens); !outcome.ok()) {
    error = "no column picture " + platform::escapeControlCharacters(path) + ": " +
            whyNotCompleted(outcome);
    return false;
  }
  return graphics::writeColumnPicture(columnPictureData(calculation.state()), path, width, height,
                                      error, moduleFolder);
}

}  // namespace crtbeam::driver

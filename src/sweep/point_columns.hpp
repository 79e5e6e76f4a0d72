// Column pictures of the points of a sweep: each point calculated again with its trajectory
// (the batch keeps only the figures), then drawn; and the choice of the best points by a
// figure. For `crtbeam sweep --columns DIR` and `--columns-best N --by FIGURE`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model.hpp"
#include "graphics/plot_module_loader.hpp"

namespace crtbeam::sweep {

// The figure of the model the best points can be chosen by (a number of its figure table), by
// name; none for any other name.
std::optional<std::size_t> columnFigure(const engine::Model& model, std::string_view name);
// "minRadius (the default) or another figure of the classic model: lensZ, ...", for messages.
std::string columnFigureNames(const engine::Model& model);

// The indices of the (at most) count points with the smallest value of the figure (its place
// in the model's table), in the order of that value; ties keep the grid order. Only points that
// completed count (a failed or rejected point, or one whose figure is not a number, is never
// among the best).
std::vector<std::size_t> bestPoints(std::span<const engine::Evaluation> results,
                                    std::size_t figure, std::size_t count);

// The file of point index (0-based) of a sweep of pointCount points in folder:
// "column-0042.png", with as many digits as the largest index needs (at least 4).
std::string columnPictureName(std::size_t index, std::size_t pointCount,
                              std::string_view extension);

// The picture of one design: its calculation with its trajectory, drawn into path (PNG of
// width x height, or SVG or PDF by the extension). False with a reason when the design does not
// complete (no picture then), its model's column is not drawn, or the picture cannot be
// written.
bool writePointColumnPicture(
    const engine::Design& design, const std::string& path, std::string& error,
    int width = graphics::kDefaultPictureWidth, int height = graphics::kDefaultPictureHeight,
    const std::filesystem::path& moduleFolder = graphics::defaultPlotModuleFolder());

}  // namespace crtbeam::sweep

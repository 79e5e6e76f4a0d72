// The picture of a calculated column as a designer draws it, PNG, SVG or PDF by the file's
// extension, drawn by the plot module: the classic model's beam envelope over both passes
// between the cathode, the two cylinders of the immersion lens, the magnetic lens and the
// screen, with the axial potential below; the physical model's one beam with U and B along it
// and its spot budget.
#pragma once

#include <filesystem>
#include <string>

#include "engine/column_picture.hpp"
#include "graphics/plot_module_loader.hpp"

namespace crtbeam::graphics {

// The picture of an evaluation as its model's adapter describes it: PNG of width x height pixels,
// SVG and PDF of the same proportions. False with a reason.
bool writeColumnPicture(const engine::ColumnPicture& picture, const std::string& path, int width,
                        int height, std::string& error,
                        const std::filesystem::path& moduleFolder = defaultPlotModuleFolder());

// The same picture drawn into memory: its bytes in bytes, in the format given.
bool drawColumnPicture(const engine::ColumnPicture& picture, plot_module::PictureFormat format,
                       int width, int height, std::string& bytes, std::string& error,
                       const std::filesystem::path& moduleFolder = defaultPlotModuleFolder());

}  // namespace crtbeam::graphics

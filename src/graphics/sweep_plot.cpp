#include "graphics/sweep_plot.hpp"

#include <cstdint>

#include "graphics/plot_module_loader.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::graphics {

bool writeSweepPlot(const SweepPlotData& data, const std::string& path, std::string& error,
                    const std::filesystem::path& moduleFolder) {
  std::size_t gridSize = data.axes.empty() ? 0 : 1;
  for (const SweepPlotAxis& axis : data.axes) gridSize *= axis.values.size();
  if (data.axes.empty() || data.axes.size() > 2 || data.minRadius.size() != gridSize ||
      data.NI.size() != gridSize || data.states.size() != gridSize) {
    error = "cannot draw the picture " + platform::escapeControlCharacters(path) +
            ": the sweep's data do not fill its grid";
    return false;
  }
  std::vector<plot_module::SweepAxisView> axes;
  for (const SweepPlotAxis& axis : data.axes) {
    axes.push_back({axis.name.c_str(), axis.unit.c_str(), axis.values.data(), axis.values.size(),
                    axis.logarithmic});
  }
  std::vector<std::uint8_t> states;
  states.reserve(data.states.size());
  for (SweepPointState state : data.states) states.push_back(static_cast<std::uint8_t>(state));
  const plot_module::SweepView view{axes.data(),    axes.size(),   data.minRadius.data(),
                                    data.NI.data(), states.data(), states.size(),
                                    data.title.c_str()};
  return writePicture(
      path, kDefaultPictureWidth, kDefaultPictureHeight,
      [&](const plot_module::Functions& module, const plot_module::PictureTarget& target,
          char* reason, std::size_t reasonSize) {
        return module.writeSweepPlot(view, target, reason, reasonSize);
      },
      moduleFolder, error);
}

bool writeSweepPlot(const SweepPlotData& data, const std::string& path, std::string& error) {
  return writeSweepPlot(data, path, error, defaultPlotModuleFolder());
}

}  // namespace crtbeam::graphics

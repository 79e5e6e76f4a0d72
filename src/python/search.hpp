// The search for the best design, as `crtbeam optimize` runs it, with its report as Python
// objects.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace crtbeam::python {

namespace py = pybind11;

py::dict optimizeDesign(const std::string& modelName, const std::vector<std::string>& vary,
                        const std::optional<std::string>& minimize,
                        const std::optional<std::string>& maximize,
                        const std::vector<std::string>& targets,
                        const std::vector<std::string>& requirements, double tolerance,
                        const py::dict& inputs, py::handle lens, int jobs, int grid);

}  // namespace crtbeam::python

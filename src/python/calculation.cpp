#include "python/calculation.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/model.hpp"
#include "platform/work_pool.hpp"
#include "python/values.hpp"

namespace crtbeam::python {

// ---- One calculation -----------------------------------------------------------------------------

Calculation run(const std::string& modelName, const py::dict& inputs, py::handle lens) {
  const engine::Model& model = modelNamed(modelName);
  const engine::Design design = designOf(model, inputs, lens);
  engine::Evaluation evaluation;
  {
    py::gil_scoped_release release;
    // a single calculation shares its own work (the physical model's rays) out to every
    // processor
    engine::Request request;
    request.jobs = platform::availableProcessors();
    evaluation = model.evaluate(design, request);
    // A calculation that fails is raised with its rows and the outcome's whole message.
    if (!evaluation.outcome.ok()) {
      request.trajectory = request.summary = true;
      evaluation = model.evaluate(design, request);
    }
  }
  return Calculation(design, std::move(evaluation));
}

// The inputs and lens of keyword arguments as the model takes them, checked.
py::tuple checkDesign(const std::string& modelName, const py::dict& inputs, py::handle lens) {
  const engine::Model& model = modelNamed(modelName);
  const engine::Design design = designOf(model, inputs, lens);
  std::vector<double> values(design.values().begin(), design.values().end());
  return py::make_tuple(values, design.lens());
}

// The values an input takes among the given ones, checked; ValueError for the first refused.
void checkValues(const std::string& modelName, const std::string& name,
                 py::array_t<double, py::array::c_style | py::array::forcecast> values) {
  const engine::Model& model = modelNamed(modelName);
  const std::size_t index = inputIndex(model, name);
  const double* data = values.data();
  for (py::ssize_t k = 0; k < values.size(); ++k) {
    if (const auto refused = model.checkInput(index, data[k])) throw py::value_error(*refused);
  }
}

}  // namespace crtbeam::python

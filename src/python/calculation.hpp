// One calculation kept as an object whose parts become Python objects when asked for, and the
// checks of a design's inputs before anything is computed.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json.hpp"
#include "engine/model.hpp"
#include "engine/figure_texts.hpp"
#include "files/whole_file.hpp"
#include "graphics/column_picture.hpp"
#include "graphics/plot_module_loader.hpp"
#include "python/values.hpp"
#include "service/design_file.hpp"
#include "service/evaluation.hpp"
#include "sweep/point_columns.hpp"

namespace crtbeam::python {

namespace py = pybind11;

// One evaluated design; its parts become Python objects when asked for.
struct Calculation {
  Calculation(const engine::Design& d, engine::Evaluation e)
      : design(d), evaluation(std::move(e)) {}
  engine::Design design;
  engine::Evaluation evaluation;  // the figures, outcome and warnings

  // The same evaluation with the summary and the trajectory, computed when first asked for
  // (the model's evaluation of a design is the same whatever it is asked to keep).
  const engine::Evaluation& full() {
    if (!evaluation.summary) {
      py::gil_scoped_release release;
      evaluation = model().evaluate(design, {true, true});
    }
    return evaluation;
  }

  const engine::Model& model() const { return design.model(); }

  // The figures in the order of the model's table (NaN for a number that does not apply).
  py::tuple figures() const {
    const auto specs = model().figures();
    py::tuple figures(specs.size());
    for (std::size_t k = 0; k < specs.size(); ++k) {
      const std::optional<double> value = evaluation.figure(k);
      figures[k] = !value && specs[k].kind == engine::FigureKind::Number
                       ? py::float_(std::numeric_limits<double>::quiet_NaN())
                       : figureObject(specs[k], value);
    }
    return figures;
  }

  // As the summary's "outcome" names it.
  py::dict outcome() const {
    const engine::Outcome& o = evaluation.outcome;
    py::dict d;
    d["calculation"] = std::string(o.kind);
    d["status"] = o.status;
    d["step"] = std::string(o.step);
    d["code"] = std::string(o.code);
    d["report"] = o.report;
    d["message"] = o.message;
    return d;
  }

  // As the summary's "warnings" names them.
  py::list warnings() const {
    py::list list;
    const engine::Precision precision = model().precision();
    for (const engine::Warning& warning : evaluation.warnings.items()) {
      py::dict d;
      d["kind"] = std::string(warning.kind);
      if (warning.pass != 0) d["pass"] = warning.pass;
      if (warning.input >= 0) {
        d["input"] = std::string(model().inputs()[static_cast<std::size_t>(warning.input)].name);
      }
      d["Z"] = shown(precision, warning.Z);
      d["value"] = shown(precision, warning.value);
      d["message"] = model().describeWarning(warning);
      list.append(d);
    }
    return list;
  }

  py::dict summary() {
    const engine::Evaluation& e = full();
    return e.summary ? py::dict(pythonOf(*e.summary, model().precision())) : py::dict();
  }

  py::dict trajectory() {
    const engine::Evaluation& e = full();
    return e.trajectory ? trajectoryDict(*e.trajectory) : trajectoryDict(engine::Trajectory{});
  }

  py::dict inputs() const { return inputsObject(design); }

  double lens() const { return shown(model().precision(), design.lens()); }

  // The design file of this design, as `crtbeam run --save-design PATH` writes it.
  void saveDesign(const std::string& path) const {
    if (path.empty()) throw py::value_error("the design file needs a name");
    std::string error;
    if (!service::saveDesign(path, design, error)) throwOsError(error);
  }

  // The results file of `crtbeam run --results PATH` for this design: the calculation again
  // with the model's own results file in memory (or the plain-text report of a model that
  // writes none), then the whole file put in place.
  void writeResults(const std::string& path) const {
    if (path.empty()) throw py::value_error("the results file needs a name");
    engine::ModelFile file;
    {
      py::gil_scoped_release release;
      file = service::resultsFileOf(design, service::evaluateDesign(design, {.resultsFile = true}));
    }
    if (std::string error; !files::writeWholeFile(path, file.bytes, error)) throwOsError(error);
  }

  // The figures as a designer reads them, in the order of the model's table ("402.252 µm").
  std::vector<std::string> figureTexts() const {
    const auto specs = model().figures();
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < specs.size(); ++k) {
      texts.push_back(engine::figureText(specs[k], evaluation.figure(k)));
    }
    return texts;
  }

  // Why no column picture can be drawn of this calculation at that size (ValueError).
  void checkPicture(int width, int height) const {
    if (!model().hasColumnPicture()) {
      throw py::value_error(std::string(model().title()) + " draws no column picture");
    }
    if (width < 100 || width > 10000 || height < 100 || height > 10000) {
      throw py::value_error("a picture's sides are from 100 to 10000 pixels, not " +
                            std::to_string(width) + "x" + std::to_string(height));
    }
    if (!evaluation.outcome.ok()) {
      throw py::value_error("no column picture: the calculation did not complete (" +
                            std::string(evaluation.outcome.kind) + ")");
    }
  }

  // The column picture drawn in memory, its bytes in the format named ("png", "svg", "pdf").
  py::bytes columnBytes(const std::string& format, int width, int height) const {
    const auto chosen = graphics::pictureFormatOf("column." + format);
    if (!chosen || format.find_first_of("./") != std::string::npos) {
      throw py::value_error("a picture's format is png, svg or pdf, not '" + format + "'");
    }
    checkPicture(width, height);
    std::string bytes, error;
    bool drawn = false;
    {
      py::gil_scoped_release release;
      const engine::Evaluation again = model().evaluate(design, {.picture = true});
      drawn = again.picture && graphics::drawColumnPicture(*again.picture, *chosen, width, height,
                                                           bytes, error, plotModuleFolder());
    }
    if (!drawn) throwOsError(error.empty() ? "the column picture could not be drawn" : error);
    return py::bytes(bytes);
  }

  void column(const std::string& path, int width, int height) const {
    if (path.empty()) throw py::value_error("the column picture needs a name");
    if (!graphics::pictureFormatOf(path)) {
      throw py::value_error(graphics::pictureFormatMessage(path));
    }
    checkPicture(width, height);
    std::string error;
    bool written = false;
    {
      py::gil_scoped_release release;
      written = sweep::writePointColumnPicture(design, path, error, width, height,
                                                plotModuleFolder());
    }
    if (!written) throwOsError(error);
  }
};


Calculation run(const std::string& modelName, const py::dict& inputs, py::handle lens);

// The inputs and lens of keyword arguments as the model takes them, checked.
py::tuple checkDesign(const std::string& modelName, const py::dict& inputs, py::handle lens);

// The values an input takes among the given ones, checked; ValueError for the first refused.
void checkValues(const std::string& modelName, const std::string& name,
                 py::array_t<double, py::array::c_style | py::array::forcecast> values);

}  // namespace crtbeam::python

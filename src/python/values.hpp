// Python values in and out of the native module: numbers and inputs read by the names of a
// model's tables (with the nearest name for a mistyped one), designs, JSON and trajectories as
// Python objects and NumPy arrays, and the design files the command line reads.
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

namespace crtbeam::python {

namespace py = pybind11;

const engine::Model& modelNamed(const std::string& name);

// A number as the model takes it: finite, and for a quantity of the classic model within the
// range of a float and rounded to one.
double numberOf(std::string_view name, py::handle value, engine::Precision precision);

std::size_t inputIndex(const engine::Model& model, const std::string& name);

// One input's value: a number, a choice by its name, or NaN for an input left to the model
// (None, "auto" or NaN, where the model can work it out); refused when the model does not
// take it.
double inputValue(const engine::Model& model, std::size_t index, py::handle value);

// A design from keyword arguments: the inputs named, the others at the model's start values.
engine::Design designOf(const engine::Model& model, const py::dict& inputs, py::handle lens);

// A number of a Float quantity as the double its shortest text reads as (0.0011, not
// 0.0010999999940395355): what a JSON reader of the summary gets. Doubles stay as they are.
double shown(engine::Precision precision, double value);

py::object pythonOf(const engine::Json& json, engine::Precision precision);

py::object inputObject(const engine::InputSpec& spec, double value);

// A column of numbers as an array: float32 for the floats of the classic model.
// (A flag that is not a number, one that does not apply, is false.)
template <class T>
py::array_t<T> arrayOf(const std::vector<double>& values) {
  py::array_t<T> result(static_cast<py::ssize_t>(values.size()));
  T* data = result.mutable_data();
  for (std::size_t k = 0; k < values.size(); ++k) {
    if constexpr (std::is_same_v<T, bool>) {
      data[k] = !std::isnan(values[k]) && values[k] != 0;
    } else {
      data[k] = static_cast<T>(values[k]);
    }
  }
  return result;
}

py::dict trajectoryDict(const engine::Trajectory& trajectory);

// A figure's value: a number, a flag, or None where it does not apply.
py::object figureObject(const engine::FigureSpec& figure, std::optional<double> value);

// The folder of the plot module seen from this module: the package's own folder where it was
// installed (by `cmake --install` or pip), ../../lib/crtbeam in the build tree, else the plot
// module's folder of the installed tree beside the package.
std::filesystem::path plotModuleFolder();

[[noreturn]] void throwOsError(const std::string& message);

// Every input of a design by name.
py::dict inputsObject(const engine::Design& design);

// A design file's text (or a JSON summary's, when json) read as the command line's --design
// reads it: the design as keyword arguments of run (the model, the lens and every input).
// ValueError with the reader's message ("NAME:LINE: KEY: what") when it holds no design.
py::dict readDesign(const std::string& text, const std::string& name, bool json);

}  // namespace crtbeam::python

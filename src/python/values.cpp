#include "python/values.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <dlfcn.h>

#include "engine/json.hpp"
#include "engine/model.hpp"
#include "engine/models.hpp"
#include "graphics/plot_module_loader.hpp"
#include "platform/float_text.hpp"
#include "service/design_file.hpp"

namespace crtbeam::python {

const engine::Model& modelNamed(const std::string& name) {
  const auto found = engine::findModel(name);
  if (const auto* error = std::get_if<std::string>(&found)) throw py::value_error(*error);
  return *std::get<const engine::Model*>(found);
}

// ---- Python values in ---------------------------------------------------------------------------

namespace {

std::string reprOf(py::handle value) {
  std::string text = py::repr(value).cast<std::string>();
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

}  // namespace

namespace {

bool isNumpyScalar(PyObject* object, const char* type) {
  static PyObject* numpy = PyImport_ImportModule("numpy");  // kept for the process
  if (!numpy) throw py::error_already_set();
  PyObject* cls = PyObject_GetAttrString(numpy, type);
  if (!cls) throw py::error_already_set();
  const int is = PyObject_IsInstance(object, cls);
  Py_DECREF(cls);
  return is == 1;
}

}  // namespace

// A number as the model takes it: finite, and for a quantity of the classic model within the
// range of a float and rounded to one.
double numberOf(std::string_view name, py::handle value, engine::Precision precision) {
  PyObject* object = value.ptr();
  const bool plain = (PyLong_Check(object) && !PyBool_Check(object)) || PyFloat_Check(object);
  if (!plain && (isNumpyScalar(object, "bool_") ||
                 !(isNumpyScalar(object, "integer") || isNumpyScalar(object, "floating")))) {
    throw py::value_error(std::string(name) + " must be a number, not " + reprOf(value));
  }
  const double number = PyFloat_AsDouble(object);
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();  // an integer beyond any double
    throw py::value_error(std::string(name) + " = " + reprOf(value) +
                          " is out of the range of a float");
  }
  if (!std::isfinite(number)) {
    throw py::value_error(std::string(name) + " = " + reprOf(value) + " is not a finite number");
  }
  if (precision != engine::Precision::Float) return number;
  const auto narrow = static_cast<float>(number);
  if (std::fabs(number) > std::numeric_limits<float>::max() || (number != 0 && narrow == 0)) {
    throw py::value_error(std::string(name) + " = " + reprOf(value) +
                          " is out of the range of a float");
  }
  return narrow;
}

namespace {

// The edit distance of two short names, for "did you mean".
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::size_t inputIndex(const engine::Model& model, const std::string& name) {
  if (const auto index = engine::findInput(model, name)) return *index;
  std::string message = "unknown input parameter '" + name + "'";
  std::string_view nearest;
  std::size_t best = 3;
  for (const engine::InputSpec& input : model.inputs()) {
    const std::size_t d = distance(name, input.name);
    if (d < best) best = d, nearest = input.name;
  }
  if (!nearest.empty()) message += " (did you mean " + std::string(nearest) + "?)";
  throw py::value_error(message + "; the parameters of " + std::string(model.title()) +
                        " are " + engine::inputNames(model));
}

namespace {

// Whether a value leaves an input to the model: None, its word ("auto", "none") or NaN.
bool automatic(const engine::InputSpec& spec, py::handle value) {
  if (value.is_none()) return true;
  if (py::isinstance<py::str>(value)) return value.cast<std::string>() == spec.automaticWord;
  return PyFloat_Check(value.ptr()) && std::isnan(PyFloat_AS_DOUBLE(value.ptr()));
}

}  // namespace

// One input's value: a number, a choice by its name, or NaN for an input left to the model
// (None, "auto" or NaN, where the model can work it out); refused when the model does not
// take it.
double inputValue(const engine::Model& model, std::size_t index, py::handle value) {
  const engine::InputSpec& spec = model.inputs()[index];
  double number = 0;
  if (spec.hasAutomatic() && automatic(spec, value)) {
    number = engine::kAutomatic;
  } else if (spec.isChoice()) {
    std::string names;
    const std::string given = py::isinstance<py::str>(value) ? value.cast<std::string>() : "";
    bool found = false;
    for (std::size_t c = 0; c < spec.choices.size(); ++c) {
      names += (c ? ", " : "") + std::string(spec.choices[c].name);
      if (spec.choices[c].name == given) number = static_cast<double>(c), found = true;
    }
    if (!found) {
      throw py::value_error(std::string(spec.name) + " is one of " + names + ", not " +
                            reprOf(value));
    }
  } else {
    number = numberOf(spec.name, value, spec.precision);
  }
  if (const auto refused = model.checkInput(index, number)) throw py::value_error(*refused);
  return number;
}

// A design from keyword arguments: the inputs named, the others at the model's start values.
engine::Design designOf(const engine::Model& model, const py::dict& inputs, py::handle lens) {
  engine::Design design(model);
  for (const auto& [key, value] : inputs) {
    const std::size_t index = inputIndex(model, py::str(key).cast<std::string>());
    design.set(index, inputValue(model, index, value));
  }
  design.setLens(numberOf("lens", lens, model.precision()));
  if (const auto refused = model.checkLens(design.lens())) throw py::value_error(*refused);
  return design;
}

// ---- Python values out --------------------------------------------------------------------------

// A number of a Float quantity as the double its shortest text reads as (0.0011, not
// 0.0010999999940395355): what a JSON reader of the summary gets. Doubles stay as they are.
double shown(engine::Precision precision, double value) {
  if (precision != engine::Precision::Float || !std::isfinite(value)) return value;
  const auto narrow = static_cast<float>(value);
  if (static_cast<double>(narrow) != value) return value;
  const std::string text = platform::shortestText(narrow);
  double decimal = value;
  std::from_chars(text.data(), text.data() + text.size(), decimal);
  return decimal;
}

py::object pythonOf(const engine::Json& json, engine::Precision precision) {
  switch (json.type()) {
    case engine::Json::value_t::object: {
      py::dict dict;
      for (auto item = json.begin(); item != json.end(); ++item) {
        dict[py::str(item.key())] = pythonOf(item.value(), precision);
      }
      return dict;
    }
    case engine::Json::value_t::array: {
      py::list list;
      for (const engine::Json& element : json) list.append(pythonOf(element, precision));
      return list;
    }
    case engine::Json::value_t::string:
      return py::str(json.get<std::string>());
    case engine::Json::value_t::boolean:
      return py::bool_(json.get<bool>());
    case engine::Json::value_t::number_integer:
      return py::int_(json.get<std::int64_t>());
    case engine::Json::value_t::number_unsigned:
      return py::int_(json.get<std::uint64_t>());
    case engine::Json::value_t::number_float:
      return py::float_(shown(precision, json.get<double>()));
    default:
      return py::none();
  }
}

py::object inputObject(const engine::InputSpec& spec, double value) {
  if (spec.hasAutomatic() && engine::isAutomatic(value)) return py::none();
  if (spec.isChoice()) return py::str(engine::inputText(spec, value));
  return py::float_(shown(spec.precision, value));
}

py::dict trajectoryDict(const engine::Trajectory& trajectory) {
  py::dict columns;
  for (std::size_t c = 0; c < trajectory.columns.size(); ++c) {
    const engine::TrajectoryColumn& column = trajectory.columns[c];
    const std::vector<double>& values = trajectory.values[c];
    py::array array;
    switch (column.kind) {
      case engine::ColumnKind::Integer: {
        std::vector<double> whole(values);
        for (double& value : whole) value = std::isnan(value) ? -1 : value;
        array = arrayOf<std::int32_t>(whole);
        break;
      }
      case engine::ColumnKind::Flag:
        array = arrayOf<bool>(values);
        break;
      case engine::ColumnKind::Number:
        array = column.precision == engine::Precision::Float ? py::array(arrayOf<float>(values))
                                                             : py::array(arrayOf<double>(values));
        break;
    }
    columns[py::str(std::string(column.name))] = array;
  }
  py::list parts;
  for (const engine::TrajectoryPart& part : trajectory.parts) {
    parts.append(py::make_tuple(std::string(part.section), part.begin, part.end, part.drawnEnd));
  }
  py::dict result;
  result["columns"] = columns;
  result["parts"] = parts;
  return result;
}

// A figure's value: a number, a flag, or None where it does not apply.
py::object figureObject(const engine::FigureSpec& figure, std::optional<double> value) {
  if (!value) return py::none();
  if (figure.kind == engine::FigureKind::Flag) return py::bool_(*value != 0);
  return py::float_(shown(figure.precision, *value));
}

// The folder of the plot module seen from this module: the package's own folder where it was
// installed (by `cmake --install` or pip), ../../lib/crtbeam in the build tree, else the plot
// module's folder of the installed tree beside the package.
std::filesystem::path plotModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&plotModuleFolder), &info) == 0 || !info.dli_fname) {
    return graphics::defaultPlotModuleFolder();
  }
  const std::filesystem::path package = std::filesystem::path(info.dli_fname).parent_path();
  for (const char* relative : {".", CRTBEAM_PLOT_MODULE_FROM_BUILT_PACKAGE,
                               CRTBEAM_PLOT_MODULE_FROM_INSTALLED_PACKAGE}) {
    const std::filesystem::path folder = (package / relative).lexically_normal();
    std::error_code error;
    if (std::filesystem::exists(folder / graphics::kPlotModuleFile, error)) return folder;
  }
  return graphics::defaultPlotModuleFolder();
}

[[noreturn]] void throwOsError(const std::string& message) {
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

// ---- Designs -------------------------------------------------------------------------------------

// Every input of a design by name.
py::dict inputsObject(const engine::Design& design) {
  py::dict d;
  const auto specs = design.model().inputs();
  for (std::size_t k = 0; k < specs.size(); ++k) {
    d[py::str(std::string(specs[k].name))] = inputObject(specs[k], design.value(k));
  }
  return d;
}

// A design file's text (or a JSON summary's, when json) read as the command line's --design
// reads it: the design as keyword arguments of run (the model, the lens and every input).
// ValueError with the reader's message ("NAME:LINE: KEY: what") when it holds no design.
py::dict readDesign(const std::string& text, const std::string& name, bool json) {
  auto texts = json ? service::readSummaryDesignText(text, name)
                    : service::readDesignFileText(text, name);
  if (const auto* error = std::get_if<std::string>(&texts)) throw py::value_error(*error);
  const auto design = service::designOf(std::get<service::DesignTexts>(texts));
  if (const auto* error = std::get_if<std::string>(&design)) {
    throw py::value_error(name + ": " + *error);
  }
  const engine::Design& d = std::get<engine::Design>(design);
  py::dict result;
  result["model"] = std::string(d.model().name());
  result["lens"] = shown(d.model().precision(), d.lens());
  for (const auto& [key, value] : inputsObject(d)) result[key] = value;
  return result;
}

}  // namespace crtbeam::python

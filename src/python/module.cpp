// The native part of the Python module crtbeam: the models' tables, one calculation kept as an
// object whose parts become Python objects when asked for, batches of calculations written
// straight into NumPy arrays (or streamed to a CSV or JSON file) and the search for the best
// design, each through the door of the engine with the GIL released while it computes. Nothing
// here knows which model it drives: inputs and figures come by name from the model's tables, and
// the summary is the model's own. Long batches and searches end early, with KeyboardInterrupt,
// when the interpreter has a signal to handle. crtbeam/_api.py turns what these return into the
// module's classes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <dlfcn.h>

#include "engine/json.hpp"
#include "engine/model.hpp"
#include "engine/models.hpp"
#include "files/whole_file.hpp"
#include "graphics/plot_module_loader.hpp"
#include "optimize/optimizer.hpp"
#include "platform/float_text.hpp"
#include "platform/work_pool.hpp"
#include "reports/sweep_records.hpp"
#include "service/design_file.hpp"
#include "service/design_texts.hpp"
#include "sweep/point_columns.hpp"

namespace py = pybind11;
using namespace crtbeam;

namespace {

const engine::Model& modelNamed(const std::string& name) {
  const auto found = engine::findModel(name);
  if (const auto* error = std::get_if<std::string>(&found)) throw py::value_error(*error);
  return *std::get<const engine::Model*>(found);
}

// ---- Python values in ---------------------------------------------------------------------------

std::string reprOf(py::handle value) {
  std::string text = py::repr(value).cast<std::string>();
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

bool isNumpyScalar(PyObject* object, const char* type) {
  static PyObject* numpy = PyImport_ImportModule("numpy");  // kept for the process
  if (!numpy) throw py::error_already_set();
  PyObject* cls = PyObject_GetAttrString(numpy, type);
  if (!cls) throw py::error_already_set();
  const int is = PyObject_IsInstance(object, cls);
  Py_DECREF(cls);
  return is == 1;
}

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

// Whether a value leaves an input to the model: None, "auto" or NaN.
bool automatic(py::handle value) {
  if (value.is_none()) return true;
  if (py::isinstance<py::str>(value)) return value.cast<std::string>() == engine::kAutomaticText;
  return PyFloat_Check(value.ptr()) && std::isnan(PyFloat_AS_DOUBLE(value.ptr()));
}

// One input's value: a number, a choice by its name, or NaN for an input left to the model
// (None, "auto" or NaN, where the model can work it out); refused when the model does not
// take it.
double inputValue(const engine::Model& model, std::size_t index, py::handle value) {
  const engine::InputSpec& declared = model.inputs()[index];
  double number = 0;
  if (declared.hasAutomatic() && automatic(value)) {
    number = engine::kAutomatic;
  } else if (declared.isChoice()) {
    std::string names;
    const std::string given = py::isinstance<py::str>(value) ? value.cast<std::string>() : "";
    bool found = false;
    for (std::size_t c = 0; c < declared.choices.size(); ++c) {
      names += (c ? ", " : "") + std::string(declared.choices[c].name);
      if (declared.choices[c].name == given) number = static_cast<double>(c), found = true;
    }
    if (!found) {
      throw py::value_error(std::string(declared.name) + " is one of " + names + ", not " +
                            reprOf(value));
    }
  } else {
    number = numberOf(declared.name, value, declared.precision);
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

py::object inputObject(const engine::InputSpec& declared, double value) {
  if (declared.hasAutomatic() && engine::isAutomatic(value)) return py::none();
  if (declared.isChoice()) return py::str(engine::inputText(declared, value));
  return py::float_(shown(declared.precision, value));
}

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

// The folder of the plot module seen from this module: ../../lib/crtbeam in the build tree,
// the plot module's folder of the installed tree beside an installed package.
std::filesystem::path plotModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&plotModuleFolder), &info) == 0 || !info.dli_fname) {
    return graphics::defaultPlotModuleFolder();
  }
  const std::filesystem::path package = std::filesystem::path(info.dli_fname).parent_path();
  for (const char* relative : {CRTBEAM_PLOT_MODULE_FROM_BUILT_PACKAGE,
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
  const auto declarations = design.model().inputs();
  for (std::size_t k = 0; k < declarations.size(); ++k) {
    d[py::str(std::string(declarations[k].name))] = inputObject(declarations[k], design.value(k));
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

// ---- One calculation -----------------------------------------------------------------------------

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
    const auto declarations = model().figures();
    py::tuple figures(declarations.size());
    for (std::size_t k = 0; k < declarations.size(); ++k) {
      const std::optional<double> value = evaluation.figure(k);
      figures[k] = !value && declarations[k].kind == engine::FigureKind::Number
                       ? py::float_(std::numeric_limits<double>::quiet_NaN())
                       : figureObject(declarations[k], value);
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

  // The results file of `crtbeam run` for this design: the calculation again with the model's
  // own results file in memory, then the whole file put in place.
  void writeResults(const std::string& path) const {
    if (path.empty()) throw py::value_error("the results file needs a name");
    engine::Evaluation again;
    {
      py::gil_scoped_release release;
      again = model().evaluate(design, {.resultsFile = true});
    }
    if (!again.resultsFile) {
      throw py::value_error(std::string(model().title()) + " writes no results file of its own");
    }
    if (std::string error; !files::writeWholeFile(path, again.resultsFile->bytes, error)) {
      throwOsError(error);
    }
  }

  void column(const std::string& path, int width, int height) const {
    if (!model().hasColumnPicture()) {
      throw py::value_error(std::string(model().title()) + " draws no column picture");
    }
    if (path.empty()) throw py::value_error("the column picture needs a name");
    if (!graphics::pictureFormatOf(path)) {
      throw py::value_error(graphics::pictureFormatMessage(path));
    }
    if (width < 100 || width > 10000 || height < 100 || height > 10000) {
      throw py::value_error("a picture's sides are from 100 to 10000 pixels, not " +
                            std::to_string(width) + "x" + std::to_string(height));
    }
    if (!evaluation.outcome.ok()) {
      throw py::value_error("no column picture: the calculation did not complete (" +
                            std::string(evaluation.outcome.kind) + ")");
    }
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

Calculation run(const std::string& modelName, const py::dict& inputs, py::handle lens) {
  const engine::Model& model = modelNamed(modelName);
  const engine::Design design = designOf(model, inputs, lens);
  engine::Evaluation evaluation;
  {
    py::gil_scoped_release release;
    evaluation = model.evaluate(design);
    // A calculation that fails is raised with its rows and the outcome's whole message.
    if (!evaluation.outcome.ok()) evaluation = model.evaluate(design, {true, true});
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

// ---- Work that a signal ends early ---------------------------------------------------------------

// work on a thread of its own while this one, with the GIL released, looks every 20 ms whether
// the interpreter has a signal to handle (Ctrl-C: KeyboardInterrupt). When it has, stop is set,
// the work is waited for (it ends at its next check of stop) and the exception is raised.
void runInterruptibly(const std::function<void()>& work, std::atomic<bool>& stop) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failure;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    std::thread worker([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      done = true;
      ended.notify_all();
    });
    std::unique_lock lock(mutex);
    while (!done) {
      if (ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) break;
      if (interrupted) continue;
      lock.unlock();
      {
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) {
          interrupted = true;
          stop.store(true);  // the exception stays set while the work ends
        }
      }
      lock.lock();
    }
    lock.unlock();
    worker.join();
  }
  if (interrupted) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
}

// ---- Batches ----------------------------------------------------------------------------------

// Texts of a batch's points by a small number each (the outcomes, steps, codes and reports),
// first seen first.
class Texts {
 public:
  std::uint32_t id(std::string_view text) {
    const std::lock_guard lock(mutex_);
    const auto found = ids_.find(text);
    if (found != ids_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(text);
    ids_.emplace(names_.back(), id);
    return id;
  }
  py::list list() const {
    py::list list;
    for (const std::string& name : names_) list.append(name);
    return list;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> names_;
  std::map<std::string, std::uint32_t, std::less<>> ids_;
};

// A thread's memory of the static texts it has numbered (compared by content).
struct TextCache {
  std::vector<std::pair<std::string_view, std::uint32_t>> known;
  std::uint32_t id(Texts& texts, std::string_view text) {
    for (const auto& [name, id] : known) {
      if (name == text) return id;
    }
    const std::uint32_t id = texts.id(text);
    known.emplace_back(text, id);
    return id;
  }
};

// One input column of a batch: a number for every point, or an array broadcast to the batch's
// shape (any strides).
struct InputColumn {
  double scalar = 0;
  const char* data = nullptr;
  std::vector<py::ssize_t> strides;  // bytes, per axis of the shape
};

// The output arrays of a batch, one element per point.
struct Outputs {
  std::vector<char*> figures;  // per figure: float, double or bool elements
  std::vector<std::uint8_t> kinds;  // 0 float, 1 double, 2 bool
  std::int16_t* status = nullptr;
  bool* ok = nullptr;
  std::uint8_t* warnings = nullptr;
  std::uint8_t *outcome = nullptr, *step = nullptr, *code = nullptr;
  std::uint32_t* report = nullptr;
};

// The records of a batch streamed into a file in the order of its points (CSV or JSON, as
// `crtbeam sweep` writes them), through a temporary file put in place at the end. Blocks
// formatted on the workers are written as soon as those before them are; a worker waits
// while too much formatted text waits for an earlier block.
class OrderedFile {
 public:
  OrderedFile(const std::string& path, bool json) : output_(path), json_(json) {
    if (!output_.ok()) throwOsError(output_.error());
    file_ = std::fopen(output_.temporaryPath().c_str(), "wb");
    if (!file_) throwOsError("cannot write " + path + ": " + std::strerror(errno));
  }
  ~OrderedFile() {
    if (file_) std::fclose(file_);
  }
  bool json() const { return json_; }

  void write(std::string_view text) {
    if (!failed_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      failed_ = true;
      error_ = std::strerror(errno);
    }
  }

  // Waits while the text held for later blocks is past the bound (or stop is set).
  void waitForRoom(const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return heldBytes_ < kHeldBound || stop.load(); });
  }

  // The text of the points [begin, end).
  void deliver(std::size_t begin, std::size_t end, std::string text) {
    const std::lock_guard lock(mutex_);
    if (begin != next_) {
      heldBytes_ += text.size();
      held_.emplace(begin, std::pair{end, std::move(text)});
      return;
    }
    write(text);
    next_ = end;
    for (auto found = held_.find(next_); found != held_.end(); found = held_.find(next_)) {
      write(found->second.second);
      heldBytes_ -= found->second.second.size();
      next_ = found->second.first;
      held_.erase(found);
    }
    room_.notify_all();
  }

  void wake() {
    const std::lock_guard lock(mutex_);
    room_.notify_all();
  }

  // Closes the file and puts it in place; false with a reason.
  bool commit(std::string& error) {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed_ || !closed) {
      error = "cannot write " + output_.temporaryPath() + ": " + (failed_ ? error_ : "close");
      return false;
    }
    return output_.commit(error);
  }

 private:
  static constexpr std::size_t kHeldBound = 64u << 20;
  files::WholeFileOutput output_;
  bool json_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::map<std::size_t, std::pair<std::size_t, std::string>> held_;
  std::size_t heldBytes_ = 0;
  std::size_t next_ = 0;
};

struct Batch {
  const engine::Model* model = nullptr;
  std::vector<py::ssize_t> shape;
  std::size_t count = 0;
  std::vector<InputColumn> columns;  // the lens, then every input
  std::vector<reports::VariedQuantity> varied;
  std::vector<std::size_t> variedColumns;
  Outputs outputs;
  bool keep = true;  // fill the output arrays
  OrderedFile* file = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> completed{0};
  Texts outcomeTexts, stepTexts, codeTexts, reportTexts;
  std::mutex countsMutex;
  std::map<std::string, std::size_t> outcomeCounts;

  // The designs of points [begin, end).
  void designs(std::size_t begin, std::size_t end, std::vector<engine::Design>& out,
               std::vector<std::vector<double>>* variedValues) const {
    out.clear();
    const std::size_t axes = shape.size();
    std::vector<py::ssize_t> index(axes);
    std::size_t rest = begin;
    for (std::size_t a = axes; a-- > 0;) {
      index[a] = static_cast<py::ssize_t>(rest % static_cast<std::size_t>(shape[a]));
      rest /= static_cast<std::size_t>(shape[a]);
    }
    std::vector<double> values(columns.size());
    for (std::size_t point = begin; point < end; ++point) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const InputColumn& column = columns[c];
        if (!column.data) {
          values[c] = column.scalar;
          continue;
        }
        py::ssize_t offset = 0;
        for (std::size_t a = 0; a < axes; ++a) offset += index[a] * column.strides[a];
        std::memcpy(&values[c], column.data + offset, sizeof(double));
      }
      engine::Design design(*model);
      design.setLens(values[0]);
      for (std::size_t k = 1; k < columns.size(); ++k) design.set(k - 1, values[k]);
      out.push_back(design);
      if (variedValues) {
        std::vector<double> v;
        for (const std::size_t c : variedColumns) v.push_back(values[c]);
        variedValues->push_back(std::move(v));
      }
      for (std::size_t a = axes; a-- > 0;) {
        if (++index[a] < shape[a]) break;
        index[a] = 0;
      }
    }
  }

  void fill(std::size_t point, const engine::Evaluation& evaluation, TextCache& outcomes,
            TextCache& steps, TextCache& codes) {
    const Outputs& o = outputs;
    const auto figures = model->figures();
    for (std::size_t f = 0; f < figures.size(); ++f) {
      const std::optional<double> value = evaluation.figure(f);
      switch (o.kinds[f]) {
        case 0:
          reinterpret_cast<float*>(o.figures[f])[point] =
              value ? static_cast<float>(*value) : std::numeric_limits<float>::quiet_NaN();
          break;
        case 1:
          reinterpret_cast<double*>(o.figures[f])[point] =
              value.value_or(std::numeric_limits<double>::quiet_NaN());
          break;
        default:
          reinterpret_cast<bool*>(o.figures[f])[point] = value && *value != 0;
      }
    }
    const engine::Outcome& outcome = evaluation.outcome;
    o.status[point] = static_cast<std::int16_t>(outcome.status);
    o.ok[point] = outcome.ok();
    o.warnings[point] = static_cast<std::uint8_t>(evaluation.warnings.size());
    o.outcome[point] = static_cast<std::uint8_t>(outcomes.id(outcomeTexts, outcome.kind));
    o.step[point] = static_cast<std::uint8_t>(steps.id(stepTexts, outcome.step));
    o.code[point] = static_cast<std::uint8_t>(codes.id(codeTexts, outcome.code));
    o.report[point] = outcome.report.empty() ? 0 : reportTexts.id(outcome.report);
  }

  void format(std::string& text, std::size_t point,
              const std::vector<double>& variedValues, const engine::Evaluation& evaluation) const {
    if (file->json()) {
      text += point == 0 ? "\n" : ",\n";
      text += engine::jsonText(reports::jsonRecord(*model, varied, variedValues, evaluation),
                               model->precision());
    } else {
      reports::appendCsvRow(text, *model, varied, variedValues, evaluation);
    }
  }

  // Points taken in blocks of about 20 ms of work by every thread, in order.
  void work(int jobs) {
    std::atomic<std::size_t> next{0};
    platform::runUnits(static_cast<std::size_t>(jobs), jobs, [&](std::size_t) {
      std::vector<engine::Design> designs;
      std::vector<std::vector<double>> variedValues;
      TextCache outcomes, steps, codes;
      std::map<std::string_view, std::size_t> counts;
      double perPoint = 0;  // seconds, as measured
      std::size_t done = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (file) file->waitForRoom(stop);
        std::size_t size = 4;
        if (perPoint > 0) size = static_cast<std::size_t>(std::clamp(0.02 / perPoint, 1.0, 4096.0));
        const std::size_t begin = next.fetch_add(size);
        if (begin >= count) break;
        const std::size_t end = std::min(count, begin + size);
        const auto started = std::chrono::steady_clock::now();
        variedValues.clear();
        designs.reserve(end - begin);
        this->designs(begin, end, designs, file ? &variedValues : nullptr);
        const std::vector<engine::Evaluation> evaluations =
            designs.size() == 1 ? std::vector<engine::Evaluation>{model->evaluate(designs[0])}
                                : model->evaluateAll(designs, 1);
        std::string text;
        for (std::size_t k = 0; k < evaluations.size(); ++k) {
          if (keep) fill(begin + k, evaluations[k], outcomes, steps, codes);
          if (file) format(text, begin + k, variedValues[k], evaluations[k]);
          ++counts[evaluations[k].outcome.kind];
        }
        if (file) file->deliver(begin, end, std::move(text));
        completed.fetch_add(end - begin);
        done += end - begin;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        perPoint = took.count() / static_cast<double>(end - begin);
      }
      const std::lock_guard lock(countsMutex);
      for (const auto& [kind, n] : counts) outcomeCounts[std::string(kind)] += n;
      return done;
    });
  }
};

template <class T>
py::array_t<T> vectorArray(std::size_t n) {
  return py::array_t<T>(static_cast<py::ssize_t>(n));
}

// Many calculations: lens and every input a number or an array broadcast to shape. Returns
// the figures and outcomes as arrays of one element per point in C order (with keep), the
// texts their numbers stand for, and the counts of the outcomes; with out, streams the
// records to that file (CSV, or JSON for a name ending in .json) as points complete.
py::dict sweepPoints(const std::string& modelName, py::handle lens, const py::dict& inputs,
               const std::vector<py::ssize_t>& shape, int jobs,
               const std::optional<std::string>& out, const std::vector<std::string>& varied,
               bool keep) {
  const engine::Model& model = modelNamed(modelName);
  auto batch = std::make_unique<Batch>();
  batch->model = &model;
  batch->shape = shape;
  batch->count = 1;
  for (const py::ssize_t side : shape) batch->count *= static_cast<std::size_t>(side);
  batch->keep = keep;
  const auto declarations = model.inputs();
  batch->columns.resize(declarations.size() + 1);
  std::vector<py::object> held;  // the arrays whose data the columns read
  auto column = [&](InputColumn& c, py::handle value, auto&& scalar) {
    if (py::isinstance<py::array>(value)) {
      auto array = py::reinterpret_borrow<py::array>(value);
      if (array.dtype().kind() != 'f' || array.itemsize() != 8 ||
          static_cast<std::size_t>(array.ndim()) != shape.size()) {
        throw py::value_error("a sweep's arrays are float64 of the sweep's shape");
      }
      for (std::size_t a = 0; a < shape.size(); ++a) {
        if (array.shape(static_cast<py::ssize_t>(a)) != shape[a]) {
          throw py::value_error("a sweep's arrays are float64 of the sweep's shape");
        }
        c.strides.push_back(array.strides(static_cast<py::ssize_t>(a)));
      }
      c.data = static_cast<const char*>(array.data());
      held.push_back(array);
    } else {
      c.scalar = scalar(value);
    }
  };
  column(batch->columns[0], lens,
         [&](py::handle v) { return numberOf("lens", v, model.precision()); });
  for (const auto& [key, value] : inputs) {
    const std::size_t index = inputIndex(model, py::str(key).cast<std::string>());
    column(batch->columns[index + 1], value,
           [&](py::handle v) { return inputValue(model, index, v); });
  }
  for (std::size_t k = 0; k < declarations.size(); ++k) {
    if (!inputs.contains(py::str(std::string(declarations[k].name)))) {
      batch->columns[k + 1].scalar = declarations[k].start;
    }
  }
  py::dict used;  // the numbers of every input given as a number, or the start values
  for (std::size_t k = 0; k < declarations.size(); ++k) {
    if (!batch->columns[k + 1].data) {
      used[py::str(std::string(declarations[k].name))] =
          inputObject(declarations[k], batch->columns[k + 1].scalar);
    }
  }
  if (!batch->columns[0].data) used["lens"] = shown(model.precision(), batch->columns[0].scalar);
  for (const std::string& name : varied) {
    if (name == "lens") {
      batch->varied.push_back({"lens", engine::kLensUnit, model.precision()});
      batch->variedColumns.push_back(0);
    } else {
      const std::size_t index = inputIndex(model, name);
      batch->varied.push_back({declarations[index].name, declarations[index].unit, declarations[index].precision});
      batch->variedColumns.push_back(index + 1);
    }
  }

  py::dict result;
  const std::size_t n = keep ? batch->count : 0;
  const auto figures = model.figures();
  for (const engine::FigureSpec& figure : figures) {
    py::array array;
    std::uint8_t kind = 2;
    if (figure.kind == engine::FigureKind::Flag) {
      array = vectorArray<bool>(n);
    } else if (figure.precision == engine::Precision::Float) {
      array = vectorArray<float>(n), kind = 0;
    } else {
      array = vectorArray<double>(n), kind = 1;
    }
    batch->outputs.figures.push_back(static_cast<char*>(array.mutable_data()));
    batch->outputs.kinds.push_back(kind);
    result[py::str(std::string(figure.name))] = array;
  }
  auto status = vectorArray<std::int16_t>(n);
  auto ok = vectorArray<bool>(n);
  auto warnings = vectorArray<std::uint8_t>(n);
  auto outcome = vectorArray<std::uint8_t>(n), step = vectorArray<std::uint8_t>(n),
       code = vectorArray<std::uint8_t>(n);
  auto report = vectorArray<std::uint32_t>(n);
  batch->outputs.status = status.mutable_data();
  batch->outputs.ok = ok.mutable_data();
  batch->outputs.warnings = warnings.mutable_data();
  batch->outputs.outcome = outcome.mutable_data();
  batch->outputs.step = step.mutable_data();
  batch->outputs.code = code.mutable_data();
  batch->outputs.report = report.mutable_data();
  batch->reportTexts.id("");

  std::unique_ptr<OrderedFile> file;
  if (out) {
    if (out->empty()) throw py::value_error("out needs a file name");
    const bool json = out->size() >= 5 && out->compare(out->size() - 5, 5, ".json") == 0;
    file = std::make_unique<OrderedFile>(*out, json);
    batch->file = file.get();
    if (json) {
      file->write("[");
    } else {
      std::string header;
      reports::appendCsvHeader(header, model, batch->varied);
      file->write(header);
    }
  }
  if (jobs <= 0) jobs = platform::availableProcessors();
  jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs),
                                                std::max<std::size_t>(1, batch->count / 4)));
  if (batch->count <= 4) {
    // A few points: no thread to start, nothing long to interrupt.
    py::gil_scoped_release release;
    batch->work(1);
  } else {
    runInterruptibly([&] { batch->work(jobs); }, batch->stop);
  }
  if (file) {
    if (file->json()) file->write(batch->count == 0 ? "]\n" : "\n]\n");
    if (std::string error; !file->commit(error)) throwOsError(error);
  }
  result["status"] = status;
  result["ok"] = ok;
  result["warnings"] = warnings;
  result["outcome"] = outcome;
  result["step"] = step;
  result["code"] = code;
  result["report"] = report;
  py::dict texts;
  texts["outcome"] = batch->outcomeTexts.list();
  texts["step"] = batch->stepTexts.list();
  texts["code"] = batch->codeTexts.list();
  texts["report"] = batch->reportTexts.list();
  result["texts"] = texts;
  py::dict counts;
  for (const auto& [kind, count] : batch->outcomeCounts) counts[py::str(kind)] = count;
  result["counts"] = counts;
  result["inputs"] = used;
  return result;
}

// ---- The search for the best design --------------------------------------------------------------

py::dict optimizeDesign(const std::string& modelName, const std::vector<std::string>& vary,
                        const std::optional<std::string>& minimize,
                        const std::optional<std::string>& maximize,
                        const std::vector<std::string>& targets,
                        const std::vector<std::string>& requirements, double tolerance,
                        const py::dict& inputs, py::handle lens, int jobs, int grid) {
  const engine::Model& model = modelNamed(modelName);
  optimize::DesignProblem problem;
  problem.base = designOf(model, inputs, lens);
  std::vector<std::string> fixedNames;
  for (const auto& [key, value] : inputs) fixedNames.push_back(py::str(key).cast<std::string>());
  auto fail = [](const std::optional<std::string>& error) {
    if (error) throw py::value_error(*error);
  };
  for (const std::string& text : vary) {
    optimize::Variable variable;
    fail(service::parseVariable(model, text, variable));
    problem.variables.push_back(variable);
  }
  for (const auto& [text, sense] : {std::pair{minimize, optimize::Sense::Minimize},
                                    std::pair{maximize, optimize::Sense::Maximize}}) {
    if (!text) continue;
    optimize::Figure figure{};
    fail(service::parseFigure(model, *text, figure));
    problem.objective = optimize::Objective{figure, sense};
  }
  for (const std::string& text : targets) {
    optimize::Constraint constraint;
    fail(service::parseTarget(model, text, constraint));
    problem.constraints.push_back(constraint);
  }
  for (const std::string& text : requirements) {
    optimize::Constraint constraint;
    fail(service::parseRequirement(model, text, constraint));
    problem.constraints.push_back(constraint);
  }
  problem.tolerance = tolerance;
  problem.jobs = jobs;
  problem.gridPoints = grid;
  fail(service::checkProblem(problem, fixedNames));

  optimize::OptimizationResult result;
  std::atomic<bool> stop{false};
  problem.stop = &stop;
  std::vector<optimize::Evaluation> gridPoints;
  runInterruptibly(
      [&] {
        result = optimize::optimizeDesign(problem, [&](std::span<const optimize::Evaluation> block) {
          gridPoints.insert(gridPoints.end(), block.begin(), block.end());
        });
      },
      stop);

  const engine::Precision precision = model.precision();
  auto evaluationDict = [&](const optimize::Evaluation& e) {
    py::dict d;
    py::dict valuesDict;
    for (std::size_t k = 0; k < problem.variables.size(); ++k) {
      valuesDict[py::str(std::string(problem.variables[k].parameter.name))] =
          shown(precision, e.values[k]);
    }
    d["values"] = valuesDict;
    d["status"] = e.result.outcome.status;
    d["computed"] = e.computed;
    d["feasible"] = e.feasible;
    py::dict figures;
    for (const optimize::Figure& figure : optimize::numberFigures(model)) {
      figures[py::str(std::string(figure.name))] =
          shown(precision, optimize::figureValue(e.result, figure).value_or(std::nan("")));
    }
    d["figures"] = figures;
    return d;
  };

  py::dict out;
  out["feasible"] = result.feasible;
  out["calculations"] = result.calculations();
  out["gridCalculations"] = result.gridCount;
  out["seconds"] = result.seconds;
  out["grid"] = result.gridShape;
  if (result.best) {
    const optimize::Evaluation& best = result.evaluations[*result.best];
    const optimize::Design design = optimize::designOf(problem, best);
    py::dict bestDict = evaluationDict(best);
    py::dict bestInputs;
    const auto declarations = model.inputs();
    for (std::size_t k = 0; k < declarations.size(); ++k) {
      bestInputs[py::str(std::string(declarations[k].name))] = inputObject(declarations[k], design.value(k));
    }
    bestDict["inputs"] = bestInputs;
    bestDict["lens"] = shown(precision, design.lens());
    bestDict["command"] =
        service::commandLine(service::runArguments(problem, design, fixedNames), std::nullopt);
    py::list constraints;
    for (const optimize::Constraint& constraint : problem.constraints) {
      const auto state =
          optimize::judgeConstraint(constraint, design, best.result, problem.tolerance);
      py::dict c;
      c["constraint"] = constraint.text();
      c["kind"] = constraint.relation == optimize::Relation::Equal ? "target" : "requirement";
      c["figure"] = shown(precision, state.figure);
      c["reference"] = shown(precision, state.reference);
      c["met"] = state.met;
      constraints.append(c);
    }
    bestDict["constraints"] = constraints;
    out["best"] = bestDict;
  } else {
    out["best"] = py::none();
  }
  out["message"] = result.feasible ? std::string() : service::infeasibleMessage(problem, result);
  out["notice"] = result.notice;
  py::list gridHistory;
  for (const optimize::Evaluation& point : gridPoints) gridHistory.append(evaluationDict(point));
  out["gridHistory"] = gridHistory;
  py::list refinements;
  for (const auto& refinement : result.refinements) {
    py::dict r;
    r["start"] = refinement.start;
    r["method"] = refinement.method;
    r["result"] = refinement.codeName;
    py::list history;
    for (const std::size_t i : refinement.evaluations) {
      history.append(evaluationDict(result.evaluations[i]));
    }
    r["history"] = history;
    refinements.append(r);
  }
  out["refinements"] = refinements;
  return out;
}

// The tables of every model; a model that is not available yet says why.
py::list models() {
  py::list list;
  for (const engine::ModelEntry& entry : engine::modelEntries()) {
    const engine::Model* model = entry.model();
    py::dict d;
    if (model) {
      d = pythonOf(engine::modelJson(*model), model->precision());
    } else {
      d["name"] = std::string(entry.name);
      d["message"] = std::get<std::string>(engine::findModel(entry.name));
    }
    d["available"] = model != nullptr;
    list.append(d);
  }
  return list;
}

}  // namespace

PYBIND11_MODULE(_crtbeam, m) {
  m.doc() = "The native calculation of crtbeam; use the package crtbeam instead.";
  m.attr("DEFAULT_MODEL") = std::string(engine::defaultModel().name());
  m.attr("VERSION") = CRTBEAM_VERSION;
  m.def("models", &models);
  m.def("check_design", &checkDesign, py::arg("model"), py::arg("inputs"), py::arg("lens"));
  m.def("check_values", &checkValues, py::arg("model"), py::arg("name"), py::arg("values"));
  py::class_<Calculation>(m, "Calculation")
      .def("figures", &Calculation::figures)
      .def("outcome", &Calculation::outcome)
      .def("warnings", &Calculation::warnings)
      .def("summary", &Calculation::summary)
      .def("trajectory", &Calculation::trajectory)
      .def("inputs", &Calculation::inputs)
      .def("lens", &Calculation::lens)
      .def("model", [](const Calculation& c) { return std::string(c.model().name()); })
      .def("ok", [](const Calculation& c) { return c.evaluation.outcome.ok(); })
      .def("write_results", &Calculation::writeResults, py::arg("path"))
      .def("column", &Calculation::column, py::arg("path"), py::arg("width"), py::arg("height"))
      .def("save_design", &Calculation::saveDesign, py::arg("path"));
  m.def("read_design", &readDesign, py::arg("text"), py::arg("name"), py::arg("json"));
  m.attr("LARGEST_DESIGN_FILE") = service::kLargestDesignFile;
  m.def("run", &run, py::arg("model"), py::arg("inputs"), py::arg("lens"));
  m.def("sweep", &sweepPoints, py::arg("model"), py::arg("lens"), py::arg("inputs"), py::arg("shape"),
        py::arg("jobs"), py::arg("out"), py::arg("varied"), py::arg("keep"));
  m.def("optimize", &optimizeDesign, py::arg("model"), py::arg("vary"), py::arg("minimize"),
        py::arg("maximize"), py::arg("targets"), py::arg("requirements"), py::arg("tolerance"),
        py::arg("inputs"), py::arg("lens"), py::arg("jobs"), py::arg("grid"));
}

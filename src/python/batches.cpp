#include "python/batches.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/json.hpp"
#include "engine/model.hpp"
#include "files/whole_file.hpp"
#include "platform/work_pool.hpp"
#include "python/interruptible.hpp"
#include "python/values.hpp"
#include "sweep/sweep_grid.hpp"
#include "reports/sweep_records.hpp"

namespace crtbeam::python {

// ---- Batches ----------------------------------------------------------------------------------

namespace {

// Texts of a batch's points by a small number each (the outcomes, steps, codes, reports and
// the warnings' kinds), first seen first. A text keeps its place in memory while the batch
// lasts.
class Texts {
 public:
  // The text's number, and the text as kept.
  std::pair<std::uint32_t, std::string_view> id(std::string_view text) {
    const std::lock_guard lock(mutex_);
    const auto found = ids_.find(text);
    if (found != ids_.end()) return {found->second, found->first};
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(text);
    ids_.emplace(names_.back(), id);
    return {id, names_.back()};
  }
  py::list list() const {
    py::list list;
    for (const std::string& name : names_) list.append(name);
    return list;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> names_;
  std::map<std::string_view, std::uint32_t, std::less<>> ids_;
};

// A thread's memory of the texts it has numbered, so that a point seldom takes the lock.
struct TextCache {
  std::unordered_map<std::string_view, std::uint32_t> known;
  std::uint32_t id(Texts& texts, std::string_view text) {
    if (const auto found = known.find(text); found != known.end()) return found->second;
    const auto [id, kept] = texts.id(text);
    known.emplace(kept, id);
    return id;
  }
};

// The caches of one thread for one batch.
struct TextCaches {
  std::uint64_t batch = 0;
  TextCache outcomes, steps, codes, warnings;
  std::string kinds;  // the warnings' kinds of a point, as they are put together
};

std::atomic<std::uint64_t> batchesMade{0};

}  // namespace

namespace {

// One input column of a batch: a number for every point, or an array broadcast to the batch's
// shape (any strides).
struct InputColumn {
  double scalar = 0;
  const char* data = nullptr;
  std::vector<py::ssize_t> strides;  // bytes, per axis of the shape
};

}  // namespace

namespace {

// The output arrays of a batch, one element per point.
struct Outputs {
  std::vector<char*> figures;  // per figure: float, double or bool elements
  std::vector<std::uint8_t> kinds;  // 0 float, 1 double, 2 bool
  std::int16_t* status = nullptr;
  bool* ok = nullptr;
  std::uint8_t* warnings = nullptr;
  std::uint8_t *outcome = nullptr, *step = nullptr, *code = nullptr;
  std::uint32_t *report = nullptr, *warningKinds = nullptr;
};

}  // namespace

namespace {

// The records of a batch written into a file (CSV or JSON, as `crtbeam sweep` writes them),
// through a temporary file put in place at the end.
class RecordFile {
 public:
  RecordFile(const std::string& path, bool json) : output_(path), json_(json) {
    if (!output_.ok()) throwOsError(output_.error());
    file_ = std::fopen(output_.temporaryPath().c_str(), "wb");
    if (!file_) throwOsError("cannot write " + path + ": " + std::strerror(errno));
  }
  ~RecordFile() {
    if (file_) std::fclose(file_);
  }
  bool json() const { return json_; }

  void write(std::string_view text) {
    if (!failed_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      failed_ = true;
      error_ = std::strerror(errno);
    }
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
  files::WholeFileOutput output_;
  bool json_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::string error_;
};

// Thrown out of the model's batch to end it when the batch is told to stop.
struct Stopped {};

// Points taken at once into one batch of the model: the model shares work between the points
// of a window whatever their order (the classic model one first pass between all the points
// of equal inputs), as the command line's sweep does. A window of records to write holds their
// text, so it is smaller.
constexpr std::size_t kWindowPoints = std::size_t{1} << 18;
constexpr std::size_t kRecordWindowPoints = std::size_t{1} << 16;

}  // namespace

namespace {

struct Batch {
  const engine::Model* model = nullptr;
  std::vector<py::ssize_t> shape;
  std::size_t count = 0;
  std::vector<InputColumn> columns;  // the lens, then every input
  std::vector<reports::VariedQuantity> varied;
  std::vector<std::size_t> variedColumns;
  Outputs outputs;
  bool keep = true;  // fill the output arrays
  RecordFile* file = nullptr;
  std::atomic<bool> stop{false};
  const std::uint64_t id = ++batchesMade;
  Texts outcomeTexts, stepTexts, codeTexts, reportTexts, warningTexts;
  std::array<std::atomic<std::size_t>, 256> outcomeCounts{};  // by the outcome's number

  // The values of point's columns (the lens, then every input).
  void valuesAt(std::size_t point, double* values) const {
    const std::size_t axes = shape.size();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const InputColumn& column = columns[c];
      if (!column.data) {
        values[c] = column.scalar;
        continue;
      }
      py::ssize_t offset = 0;
      std::size_t rest = point;
      for (std::size_t a = axes; a-- > 0;) {
        const auto side = static_cast<std::size_t>(shape[a]);
        offset += static_cast<py::ssize_t>(rest % side) * column.strides[a];
        rest /= side;
      }
      std::memcpy(&values[c], column.data + offset, sizeof(double));
    }
  }

  engine::Design designAt(std::size_t point) const {
    std::array<double, engine::kMaxInputs + 1> values;
    valuesAt(point, values.data());
    engine::Design design(*model);
    design.setLens(values[0]);
    for (std::size_t k = 1; k < columns.size(); ++k) design.set(k - 1, values[k]);
    return design;
  }

  // This thread's caches of the batch's texts.
  TextCaches& caches() const {
    thread_local TextCaches local;
    if (local.batch != id) {
      local = TextCaches();
      local.batch = id;
    }
    return local;
  }

  void fill(std::size_t point, const engine::Evaluation& evaluation, TextCaches& caches) {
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
    o.step[point] = static_cast<std::uint8_t>(caches.steps.id(stepTexts, outcome.step));
    o.code[point] = static_cast<std::uint8_t>(caches.codes.id(codeTexts, outcome.code));
    o.report[point] = outcome.report.empty() ? 0 : reportTexts.id(outcome.report).first;
    std::string& kinds = caches.kinds;
    kinds.clear();
    for (const engine::Warning& warning : evaluation.warnings.items()) {
      if (!kinds.empty()) kinds += ';';
      kinds += warning.kind;
    }
    o.warningKinds[point] = caches.warnings.id(warningTexts, kinds);
  }

  void format(std::string& text, std::size_t point, const engine::Evaluation& evaluation) const {
    std::vector<double> variedValues;
    if (!variedColumns.empty()) {
      std::array<double, engine::kMaxInputs + 1> values;
      valuesAt(point, values.data());
      for (const std::size_t c : variedColumns) variedValues.push_back(values[c]);
    }
    if (file->json()) {
      text += point == 0 ? "\n" : ",\n";
      text += engine::jsonText(reports::jsonRecord(*model, varied, variedValues, evaluation),
                               model->precision());
    } else {
      reports::appendCsvRow(text, *model, varied, variedValues, evaluation);
    }
  }

  // The points of one window [first, first + records.size() or size) handed to the model's
  // batch on jobs threads; with a file, each point's record formatted into records.
  void window(std::size_t first, std::size_t size, int jobs, std::vector<std::string>* records) {
    model->evaluateEach(
        size, [&](std::size_t k) { return designAt(first + k); }, jobs,
        [&](std::size_t k, engine::Evaluation& evaluation) {
          if (stop.load(std::memory_order_relaxed)) throw Stopped{};
          TextCaches& local = caches();
          const std::uint32_t outcome = local.outcomes.id(outcomeTexts, evaluation.outcome.kind);
          outcomeCounts[outcome & 0xff].fetch_add(1, std::memory_order_relaxed);
          if (keep) {
            outputs.outcome[first + k] = static_cast<std::uint8_t>(outcome);
            fill(first + k, evaluation, local);
          }
          if (records) {
            std::string& text = (*records)[k];
            text.clear();
            format(text, first + k, evaluation);
          }
        });
  }

  // Every point, window after window; the records of a window written while the next one
  // computes.
  void work(int jobs) {
    const std::size_t largest = file ? kRecordWindowPoints : kWindowPoints;
    const std::size_t windows = std::max<std::size_t>(1, (count + largest - 1) / largest);
    const std::size_t windowPoints = (count + windows - 1) / windows;
    std::vector<std::string> records[2];
    std::thread writer;
    const auto finishWriting = [&] {
      if (writer.joinable()) writer.join();
    };
    try {
      for (std::size_t w = 0; w < windows && !stop.load(); ++w) {
        const std::size_t first = w * windowPoints;
        const std::size_t size = std::min(windowPoints, count - std::min(count, first));
        std::vector<std::string>* text = nullptr;
        if (file) {
          text = &records[w % 2];
          text->resize(size);
        }
        window(first, size, jobs, text);
        finishWriting();
        if (file) {
          writer = std::thread([this, text] {
            for (const std::string& record : *text) file->write(record);
          });
        }
      }
    } catch (const Stopped&) {
    } catch (...) {
      finishWriting();
      throw;
    }
    finishWriting();
  }
};

}  // namespace

namespace {

template <class T>
py::array_t<T> vectorArray(std::size_t n) {
  return py::array_t<T>(static_cast<py::ssize_t>(n));
}

}  // namespace

// Many calculations: lens and every input a number or an array broadcast to shape. Returns
// the figures and outcomes as arrays of one element per point in C order (with keep), the
// texts their numbers stand for, and the counts of the outcomes; with out, streams the
// records to that file (CSV, or JSON for a name ending in .json) as points complete.
py::dict sweepPoints(const std::string& modelName, py::handle lens, const py::dict& inputs,
                     const std::vector<py::ssize_t>& shape, int jobs,
                     const std::optional<std::string>& out,
                     const std::vector<std::string>& varied, bool keep) {
  const engine::Model& model = modelNamed(modelName);
  auto batch = std::make_unique<Batch>();
  batch->model = &model;
  batch->shape = shape;
  batch->count = 1;
  for (const py::ssize_t side : shape) batch->count *= static_cast<std::size_t>(side);
  batch->keep = keep;
  const auto specs = model.inputs();
  batch->columns.resize(specs.size() + 1);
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
  for (std::size_t k = 0; k < specs.size(); ++k) {
    if (!inputs.contains(py::str(std::string(specs[k].name)))) {
      batch->columns[k + 1].scalar = specs[k].start;
    }
  }
  py::dict used;  // the numbers of every input given as a number, or the start values
  for (std::size_t k = 0; k < specs.size(); ++k) {
    if (!batch->columns[k + 1].data) {
      used[py::str(std::string(specs[k].name))] =
          inputObject(specs[k], batch->columns[k + 1].scalar);
    }
  }
  if (!batch->columns[0].data) used["lens"] = shown(model.precision(), batch->columns[0].scalar);
  for (const std::string& name : varied) {
    if (name == "lens") {
      batch->varied.push_back({"lens", engine::kLensUnit, model.precision()});
      batch->variedColumns.push_back(0);
    } else {
      const std::size_t index = inputIndex(model, name);
      batch->varied.push_back({specs[index].name, specs[index].unit, specs[index].precision});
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
  auto report = vectorArray<std::uint32_t>(n), warningKinds = vectorArray<std::uint32_t>(n);
  batch->outputs.status = status.mutable_data();
  batch->outputs.ok = ok.mutable_data();
  batch->outputs.warnings = warnings.mutable_data();
  batch->outputs.outcome = outcome.mutable_data();
  batch->outputs.step = step.mutable_data();
  batch->outputs.code = code.mutable_data();
  batch->outputs.report = report.mutable_data();
  batch->outputs.warningKinds = warningKinds.mutable_data();
  batch->reportTexts.id("");
  batch->warningTexts.id("");

  std::unique_ptr<RecordFile> file;
  if (out) {
    if (out->empty()) throw py::value_error("out needs a file name");
    const bool json = out->size() >= 5 && out->compare(out->size() - 5, 5, ".json") == 0;
    file = std::make_unique<RecordFile>(*out, json);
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
  result["warningKinds"] = warningKinds;
  py::dict texts;
  texts["outcome"] = batch->outcomeTexts.list();
  texts["step"] = batch->stepTexts.list();
  texts["code"] = batch->codeTexts.list();
  texts["report"] = batch->reportTexts.list();
  texts["warningKinds"] = batch->warningTexts.list();
  result["texts"] = texts;
  py::dict counts;
  const py::list outcomeNames = batch->outcomeTexts.list();
  for (std::size_t k = 0; k < outcomeNames.size(); ++k) {
    counts[outcomeNames[k]] = batch->outcomeCounts[k].load();
  }
  result["counts"] = counts;
  result["inputs"] = used;
  return result;
}

py::array_t<double> lensRows(const std::string& modelName, const py::dict& inputs, double start,
                             double stop) {
  const engine::Model& model = modelNamed(modelName);
  const engine::Design design = designOf(model, inputs, py::float_(model.defaultLens()));
  std::variant<std::vector<double>, std::string> rows;
  {
    py::gil_scoped_release released;
    rows = sweep::lensRows(design, start, stop);
  }
  if (const auto* error = std::get_if<std::string>(&rows)) throw py::value_error(*error);
  return arrayOf<double>(std::get<std::vector<double>>(rows));
}

}  // namespace crtbeam::python

#include "python/batches.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json.hpp"
#include "engine/model.hpp"
#include "files/whole_file.hpp"
#include "platform/work_pool.hpp"
#include "python/interruptible.hpp"
#include "python/values.hpp"
#include "reports/sweep_records.hpp"

namespace crtbeam::python {

// ---- Batches ----------------------------------------------------------------------------------

namespace {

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

}  // namespace

namespace {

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
  std::uint32_t* report = nullptr;
};

}  // namespace

namespace {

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

}  // namespace crtbeam::python

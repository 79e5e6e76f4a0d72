#include "sweep/sweep_run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/units.hpp"
#include "files/streamed_output.hpp"
#include "files/whole_file.hpp"
#include "graphics/sweep_plot.hpp"
#include "platform/child_work.hpp"
#include "platform/escaped_text.hpp"
#include "platform/work_pool.hpp"
#include "reports/sweep_records.hpp"
#include "service/exit_status.hpp"
#include "service/input_settings.hpp"
#include "service/run_messages.hpp"
#include "sweep/point_columns.hpp"
#include "sweep/progress_line.hpp"

namespace crtbeam::sweep {

namespace {

// The points of a window: as many as keep two windows of records well within a hundred
// megabytes (a record's CSV and JSON text take some 700 bytes).
constexpr std::size_t kWindowPoints = std::size_t{1} << 16;
constexpr std::size_t kWindowPointsWithJson = std::size_t{1} << 15;

// ---- Text made on many threads --------------------------------------------------------------

// Text kept for a while, appended by many threads at once, each into blocks of its own, and
// given up all at once (clear, when no thread appends).
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    Cache& cache = cache_;
    if (cache.arena != this || cache.generation != generation_.load(std::memory_order_acquire) ||
        cache.room < text.size()) {
      refill(cache, text.size());
    }
    char* const at = cache.next;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    cache.next += text.size();
    cache.room -= text.size();
    return {at, text.size()};
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    generation_.store(nextGeneration(), std::memory_order_release);
    for (Block& block : used_) {
      if (block.size == kBlockSize) free_.push_back(std::move(block));
    }
    used_.clear();
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 18;
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  struct Cache {
    const TextArena* arena = nullptr;
    std::uint64_t generation = 0;
    char* next = nullptr;
    std::size_t room = 0;
  };

  static std::uint64_t nextGeneration() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
  }

  void refill(Cache& cache, std::size_t needed) {
    const std::lock_guard lock(mutex_);
    Block block;
    if (needed <= kBlockSize && !free_.empty()) {
      block = std::move(free_.back());
      free_.pop_back();
    } else {
      block.size = std::max(kBlockSize, needed);
      block.bytes = std::make_unique_for_overwrite<char[]>(block.size);
    }
    cache = {this, generation_.load(std::memory_order_relaxed), block.bytes.get(), block.size};
    used_.push_back(std::move(block));
  }

  static thread_local Cache cache_;
  std::mutex mutex_;
  std::atomic<std::uint64_t> generation_{nextGeneration()};
  std::vector<Block> used_, free_;
};

thread_local TextArena::Cache TextArena::cache_;

// ---- One point's share of the outputs --------------------------------------------------------

// Text kept elsewhere (in a window's arena, or the model's static texts), as plain values.
struct Text {
  const char* data;
  std::uint32_t size;
  static Text of(std::string_view text) { return {text.data(), static_cast<std::uint32_t>(text.size())}; }
  std::string_view view() const { return {data, size}; }
};

// Made on the thread that computed the point; plain values only, so that a window of them is
// allocated without being initialised.
struct PointRecord {
  Text csv, json;  // the formatted records, in the window's arena
  // What failed, for the counts: the outcome's own static texts.
  Text kind, code, failure, failures;
  double choice;  // the figure the best points are chosen by; NaN when not a candidate
  float spot, excitation;
  engine::Verdict verdict;
  bool completed;
};
static_assert(std::is_trivially_default_constructible_v<PointRecord>);

// A window of consecutive points of the sweep's part. A record is ready once the thread that
// computed its point has made it; the writer takes the records in order as they become ready.
struct Window {
  std::size_t first = 0, count = 0;  // part-local
  std::size_t capacity = 0;
  std::unique_ptr<PointRecord[]> records;
  std::unique_ptr<std::uint8_t[]> ready;
  TextArena text;

  bool isReady(std::size_t k) const {
    return std::atomic_ref<std::uint8_t>(ready[k]).load(std::memory_order_acquire) != 0;
  }
  void markReady(std::size_t k) {
    std::atomic_ref<std::uint8_t>(ready[k]).store(1, std::memory_order_release);
  }
};

void reserveWindow(Window& window, std::size_t capacity) {
  if (window.capacity >= capacity) return;
  window.records = std::make_unique_for_overwrite<PointRecord[]>(capacity);
  window.ready = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  window.capacity = capacity;
}

// ---- The outputs ----------------------------------------------------------------------------

// What failed, said of one point and of several.
std::pair<std::string, std::string> failureName(const PointRecord& record) {
  if (record.code.size > 0) {
    return {"run-time error " + std::string(record.code.view()),
            "run-time errors " + std::string(record.code.view())};
  }
  if (record.failure.size > 0) {
    return {std::string(record.failure.view()), std::string(record.failures.view())};
  }
  return {std::string(record.kind.view()), std::string(record.kind.view())};
}

graphics::SweepPointState plotState(engine::Verdict verdict) {
  switch (verdict) {
    case engine::Verdict::Failed:
      return graphics::SweepPointState::Failed;
    case engine::Verdict::NoFocus:
      return graphics::SweepPointState::NoWaist;
    case engine::Verdict::NoLensPosition:
      return graphics::SweepPointState::NoLensPosition;
    case engine::Verdict::NotConverged:
      return graphics::SweepPointState::NotConverged;
    case engine::Verdict::Design:
      break;
  }
  return graphics::SweepPointState::Ok;
}

std::string plotTitle(const SweepGrid& grid, const std::vector<std::string>& settings) {
  std::string title = grid.axes.size() == 2
                          ? "Spot radius over " + grid.axes[0].name + " and " + grid.axes[1].name
                          : "Spot radius and ampere-turns over " + grid.axes[0].name;
  const engine::Model& model = grid.model();
  std::string fixed;
  if (grid.lens) fixed = "lens = " + engine::numberText(model.precision(), *grid.lens) + " m";
  for (const std::string& name : service::settingNames(settings)) {
    const auto input = engine::findInput(model, name);
    if (!input) continue;
    const std::string_view unit = quantityUnit(model, name);
    fixed += (fixed.empty() ? "" : ", ") + name + " = " +
             engine::inputText(model.inputs()[*input], grid.base.value(*input)) +
             (unit.empty() ? "" : " " + std::string(unit));
  }
  if (!fixed.empty()) title += " (" + fixed + ")";
  return title;
}

// The points whose column pictures are drawn: every completed one, or the best by a figure
// (ties in grid order).
class ColumnChoice {
 public:
  explicit ColumnChoice(std::optional<std::size_t> best) : best_(best) {}

  void add(std::size_t gridIndex, const PointRecord& record) {
    if (!best_) {
      if (record.completed) chosen_.push_back({0, gridIndex});
      return;
    }
    if (std::isnan(record.choice)) return;
    chosen_.push_back({record.choice, gridIndex});
    if (chosen_.size() >= 2 * *best_ + 1024) keepBest();
  }

  // The grid places of the chosen points, in the order of the figure (grid order without one).
  std::vector<std::size_t> points() {
    if (best_) keepBest();
    std::vector<std::size_t> places;
    for (const Candidate& each : chosen_) places.push_back(each.gridIndex);
    return places;
  }

 private:
  struct Candidate {
    double value;
    std::size_t gridIndex;
    bool operator<(const Candidate& other) const {
      return value != other.value ? value < other.value : gridIndex < other.gridIndex;
    }
  };
  void keepBest() {
    if (chosen_.size() > *best_) {
      std::nth_element(chosen_.begin(), chosen_.begin() + static_cast<std::ptrdiff_t>(*best_),
                       chosen_.end());
      chosen_.resize(*best_);
    }
    std::sort(chosen_.begin(), chosen_.end());
  }

  std::optional<std::size_t> best_;
  std::vector<Candidate> chosen_;
};

// Everything the records go to, fed a window at a time in grid order (on the writer thread).
class SweepSinks {
 public:
  SweepSinks(const SweepOutputs& outputs, const SweepGrid& grid)
      : outputs_(outputs), grid_(grid), columns_(outputs.columnsBest) {
    const engine::Model& model = grid.model();
    std::vector<reports::VariedQuantity> varied;
    for (const SweepAxis& axis : grid.axes) varied.push_back({axis.name, axis.unit, axis.precision});
    const PartHeader header = partHeader(outputs.part, grid);
    if (outputs.csvPath) {
      csv_ = std::make_unique<files::StreamedOutput>(*outputs.csvPath);
      std::string head;
      reports::appendCsvHeader(head, model, varied);
      // a part's CSV is a plain CSV; what merge needs to know of it lies beside it
      if (outputs.part.sharded) csvSidecar_ = header.csvSidecar();
      open(*csv_, head);
    }
    if (outputs.jsonPath) {
      json_ = std::make_unique<files::StreamedOutput>(*outputs.jsonPath);
      open(*json_, outputs.part.sharded ? header.jsonOpening() : "[");
    }
    if (outputs.plotPath) {
      std::vector<graphics::SweepPictureAxis> axes;
      for (const SweepAxis& axis : grid.axes) {
        // in the unit a designer reads the axis's values in (mm, kV, ...)
        const double reach = std::max(std::fabs(axis.value(0)), std::fabs(axis.value(axis.count() - 1)));
        engine::ShownUnit shown = engine::shownUnit(axis.unit, reach);
        if (shown.symbol == "-") shown.symbol.clear();
        axes.push_back({axis.name, shown.symbol, axis.count(),
                        [&axis, shown](std::size_t k) { return shown.of(axis.value(k)); },
                        axis.spacing == Spacing::Logarithmic});
      }
      graphics::SweepStateLabels labels;
      for (std::size_t k = 0; k < labels.size(); ++k) {
        labels[k] = std::string(model.verdictLabel(verdictOfState(k)));
      }
      picture_.emplace(std::move(axes), plotTitle(grid, outputs.settings), std::move(labels));
    }
    csvWanted_.store(csv_ && csv_->writing());
    jsonWanted_.store(json_ && json_->writing());
  }

  bool csvWanted() const { return csvWanted_.load(std::memory_order_relaxed); }
  bool jsonWanted() const { return jsonWanted_.load(std::memory_order_relaxed); }
  // Whether anything still wants the points: a record output still written, a picture.
  bool wanted() const { return csvWanted() || jsonWanted() || picture_ || outputs_.columnsFolder; }
  bool failed() const { return failed_; }

  // The k-th record of a window.
  void take(const Window& window, std::size_t k) {
    const PointRecord& record = window.records[k];
    const std::size_t local = window.first + k;
    count(record);
    if (record.verdict == engine::Verdict::Failed && !firstFailed_) {
      firstFailed_ = outputs_.part.gridIndex(local);
    }
    if (picture_) picture_->add(plotState(record.verdict), record.spot, record.excitation);
    if (outputs_.columnsFolder) columns_.add(outputs_.part.gridIndex(local), record);
    if (csvWanted()) write(*csv_, csvWanted_, record.csv.view());
    if (jsonWanted()) {
      write(*json_, jsonWanted_, local == 0 ? "\n" : ",\n");
      if (jsonWanted()) write(*json_, jsonWanted_, record.json.view());
    }
  }

  // The counts said (of a sweep that ran to its end), the record outputs completed.
  void finishRecords(std::size_t total, bool complete) {
    if (complete && !outputs_.quiet) sayCounts(total);
    if (json_ && json_->writing()) {
      // (a part's closing stands on a line of its own, as merge reads it)
      const char* end = outputs_.part.sharded ? "\n]}\n" : total == 0 ? "]\n" : "\n]\n";
      json_->write(end);
    }
    for (files::StreamedOutput* output : {csv_.get(), json_.get()}) {
      if (!output || !output->writing()) continue;
      if (!output->finish()) {
        service::say(output->error());
        failed_ = true;
      } else if (output == csv_.get() && !csvSidecar_.empty()) {
        // put in place once the CSV is, so that the two always belong together
        std::string error;
        if (!files::writeWholeFile(sweep::csvSidecarPath(output->path()), csvSidecar_, error)) {
          service::say("the part's header beside its CSV: " + error);
          failed_ = true;
        }
      }
    }
  }

  graphics::SweepPicture* picture() { return picture_ ? &*picture_ : nullptr; }
  ColumnChoice& columns() { return columns_; }

 private:
  static engine::Verdict verdictOfState(std::size_t state) {
    switch (static_cast<graphics::SweepPointState>(state)) {
      case graphics::SweepPointState::NotConverged: return engine::Verdict::NotConverged;
      case graphics::SweepPointState::Failed: return engine::Verdict::Failed;
      case graphics::SweepPointState::NoWaist: return engine::Verdict::NoFocus;
      case graphics::SweepPointState::NoLensPosition: return engine::Verdict::NoLensPosition;
      case graphics::SweepPointState::Ok: break;
    }
    return engine::Verdict::Design;
  }

  void open(files::StreamedOutput& output, std::string_view head) {
    if (!output.open() || !output.write(head)) {
      if (!output.readerGone()) {
        service::say(output.error());
        failed_ = true;
      }
    }
  }

  void write(files::StreamedOutput& output, std::atomic<bool>& wanted, std::string_view text) {
    if (output.write(text)) return;
    wanted.store(false);
    if (!output.readerGone()) {
      service::say(output.error());
      failed_ = true;
    }
  }

  void count(const PointRecord& record) {
    switch (record.verdict) {
      case engine::Verdict::Failed:
        ++failures_[failureName(record)];
        ++failedCount_;
        break;
      case engine::Verdict::NoFocus:
        ++noFocus_;
        break;
      case engine::Verdict::NotConverged:
        ++notConverged_;
        break;
      case engine::Verdict::NoLensPosition:
        ++noLensPosition_;
        break;
      case engine::Verdict::Design:
        break;
    }
  }

  void sayCounts(std::size_t total) {
    const engine::Model& model = grid_.model();
    const std::string of = " of " + std::to_string(total) + " points ";
    if (failedCount_ > 0) {
      std::string breakdown;
      for (const auto& [what, count] : failures_) {
        breakdown += (breakdown.empty() ? "" : ", ") + std::to_string(count) + " " +
                     (count == 1 ? what.first : what.second);
      }
      service::say(std::to_string(failedCount_) + of + "failed (" + breakdown + ")" +
          noColumnText(*firstFailed_));
    }
    const std::pair<std::size_t, engine::Verdict> others[] = {
        {noLensPosition_, engine::Verdict::NoLensPosition},
        {noFocus_, engine::Verdict::NoFocus},
        {notConverged_, engine::Verdict::NotConverged}};
    for (const auto& [count, verdict] : others) {
      if (count > 0) service::say(std::to_string(count) + of + std::string(model.verdictText(verdict)));
    }
  }

  // "; the first of them, point 0 of the grid; S = 0 m: the gap ... only above 0 m": the inputs
  // of the first failed point that make no column, from the point computed again, which its
  // report does not name (empty when it has none)
  std::string noColumnText(std::size_t point) const {
    const engine::Model& model = grid_.model();
    const engine::Evaluation again = model.evaluate(grid_.point(point), {});
    std::string inputs;
    for (const engine::Warning& warning : again.warnings.items()) {
      if (warning.input >= 0) inputs += "; " + model.describeWarning(warning);
    }
    if (inputs.empty()) return {};
    return "; the first of them, point " + std::to_string(point) + " of the grid" + inputs;
  }

  const SweepOutputs& outputs_;
  const SweepGrid& grid_;
  std::unique_ptr<files::StreamedOutput> csv_, json_;
  std::string csvSidecar_;  // of a part's CSV: its header, written beside it
  std::atomic<bool> csvWanted_{false}, jsonWanted_{false};
  std::optional<graphics::SweepPicture> picture_;
  ColumnChoice columns_;
  std::map<std::pair<std::string, std::string>, std::size_t> failures_;  // by what, one and many
  std::size_t failedCount_ = 0, noFocus_ = 0, notConverged_ = 0, noLensPosition_ = 0;
  std::optional<std::size_t> firstFailed_;  // in the grid
  bool failed_ = false;
};

// The writer thread: takes the records of the window handed to it in grid order as their
// points are computed, so that the writing goes on beside the computation; a window is handed
// over before its points are computed, and given back once all of it is written.
class WindowWriter {
 public:
  explicit WindowWriter(SweepSinks& sinks) : sinks_(sinks) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // no thread to be had: each window is written once it is computed, on this thread
    }
  }
  ~WindowWriter() { stop(); }

  // After the window's points are computed: wakes the writer for the rest of it, or without a
  // writer thread, writes it now.
  void computed(Window& window) {
    if (thread_.joinable()) {
      const std::lock_guard lock(mutex_);
      changed_.notify_all();
      return;
    }
    for (std::size_t k = 0; k < window.count; ++k) sinks_.take(window, k);
  }

  // Waits until window is written (or was never handed over). Rethrows what the writer threw.
  void waitFor(const Window& window) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || (pending_ != &window && writing_ != &window); });
    if (failure_) std::rethrow_exception(failure_);
  }

  // Hands over a window whose records are being made.
  void hand(Window& window) {
    if (!thread_.joinable()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || pending_ == nullptr; });
    if (failure_) std::rethrow_exception(failure_);
    pending_ = &window;
    changed_.notify_all();
  }

  // Waits until every window handed over is written, and ends the thread.
  void finish() {
    if (!thread_.joinable()) return;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return failure_ || (pending_ == nullptr && writing_ == nullptr); });
    }
    stop();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void run() {
    for (;;) {
      Window* window = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || pending_ != nullptr; });
        if (pending_ == nullptr) return;
        window = writing_ = pending_;
        pending_ = nullptr;
        changed_.notify_all();
      }
      try {
        for (std::size_t k = 0; k < window->count; ++k) {
          // Points complete in the order of the batch's units, not of the grid: wait for the
          // next one in grid order, looking again every millisecond (a wake-up for every
          // point would cost the computing threads more) and at once when the window is done.
          if (!window->isReady(k)) {
            std::unique_lock lock(mutex_);
            while (!stopping_ && !window->isReady(k)) {
              changed_.wait_for(lock, std::chrono::milliseconds(1));
            }
            if (stopping_) return;
          }
          sinks_.take(*window, k);
        }
      } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
      const std::lock_guard lock(mutex_);
      writing_ = nullptr;
      changed_.notify_all();
      if (failure_) return;
    }
  }

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  SweepSinks& sinks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Window* pending_ = nullptr;
  Window* writing_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::exception_ptr failure_;
  std::thread thread_;
};

// ---- Formatting on the computing threads ----------------------------------------------------

struct RecordFormat {
  const engine::Model& model;
  std::vector<reports::VariedQuantity> varied;
  std::size_t spot, excitation;
  std::optional<std::size_t> choiceFigure;  // --columns-best: the figure
};

void makeRecord(const RecordFormat& format, const SweepGrid& grid, std::size_t gridIndex,
                const engine::Evaluation& evaluation, bool csv, bool json, TextArena& text,
                PointRecord& record) {
  thread_local std::string scratch;
  std::array<double, 2> values{};
  grid.axisValues(gridIndex, values);
  const std::span<const double> varied(values.data(), grid.axes.size());
  record.csv = record.json = Text::of({});
  if (csv) {
    scratch.clear();
    reports::appendCsvRow(scratch, format.model, format.varied, varied, evaluation);
    record.csv = Text::of(text.keep(scratch));
  }
  if (json) {
    scratch.clear();
    reports::appendJsonRecord(scratch, format.model, format.varied, varied, evaluation);
    record.json = Text::of(text.keep(scratch));
  }
  const engine::Outcome& outcome = evaluation.outcome;
  record.kind = Text::of(outcome.kind);
  record.code = Text::of(outcome.code);
  record.failure = Text::of(outcome.failure);
  record.failures = Text::of(outcome.failures);
  record.verdict = evaluation.verdict;
  record.completed = outcome.ok();
  const bool valued = evaluation.verdict == engine::Verdict::Design ||
                      evaluation.verdict == engine::Verdict::NotConverged;
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  record.spot = static_cast<float>(valued ? evaluation.figure(format.spot).value_or(none) : none);
  record.excitation =
      static_cast<float>(valued ? evaluation.figure(format.excitation).value_or(none) : none);
  record.choice = none;
  // A point without a focus (no waist behind the lens) is no design, whatever its figures say.
  if (format.choiceFigure && outcome.ok() && evaluation.verdict != engine::Verdict::NoFocus) {
    const double value = evaluation.figure(*format.choiceFigure).value_or(none);
    if (std::isfinite(value)) record.choice = value;
  }
}

// The threads, and the picture processes, that --jobs asks for.
std::size_t jobsOf(const SweepOutputs& outputs) {
  return static_cast<std::size_t>(outputs.jobs > 0 ? outputs.jobs : platform::availableProcessors());
}

// "40 lens x 2 U2"
std::string gridShape(const SweepGrid& grid) {
  std::string shape;
  for (const SweepAxis& axis : grid.axes) {
    shape += (shape.empty() ? "" : " x ") + std::to_string(axis.count()) + " " + axis.name;
  }
  return shape;
}

// ---- Pictures on helper processes -----------------------------------------------------------

bool drawPictures(const SweepOutputs& outputs, const SweepGrid& grid, SweepSinks& sinks) {
  struct Picture {
    std::string path;
    std::optional<std::size_t> point;  // a column picture's grid place; none: the plot
  };
  std::vector<Picture> pictures;
  if (sinks.picture()) pictures.push_back({*outputs.plotPath, std::nullopt});
  std::vector<std::size_t> chosen;
  if (outputs.columnsFolder) {
    std::error_code created;
    std::filesystem::create_directories(*outputs.columnsFolder, created);
    if (created) {
      service::say("cannot make the folder " + service::quoteTyped(*outputs.columnsFolder) +
          " for the column pictures: " + created.message());
      if (pictures.empty()) return false;
    } else {
      for (const std::size_t point : sinks.columns().points()) {
        const std::string name = columnPictureName(point, grid.pointCount(), ".png");
        pictures.push_back({(std::filesystem::path(*outputs.columnsFolder) / name).string(), point});
      }
    }
  }
  if (pictures.empty()) return true;
  const auto started = std::chrono::steady_clock::now();
  ProgressLine progress("crtbeam sweep", "pictures", pictures.size(),
                        ProgressLine::wanted(outputs.quiet));
  const bool drawn = platform::runInChildren(
      pictures.size(), outputs.jobs,
      [&](std::size_t k) {
        const Picture& picture = pictures[k];
        std::string error;
        const bool written =
            picture.point
                ? writePointColumnPicture(grid.point(*picture.point), picture.path, error)
                : graphics::writeSweepPlot(*sinks.picture(), picture.path, error);
        return written ? std::string() : error.empty() ? "cannot draw " + picture.path : error;
      },
      [&](std::size_t finished, const std::string& failure) {
        if (!failure.empty()) {
          progress.finish();
          service::say(failure);
        }
        progress.update(finished);
      });
  progress.finish();
  if (outputs.verbose) {
    char time[64];
    std::snprintf(time, sizeof time, " in %.3f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    service::say(std::to_string(pictures.size()) + (pictures.size() == 1 ? " picture" : " pictures") +
        " drawn on " + std::to_string(std::min<std::size_t>(pictures.size(), jobsOf(outputs))) +
        (pictures.size() == 1 ? " process" : " processes") + time);
  }
  return drawn;
}

// --verbose: the points computed, the grid and the time it took (the records written with them).
void sayComputed(const SweepGrid& grid, std::size_t computed,
                 std::chrono::steady_clock::time_point started) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char time[64];
  std::snprintf(time, sizeof time, " in %.3f s (%.0f points/s)", seconds,
                seconds > 0 ? static_cast<double>(computed) / seconds : 0.0);
  service::say(std::to_string(computed) + " points (" + gridShape(grid) + ")" + time);
}

// --verbose: the outputs written.
void sayWritten(const SweepOutputs& outputs) {
  const std::pair<const char*, const std::optional<std::string>*> written[] = {
      {"CSV", &outputs.csvPath},
      {"JSON", &outputs.jsonPath},
      {"picture", &outputs.plotPath},
      {"column pictures", &outputs.columnsFolder}};
  for (const auto& [what, path] : written) {
    if (!*path) continue;
    service::say(std::string(what) + " written to " +
        (**path == "-" ? std::string("standard output")
                       : platform::escapeControlCharacters(**path)));
  }
}

}  // namespace

int runSweep(const SweepOutputs& outputs, const SweepGrid& grid) {
  const engine::Model& model = grid.model();
  const SweepPart& part = outputs.part;
  const std::size_t total = part.pointCount();
  const auto started = std::chrono::steady_clock::now();
  if (outputs.verbose) {
    service::say("sweep of " + std::string(model.title()) + ": " + std::to_string(grid.pointCount()) +
        " points (" + gridShape(grid) + ")" +
        (part.sharded ? ", part " + std::to_string(part.index) + " of " + std::to_string(part.count) +
                            " with " + std::to_string(total) + " of them"
                      : "") +
        ", on " + std::to_string(jobsOf(outputs)) +
        " threads");
  }
  const engine::FigureRoles roles = model.roles();
  RecordFormat format{model, {}, *engine::findFigure(model, roles.spot),
                      *engine::findFigure(model, roles.excitation), std::nullopt};
  for (const SweepAxis& axis : grid.axes) {
    format.varied.push_back({axis.name, axis.unit, axis.precision});
  }
  if (outputs.columnsFolder && outputs.columnsBest) format.choiceFigure = outputs.columnsFigure;

  SweepSinks sinks(outputs, grid);
  if (!sinks.wanted()) return service::kStatusOutputFailed;

  const std::size_t largest = outputs.jsonPath ? kWindowPointsWithJson : kWindowPoints;
  const std::size_t windows = std::max<std::size_t>(1, (total + largest - 1) / largest);
  const std::size_t windowPoints = (total + windows - 1) / windows;
  Window pair[2];
  std::size_t computed = 0;
  {
    ProgressLine progress("crtbeam sweep", "points", total, ProgressLine::wanted(outputs.quiet));
    WindowWriter writer(sinks);
    for (std::size_t w = 0; w < windows && sinks.wanted(); ++w) {
      Window& window = pair[w % 2];
      writer.waitFor(window);
      window.first = w * windowPoints;
      window.count = std::min(windowPoints, total - std::min(total, window.first));
      reserveWindow(window, window.count);
      window.text.clear();
      if (window.count > 0) std::memset(window.ready.get(), 0, window.count);
      writer.hand(window);
      const bool csv = sinks.csvWanted(), json = sinks.jsonWanted();
      model.evaluateEach(
          window.count,
          [&](std::size_t k) { return grid.point(part.gridIndex(window.first + k)); },
          outputs.jobs,
          [&](std::size_t k, engine::Evaluation& evaluation) {
            makeRecord(format, grid, part.gridIndex(window.first + k), evaluation, csv, json,
                       window.text, window.records[k]);
            window.markReady(k);
          },
          {}, [&](std::size_t done) { progress.update(window.first + done); });
      writer.computed(window);
      computed += window.count;
    }
    writer.finish();
  }
  sinks.finishRecords(total, computed == total);
  if (outputs.verbose) sayComputed(grid, computed, started);
  const bool drawn = drawPictures(outputs, grid, sinks);
  const int status = sinks.failed() || !drawn ? service::kStatusOutputFailed : service::kStatusDone;
  if (outputs.verbose && status == service::kStatusDone) sayWritten(outputs);
  return status;
}

}  // namespace crtbeam::sweep

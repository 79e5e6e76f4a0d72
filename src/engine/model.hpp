// The one door to every model of the column: a design (the model, the lens position, the input
// values) in, an evaluation (the outcome, the figures, the design warnings and, on request, the
// trajectory and the run's summary) out. Each model describes itself by two tables, its inputs
// and its figures; the programs (sweep, optimize, the Python module, the pictures, the server)
// read those tables and ask for inputs and figures by name, never for a model's own types.
// docs/architecture.md says what a model provides and how one is added.
#pragma once

#include <array>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace crtbeam::files {
class ResultsFile;
}
namespace crtbeam::terminal {
class StreamConsole;
}

namespace crtbeam::engine {

// The JSON value of the summaries and records (objects keep their members in name order).
// Numbers are doubles; jsonText (engine/json.hpp) writes the floats of the classic model in
// their shortest float form.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, double>;

// How a model holds its numbers: the classic model stores every quantity as a float, the
// physical model computes in double. A value of a Float quantity is always a float widened to
// double, and is written as the shortest text that reads back as that float.
enum class Precision : std::uint8_t { Float, Double };

// value rounded to the nearest float for Float; as it is for Double.
double roundTo(Precision precision, double value);

// The values an input accepts: low to high, each end included or not.
struct Range {
  double low = -std::numeric_limits<double>::max();
  double high = std::numeric_limits<double>::max();
  bool lowIncluded = true, highIncluded = true;
  bool contains(double value) const;
};

// The value of an input left to the model (InputSpec::automatic), and its typed
// text unless the input names another (InputSpec::automaticWord).
inline constexpr double kAutomatic = std::numeric_limits<double>::quiet_NaN();
inline constexpr std::string_view kAutomaticText = "auto";
inline bool isAutomatic(double value) { return std::isnan(value); }

// One option of a choice input ("loop", "solenoid", ...).
struct Choice {
  std::string_view name;
  std::string_view meaning;
};

// One input of a model, as --set, --vary, Python and the JSON summary name it.
struct InputSpec {
  std::string_view name;     // "Ua", as typed
  std::string_view symbol;   // "Ua", "Rk/Ra": as the formulas and reports write it
  std::string_view unit;     // "V", "A/m2"; empty when it has none
  std::string_view meaning;  // "anode potential"
  double start = 0;          // the start value; for a choice the index of its choice
  Range range;               // the values the model accepts
  std::span<const double> keys;      // when not empty, the only values accepted (a table's keys)
  std::string_view keysOf;           // what holds the keys, for messages: "the gun's table"
  std::span<const Choice> choices;   // when not empty, a choice: the value is an index
  Precision precision = Precision::Double;
  // When not empty, the input may be left to the model, which then works it out from the other
  // inputs as this text says ("2.45 k TK / e"); such a value is NaN (kAutomatic), typed as its
  // automaticWord.
  std::string_view automatic;
  // The values that make a column. Outside them a model that still computes the design says so
  // with a design warning (the classic model's inputOutOfRange); columnCondition names what
  // else a column needs of it, in words ("above 2 Rc").
  Range column;
  std::string_view columnCondition;
  // The values a designer's slider runs over (the design page's); a typed value may lie outside
  // it. None when low is not below high.
  Range slider{0, 0};
  bool hasSlider() const { return slider.low < slider.high; }
  // The word an automatic input is typed as: "auto", or "none" for one left out (an aperture).
  std::string_view automaticWord = kAutomaticText;

  bool isChoice() const { return !choices.empty(); }
  bool hasKeys() const { return !keys.empty(); }
  bool hasAutomatic() const { return !automatic.empty(); }
  // Whether the model accepts value (a key, a choice's index, within the range, or the
  // automatic value of an input that has one).
  bool accepts(double value) const;
};

// The span the design page's slider covers for the input of that name.
struct SliderSpan {
  std::string_view name;
  double low, high;
};

// Gives each input of a table the span of its name.
template <std::size_t N>
constexpr void setSliders(std::array<InputSpec, N>& inputs, std::span<const SliderSpan> spans) {
  for (const SliderSpan& span : spans) {
    for (InputSpec& input : inputs) {
      if (span.name == input.name) input.slider = {span.low, span.high};
    }
  }
}


enum class FigureKind : std::uint8_t {
  Number,  // a number with its unit
  Flag,    // true (1) or false (0)
};

// One figure of a model's evaluation.
struct FigureSpec {
  std::string_view name;     // "minRadius", "throw", "NI", as every output names it
  std::string_view unit;     // "m", "A", "1/m"; empty when it has none
  std::string_view meaning;  // "spot radius: the beam radius at the waist"
  FigureKind kind = FigureKind::Number;
  Precision precision = Precision::Double;  // Float: a float of the classic model
};

// A model's table of figures as its adapter writes it: each figure with its accessor, the
// function that reads its value from the model's own result (none: the figure does not apply,
// written as null). specsOf gives the table the door shows.
template <class Result>
struct FigureEntry {
  FigureSpec spec;
  std::optional<double> (*value)(const Result& result);
};
template <class Result, std::size_t N>
constexpr std::array<FigureSpec, N> specsOf(const std::array<FigureEntry<Result>, N>& entries) {
  std::array<FigureSpec, N> specs{};
  for (std::size_t k = 0; k < N; ++k) specs[k] = entries[k].spec;
  return specs;
}

// The figures a picture or a summary of many designs shows first: the size of the spot and the
// excitation of the coil (names in the model's figure table).
struct FigureRoles {
  std::string_view spot;
  std::string_view excitation;
};

// The lens position of every model is a Z in metres.
inline constexpr std::string_view kLensUnit = "m";

// The most inputs and figures a model's tables may hold (designs and evaluations are values of
// a fixed size, so that a batch allocates nothing per point).
inline constexpr std::size_t kMaxInputs = 24;
inline constexpr std::size_t kMaxFigures = 48;

class Model;

// A design: a model, the position of its magnetic lens and a value for each of its inputs, in
// the order of the model's input table. Values are kept in the precision of their input.
class Design {
 public:
  // The model's start values, the lens at the model's default position.
  explicit Design(const Model& model);

  const Model& model() const { return *model_; }
  double lens() const { return lens_; }
  void setLens(double lens);
  double value(std::size_t input) const { return values_[input]; }
  void set(std::size_t input, double value);
  std::span<const double> values() const;

 private:
  const Model* model_;
  double lens_ = 0;
  std::array<double, kMaxInputs> values_{};
};

// How an evaluation ended. Texts are the model's own static texts, but report and message.
struct Outcome {
  std::string_view kind = "done";  // "done", "mathError", "lensRejected", "unknownRkRa", ...
  std::string_view step = "done";  // where it ended: the model's step, "done" when complete
  int status = 0;                  // the exit status of `crtbeam run` for it
  std::string_view code;           // a run-time error's code ("M6103"); empty otherwise
  std::string report;              // the exact run-time error report; empty otherwise
  std::string message;             // why it ended, where no report says it
  // What failed, said of one point and of several ("lens position rejected"); empty for a
  // run-time error (its code says it) and when done.
  std::string_view failure, failures;

  bool ok() const { return kind == "done"; }
};

// A design warning: where the design leaves the model's assumptions.
struct Warning {
  std::string_view kind;   // "steepSlope", ... (the model's static text)
  std::uint8_t code = 0;   // the model's own number of the kind
  std::int8_t pass = 0;    // the integration pass of the classic model (1, 2); 0 where none
  std::int8_t input = -1;  // the input it is about (its place in the model's table); -1: none
  double Z = 0;            // where it applies first, m
  double value = 0;        // what triggered it
};

// The warnings of one evaluation, in the order found.
class WarningList {
 public:
  static constexpr std::size_t kCapacity = 12;
  void add(const Warning& warning) {
    if (count_ < items_.size()) items_[count_++] = warning;
  }
  bool has(std::string_view kind) const;
  std::span<const Warning> items() const { return {items_.data(), count_}; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::array<Warning, kCapacity> items_{};
  std::size_t count_ = 0;
};

// What an evaluation's figures are worth, worst last: a design (completed, converged and
// focused); one whose integration did not converge; one that completed without a focus (its
// figures describe none); one whose lens the model has no place for at that position (the
// classic model places it only at a stored row of its first pass), which has no figures but
// is no failure of the design; one that failed.
enum class Verdict : std::uint8_t { Design, NotConverged, NoFocus, NoLensPosition, Failed };

enum class ColumnKind : std::uint8_t { Number, Integer, Flag };

// One column of a trajectory.
struct TrajectoryColumn {
  std::string_view name;   // "Z", "dRdZ": as the JSON summary and Python name it
  std::string_view label;  // "Z (m)", "dR/dZ": as the CSV header writes it
  ColumnKind kind = ColumnKind::Number;
  Precision precision = Precision::Double;
};

// A stretch of a trajectory's rows that the model's summary describes in one of its sections
// (the classic model's two passes): rows [begin, end), of which [begin, drawnEnd) belong to the
// envelope as it is drawn (the first pass up to the lens, then the second pass).
struct TrajectoryPart {
  std::string_view section;
  std::size_t begin = 0, end = 0, drawnEnd = 0;
};

// The beam along the column as the model recorded it, column by column.
struct Trajectory {
  std::span<const TrajectoryColumn> columns;
  std::vector<std::vector<double>> values;  // one vector per column, all of one length
  std::vector<TrajectoryPart> parts;
  std::size_t rows() const { return values.empty() ? 0 : values.front().size(); }
};

// A file of the model's own making (the classic model's results file): its bytes, and the
// media type and name a download gives it.
struct ModelFile {
  std::string bytes;
  std::string_view mediaType;  // "text/plain; charset=IBM866"
  std::string_view fileName;   // "crtbeam.res"
};

struct ColumnPicture;  // engine/column_picture.hpp

// A model's first estimate of one of its figures, shown beside it (the classic model's gun
// estimates NI and beta before the passes).
struct FigureEstimate {
  std::string_view figure;
  double value;
};

// What the model's trajectory plot draws (the classic model's plot of the interactive program):
// its window from 0 to zMax and 0 to rMax, and the stored points of the beam's edge in order.
struct TrajectoryPlot {
  float zMax = 0, rMax = 0;
  std::vector<float> Z, R;
};

// One evaluated design.
class Evaluation {
 public:
  Outcome outcome;
  Verdict verdict = Verdict::Failed;
  WarningList warnings;
  std::shared_ptr<const Trajectory> trajectory;  // when asked for
  std::shared_ptr<const Json> summary;           // when asked for: the run's summary
  // When asked for and the model makes them: its results file (whatever the outcome, as far
  // as the calculation came), and what its column picture draws (of a completed evaluation).
  std::shared_ptr<const ModelFile> resultsFile;
  std::shared_ptr<const ColumnPicture> picture;
  std::shared_ptr<const TrajectoryPlot> plot;  // when asked for, of a completed evaluation
  // With a listing asked for: the model's first estimates of some of its figures.
  std::vector<FigureEstimate> estimates;

  // A figure by its place in the model's table; none when it does not apply (or the
  // evaluation did not complete).
  std::optional<double> figure(std::size_t index) const {
    if (index >= kMaxFigures || !present_[index]) return std::nullopt;
    return figures_[index];
  }
  void setFigure(std::size_t index, std::optional<double> value) {
    present_[index] = value.has_value();
    figures_[index] = value.value_or(0.0);
  }

 private:
  std::array<double, kMaxFigures> figures_{};
  std::bitset<kMaxFigures> present_;
};

// Where a model takes the lens for a design: anywhere, or only at positions of its own (the
// classic model matches the lens to a stored row of its first pass).
struct LensPlaces {
  bool anywhere = true;
  std::vector<double> positions;  // otherwise: those between the bounds asked for, in order
  std::string failure;            // why the model could not say (its first pass failed)
};

// What an evaluation computes beyond the outcome, the figures and the warnings.
struct Request {
  bool trajectory = false;
  bool summary = false;
  bool resultsFile = false;  // the model's own results file, where it writes one
  bool picture = false;      // what its column picture draws, where it has one
  bool plot = false;         // what its trajectory plot draws, where it has one
  // The threads one evaluation may share its own work out to (the physical model's rays); a
  // batch's evaluations each take one, the batch being on the threads already.
  int jobs = 1;
  // For a run that writes a model's own outputs as it computes (`crtbeam run` of a model that
  // writes a listing): its listing, and its results file line by line, so that an end by a
  // signal leaves every line written before it; what each step did, told to note (--verbose);
  // the lens position as typed, for the messages that echo it.
  terminal::StreamConsole* listing = nullptr;
  files::ResultsFile* results = nullptr;
  std::function<void(const std::string& what)> note = {};
  std::string_view lensText = {};
};

using Progress = std::function<void(std::size_t done)>;

// Takes each evaluation of a batch on the thread that computed it, with the place of its design
// in the batch: called once for every design, from several threads at once, in no set order.
// The evaluation may be moved from.
using EvaluationSink = std::function<void(std::size_t design, Evaluation& evaluation)>;
// The k-th design of a batch, made when it is wanted (on any thread).
using DesignSource = std::function<Design(std::size_t k)>;

// A model behind the door.
class Model {
 public:
  virtual ~Model() = default;

  virtual std::string_view name() const = 0;  // "classic", as --model and model= name it
  virtual std::string_view title() const = 0;  // "the classic model", for messages
  virtual std::span<const InputSpec> inputs() const = 0;
  virtual std::span<const FigureSpec> figures() const = 0;
  virtual Precision precision() const = 0;  // of the lens position, warnings and summary
  virtual double defaultLens() const = 0;
  // The lens positions a designer's slider runs over: the base, anywhere a coil stands between
  // the gun and a screen.
  virtual Range lensSlider() const { return {0.03, 0.2}; }
  // The lens positions the model takes (the physical model's within its column's extent).
  virtual Range lensRange() const { return {}; }
  // The lens as an input: its name, symbol, unit, precision and range, for tables and messages.
  InputSpec lensSpec() const;
  virtual FigureRoles roles() const = 0;
  // The columns of its trajectory (empty when it records none).
  virtual std::span<const TrajectoryColumn> trajectoryColumns() const = 0;
  // Whether it describes its column for a picture (Request::picture), draws a trajectory plot
  // (Request::plot), and writes a listing as it computes (Request::listing; its figures are then
  // shown after the listing with its first estimates and its warnings).
  virtual bool hasColumnPicture() const { return false; }
  virtual bool hasTrajectoryPlot() const { return false; }
  virtual bool writesListing() const { return false; }

  // Why the model refuses a design before anything is computed (an input it does not accept),
  // as a message for a usage error; none when it takes it.
  virtual std::optional<std::string> checkDesign(const Design& design) const;
  // Why the model refuses a value of one input; none when it takes it.
  virtual std::optional<std::string> checkInput(std::size_t input, double value) const;
  // Why the model refuses a lens position; none when it takes it.
  std::optional<std::string> checkLens(double lens) const;

  virtual Evaluation evaluate(const Design& design, const Request& request = {}) const = 0;
  // Every design evaluated on jobs threads (0 or less: one per processor), the results in the
  // order of the designs and each equal to evaluate of its design. Progress as in
  // platform::runUnits, and once at the end with the count of all designs. Every design is of
  // this model.
  virtual std::vector<Evaluation> evaluateAll(std::span<const Design> designs, int jobs,
                                              const Request& request = {},
                                              const Progress& progress = {}) const;
  // The same, each evaluation handed to deliver on the thread that computed it instead of
  // gathered, so that a caller that formats or reduces the results holds none of them; the
  // count designs are made by design(k) on the computing threads, so that a caller that makes
  // them (a sweep's grid) holds none of them either. The base computes units of consecutive
  // designs; a model that shares work between designs overrides it (and evaluateAll).
  virtual void evaluateEach(std::size_t count, const DesignSource& design, int jobs,
                            const EvaluationSink& deliver, const Request& request = {},
                            const Progress& progress = {}) const;
  void evaluateEach(std::span<const Design> designs, int jobs, const EvaluationSink& deliver,
                    const Request& request = {}, const Progress& progress = {}) const;

  // The positions between from and to (either way round) where the model takes the lens of
  // design exactly, each one it accepts, from from towards to; the base takes it anywhere.
  virtual LensPlaces lensPlaces(const Design& design, double from, double to) const;

  // One line of English on a warning of this model.
  virtual std::string describeWarning(const Warning& warning) const = 0;
  // Why an evaluation did not complete, for the messages of the outputs it has not ("the lens
  // position was rejected"); the base says the outcome's message.
  virtual std::string whyNotCompleted(const Outcome& outcome) const;
  // The summary of a design that was not computed (`crtbeam run` could not open the results file
  // it writes as it computes): its model, inputs and lens, and how it ended; null for a model
  // whose results file is written after the evaluation.
  virtual std::shared_ptr<const Json> summaryNotStarted(const Design& design) const;
  // How the counts of a sweep say the points of a verdict, after "N of M points" ("did not
  // converge in a pass"); empty for Design and Failed.
  virtual std::string_view verdictText(Verdict verdict) const = 0;
  // What a picture's key calls the points of a verdict ("no waist").
  virtual std::string_view verdictLabel(Verdict verdict) const;
};

// ---- Reading the tables ------------------------------------------------------------------

std::optional<std::size_t> findInput(const Model& model, std::string_view name);
std::optional<std::size_t> findFigure(const Model& model, std::string_view name);
// "j, R0, Ua, ...": the names of a model's inputs or figures, for messages.
std::string inputNames(const Model& model, std::string_view separator = ", ");
std::string figureNames(const Model& model, std::string_view separator = ", ");

// A value as text: the shortest text that reads back as the same number in the given
// precision; a choice's name for a choice input; "auto" for an input left to the model.
std::string numberText(Precision precision, double value);
// What failed, said of one evaluation and of several: "run-time error M6103" / "run-time errors
// M6103", the outcome's failure ("lens position rejected"), or its kind.
std::pair<std::string, std::string> failureNames(const Outcome& outcome);
std::string inputText(const InputSpec& input, double value);

// Every design of any models evaluated on jobs threads, in order; designs of one model are
// handed to it together.
std::vector<Evaluation> evaluateAll(std::span<const Design> designs, int jobs,
                                    const Request& request = {}, const Progress& progress = {});

}  // namespace crtbeam::engine

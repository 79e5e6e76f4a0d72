#include "server/api.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "engine/figure_texts.hpp"
#include "engine/json.hpp"
#include "engine/models.hpp"
#include "engine/units.hpp"
#include "optimize/design_problem.hpp"
#include "optimize/optimizer.hpp"
#include "platform/float_text.hpp"
#include "reports/json_value.hpp"
#include "reports/sweep_records.hpp"
#include "reports/trajectory_data.hpp"
#include "server/api_requests.hpp"
#include "service/design_file.hpp"
#include "service/design_texts.hpp"
#include "service/evaluation.hpp"
#include "service/input_settings.hpp"
#include "service/model_pairs.hpp"
#include "service/picture_size.hpp"
#include "service/search_report.hpp"
#include "sweep/sweep_grid.hpp"

namespace crtbeam::server {

namespace {

using OrderedJson = nlohmann::ordered_json;
using platform::shortestText;

constexpr int kMaxPictureSide = 4096;

// A number of the model as the JSON number of its shortest decimal text in the model's
// precision (0.0011, not 0.0010999999940395355).
double decimal(engine::Precision precision, double value) {
  // The text goes back to a double because the JSON library prints the shortest digits of a
  // double: the double nearest to 0.0011 prints as 0.0011, the widened float does not.
  return std::strtod(engine::numberText(precision, value).c_str(), nullptr);
}

// ---- One calculation --------------------------------------------------------------------------

struct Calculated {
  engine::Design design;
  engine::Evaluation evaluation;
};

// The design evaluated with the outputs a request wants.
Calculated calculate(const DesignTexts& texts, const service::Outputs& outputs) {
  engine::Design design = applyInputs(texts);
  design.setLens(lensOf(texts));
  if (auto refused = texts.model->checkLens(design.lens())) refuse(*refused, "lens");
  service::Outputs asked = outputs;
  asked.lensText = *texts.lens;  // a rejected lens is said as the request gave it
  engine::Evaluation evaluation = service::evaluateDesign(design, asked);
  return {std::move(design), std::move(evaluation)};
}

std::string refusalMessage(const Calculated& calculated) {
  return service::whyNotCompleted(calculated.design.model(), calculated.evaluation);
}

// The summary, with 422 and the reason in "error" when the calculation did not complete.
// The trajectory of a summary at the resolution of a drawing `most` points across: its rows
// thinned evenly along the column within each of its parts (the classic model's passes), each
// part's first and last rows kept and the row that takes the lens. The rows kept are as they
// were; a trajectory of fewer rows stays whole.
void thinTrajectory(engine::Json& summary, std::size_t most) {
  if (!summary.contains("trajectory") || !summary["trajectory"].is_array()) return;
  engine::Json& rows = summary["trajectory"];
  if (rows.size() <= most) return;
  const auto partOf = [](const engine::Json& row) {
    return row.contains("pass") && row["pass"].is_number() ? row["pass"].get<int>() : 0;
  };
  const auto zOf = [](const engine::Json& row) {
    return row.contains("Z") && row["Z"].is_number() ? row["Z"].get<double>() : std::nan("");
  };
  const bool lensRow = summary.contains("lens") && summary["lens"].contains("row") &&
                       summary["lens"]["row"].is_number();
  const double lens = lensRow ? summary["lens"]["row"].get<double>() : 0;
  // the parts (runs of one pass) and the length of column they cover
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  double length = 0;
  for (std::size_t k = 0; k < rows.size();) {
    std::size_t end = k + 1;
    while (end < rows.size() && partOf(rows[end]) == partOf(rows[k])) ++end;
    parts.emplace_back(k, end);
    double low = INFINITY, high = -INFINITY;
    for (std::size_t j = k; j < end; ++j) {
      if (const double z = zOf(rows[j]); std::isfinite(z)) low = std::min(low, z), high = std::max(high, z);
    }
    if (high > low) length += high - low;
    k = end;
  }
  const double step = length / static_cast<double>(std::max<std::size_t>(2, most));
  engine::Json kept = engine::Json::array();
  const engine::JsonRelease keptRelease(kept);
  for (const auto& [begin, end] : parts) {
    double from = zOf(rows[begin]);
    long long lastBucket = -1;
    for (std::size_t j = begin; j < end; ++j) {
      const double z = zOf(rows[j]);
      const bool edge = j == begin || j + 1 == end;
      const bool lensHere = lensRow && partOf(rows[j]) == 1 && rows[j].contains("row") &&
                            rows[j]["row"].is_number() && rows[j]["row"].get<double>() == lens;
      const long long bucket = std::isfinite(z) && std::isfinite(from) && step > 0
                                   ? static_cast<long long>(std::floor((z - from) / step))
                                   : lastBucket + 1;
      if (edge || lensHere || bucket > lastBucket) {
        kept.push_back(std::move(rows[j]));
        lastBucket = std::max(lastBucket, bucket);
      }
    }
  }
  engine::releaseJson(rows);
  rows = std::move(kept);
}

Answer summaryAnswer(const Calculated& calculated, std::optional<std::size_t> trajectoryRows = {}) {
  Answer answer;
  engine::Json summary = service::summaryOf(calculated.evaluation);
  const engine::JsonRelease release(summary);
  if (trajectoryRows) thinTrajectory(summary, *trajectoryRows);
  if (!calculated.evaluation.outcome.ok()) {
    summary["error"] = refusalMessage(calculated);
    answer.status = 422;
  }
  answer.body = engine::jsonText(summary, calculated.design.model().precision(), 2) + "\n";
  return answer;
}

// ---- Files ------------------------------------------------------------------------------------

// A private folder for one picture, removed with everything in it.
class PictureFolder {
 public:
  PictureFolder() {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "crtbeam-serve-XXXXXX").string();
    // On failure the call above yields an empty path, and the pattern would become a folder
    // relative to the working directory; the fixed one replaces it.
    if (error) pattern = "/tmp/crtbeam-serve-XXXXXX";
    // mkdtemp writes the chosen name over the six X in the string itself, so pattern holds the
    // real path afterwards. If it fails, path_ stays empty and the caller must test for that.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~PictureFolder() {
    // The error_code form keeps remove_all from throwing on a file system error, which in a
    // destructor would end the program.
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  // A copy would remove the folder a second time, or while the other owner still uses it.
  PictureFolder(const PictureFolder&) = delete;
  PictureFolder& operator=(const PictureFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::optional<std::string> readFile(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string contents;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    // A read may return fewer bytes than asked, so just the bytes received are appended and the
    // loop goes on to the end of the file. EINTR means a signal came before any byte was read, so
    // the read is repeated.
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    contents.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  return contents;
}

// The column picture of `crtbeam run --column`, drawn into a private folder and read back.
Answer pictureAnswer(const Calculated& calculated, std::string_view extension,
                     const std::optional<std::string>& size) {
  service::PictureSize pictureSize{1600, 1000};
  if (size) {
    // A request draws at most 4096 pixels a side (a command line up to 10000), so that one
    // picture cannot take the server's memory and time.
    const auto parsed = service::parsePictureSize(*size);
    if (!parsed || parsed->width > kMaxPictureSide || parsed->height > kMaxPictureSide) {
      refuse("size takes WIDTHxHEIGHT in pixels, each from 100 to " +
                 std::to_string(kMaxPictureSide) + ", not " + service::quoteTyped(*size),
             "size");
    }
    pictureSize = *parsed;
  }
  if (!calculated.evaluation.outcome.ok()) {
    refuse("no column picture: " + refusalMessage(calculated), "", 422);
  }
  if (!calculated.evaluation.picture) {
    refuse("the column of " + std::string(calculated.design.model().title()) + " is not drawn", "",
           422);
  }
  PictureFolder folder;
  if (folder.path().empty()) refuse("no folder for the picture could be made", "", 500);
  const std::filesystem::path path = folder.path() / ("column" + std::string(extension));
  std::string error;
  if (!service::writeColumnPicture(calculated.design, calculated.evaluation, path.string(),
                                   pictureSize.width, pictureSize.height, error)) {
    // the helper process that draws it found no memory (platform::runInHelper's words): 503
    constexpr std::string_view kNoMemory = "out of memory";
    if (error.ends_with(kNoMemory)) throw std::bad_alloc();
    refuse(error, "", 500);
  }
  const auto contents = readFile(path);
  if (!contents) refuse("the picture could not be read back", "", 500);
  Answer answer;
  answer.contentType = extension == ".svg" ? "image/svg+xml" : "image/png";
  answer.body = *contents;
  answer.fileName = "crtbeam-column" + std::string(extension);
  return answer;
}

// ---- Sweeps and searches ----------------------------------------------------------------------

// The points a sweep's texts ask for, read before any grid is made: a count too large is
// refused with 413 before memory or time is taken for it. The stored rows of lens=rows:FROM:TO
// are those of the base design's first pass, one calculation.
void checkSweepSize(const engine::Design& base, const std::vector<std::string>& texts) {
  const engine::Model& model = base.model();
  double points = 1;
  for (const std::string& text : texts) {
    constexpr std::string_view kRows = "lens=rows:";
    if (text.rfind(kRows, 0) == 0) {
      const std::string range = text.substr(kRows.size());
      const auto colon = range.find(':');
      const service::NumberReading from =
          service::readQuantity(range.substr(0, colon), engine::kLensUnit, model.precision());
      const service::NumberReading to = service::readQuantity(
          colon == std::string::npos ? "" : range.substr(colon + 1), engine::kLensUnit, model.precision());
      if (!from.ok() || !to.ok()) continue;  // the grid says what is wrong with it
      const engine::LensPlaces places = model.lensPlaces(base, from.value, to.value);
      if (!places.anywhere) points *= static_cast<double>(std::max<std::size_t>(1, places.positions.size()));
      continue;
    }
    const auto input = engine::findInput(model, text.substr(0, text.find('=')));
    if (input && model.inputs()[*input].hasKeys()) {
      points *= static_cast<double>(model.inputs()[*input].keys.size());
      continue;
    }
    const std::string_view count = std::string_view(text).substr(text.rfind(':') + 1);
    double value = 0;
    const auto read = std::from_chars(count.data(), count.data() + count.size(), value);
    if (read.ec == std::errc{} && read.ptr == count.data() + count.size()) points *= value;
  }
  if (points > static_cast<double>(kMaxSweepPoints)) {
    refuse("a sweep request takes at most " + std::to_string(kMaxSweepPoints) +
               " points; this one asks for " + shortestText(static_cast<float>(points)),
           "vary", 413);
  }
}

// A request past its deadline: 503, with what to ask for instead.
[[noreturn]] void refuseLate(std::string_view instead) {
  refuse("the request needed more than its time; " + std::string(instead), "", 503);
}

// checkOnly: the request read and its grid made, but no point computed (an empty answer).
Answer sweep(const Json& body, const Work& work, bool checkOnly = false) {
  checkMembers(body, {"vary", "lens", "inputs", "model", "csv"});
  bool csv = false;
  if (body.contains("csv")) {
    if (!body["csv"].is_boolean()) refuse("csv must be true or false", "csv");
    csv = body["csv"].get<bool>();
  }
  const std::vector<std::string> texts = varyTexts(body, 2, true);
  DesignTexts design;
  readCommonMembers(body, design);
  const engine::Model& model = *design.model;
  const engine::Design base = applyInputs(design);  // names the field of a refused value
  checkSweepSize(base, texts);
  auto made = sweep::makeSweepGrid(texts, design.settings, design.lens, model, kMaxSweepPoints);
  if (const auto* error = std::get_if<std::string>(&made)) refuse(*error, "vary");
  const sweep::SweepGrid& grid = std::get<sweep::SweepGrid>(made);
  const std::size_t total = grid.pointCount();
  if (total > kMaxSweepPoints) {
    refuse("a sweep request takes at most " + std::to_string(kMaxSweepPoints) + " points", "vary", 413);
  }
  if (checkOnly) return Answer{};

  std::vector<reports::VariedQuantity> varied;
  reports::JsonValue axes = reports::JsonValue::array();
  for (const sweep::SweepAxis& axis : grid.axes) {
    varied.push_back({axis.name, axis.unit, axis.precision});
    axes.push_back(
        {{"name", axis.name}, {"unit", std::string(axis.unit)}, {"values", axis.allValues()}});
  }
  // The deadline is looked at before and after every point, on the threads that compute
  // them: a request past its time stops at once and frees them.
  struct Late {};
  std::vector<reports::JsonValue> computed(total);
  // the rows of `crtbeam sweep --csv`, when asked for, beside the records
  std::vector<std::string> csvRows(csv ? total : 0);
  try {
    model.evaluateEach(
        total,
        [&](std::size_t k) {
          if (work.expired()) throw Late{};
          return grid.point(k);
        },
        work.threads,
        [&](std::size_t k, engine::Evaluation& evaluation) {
          if (work.expired()) throw Late{};
          const std::vector<std::size_t> indices = grid.axisIndices(k);
          std::vector<double> values(indices.size());
          for (std::size_t a = 0; a < indices.size(); ++a) values[a] = grid.axes[a].value(indices[a]);
          computed[k] = reports::jsonRecord(model, varied, values, evaluation);
          if (csv) reports::appendCsvRow(csvRows[k], model, varied, values, evaluation);
        });
  } catch (const Late&) {
    refuseLate("ask for fewer points");
  }
  reports::JsonValue records = reports::JsonValue::array();
  const engine::JsonRelease recordsRelease(records);
  for (reports::JsonValue& record : computed) records.push_back(std::move(record));
  reports::JsonValue answer = reports::JsonValue::object();
  const engine::JsonRelease answerRelease(answer);
  answer["axes"] = std::move(axes);
  answer["lens"] = grid.lens ? reports::JsonValue(*grid.lens) : reports::JsonValue(nullptr);
  answer["records"] = std::move(records);
  if (csv) {
    std::string csvText;
    reports::appendCsvHeader(csvText, model, varied);
    for (const std::string& row : csvRows) csvText += row;
    answer["csv"] = std::move(csvText);
  }
  return Answer{200, "application/json", engine::jsonText(answer, model.precision()), {}};
}

// checkOnly: the request read and its problem made, but not searched (an empty answer).
Answer optimizeSearch(const Json& body, const Work& work, bool checkOnly = false) {
  checkMembers(body, {"vary", "minimize", "maximize", "targets", "requirements", "inputs", "lens",
                      "grid", "tolerance", "model"});
  service::ProblemTexts texts;
  texts.vary = varyTexts(body, 3, false);
  DesignTexts design;
  readCommonMembers(body, design);
  applyInputs(design);
  texts.settings = design.settings;
  texts.lens = design.lens;
  texts.minimize = figureMember(body, "minimize");
  texts.maximize = figureMember(body, "maximize");
  texts.targets = constraintTexts(body, "targets");
  texts.requirements = constraintTexts(body, "requirements");
  if (body.contains("tolerance")) {
    if (!body["tolerance"].is_number()) refuse("tolerance must be a number", "tolerance");
    texts.tolerance = body["tolerance"].get<double>();
  }
  if (body.contains("grid")) {
    if (!body["grid"].is_number_integer() || body["grid"].get<long long>() < 0 ||
        body["grid"].get<long long>() > 100000) {
      refuse("grid must be a whole number of points per varied quantity", "grid");
    }
    texts.grid = body["grid"].get<int>();
  }
  const int perAxis = texts.grid > 0 ? texts.grid : optimize::defaultGridPoints(texts.vary.size());
  if (std::pow(static_cast<double>(perAxis), static_cast<double>(texts.vary.size())) >
      static_cast<double>(kMaxOptimizeGridPoints)) {
    refuse("a search request takes a grid of at most " + std::to_string(kMaxOptimizeGridPoints) +
               " points",
           "grid", 413);
  }
  texts.jobs = work.threads;
  auto made = service::makeDesignProblem(*design.model, texts);
  if (const auto* error = std::get_if<std::string>(&made)) refuse(*error, "");
  service::MadeProblem& problem = std::get<service::MadeProblem>(made);
  if (checkOnly) return Answer{};
  // The deadline is looked at before every calculation of the search, on the threads that
  // compute them (in NLopt's stages from inside its objective, which stops it): a search past
  // its time stops at once and frees them.
  problem.problem.deadline = work.deadline;
  std::string gridRows;
  optimize::OptimizationResult result;
  try {
    result = optimize::optimizeDesign(problem.problem, [&](std::span<const optimize::Evaluation> block) {
      service::appendGridRows(gridRows, problem.problem, block);
    });
  } catch (const optimize::Stopped&) {
    refuseLate("ask for a coarser grid or fewer varied quantities");
  }
  return Answer{200, "application/json",
                service::optimizeReportJson(problem.problem, result, problem.fixedNames,
                                           std::nullopt, gridRows),
                {}};
}

// ---- Checks -----------------------------------------------------------------------------------

engine::Json refusalsJson(const std::vector<RequestError>& refusals) {
  engine::Json list = engine::Json::array();
  for (const RequestError& refusal : refusals) {
    list.push_back({{"error", refusal.message}, {"field", refusal.field}});
  }
  return list;
}

// What a check answers: what the endpoint would answer (status), every refusal, and for a run
// its summary and its figures by the model's table.
Answer checkAnswer(int status, const std::vector<RequestError>& refusals,
                   const Calculated* calculated = nullptr,
                   std::optional<std::size_t> trajectoryRows = {}) {
  engine::Json body = {{"refusals", refusalsJson(refusals)}, {"status", status}};
  const engine::JsonRelease release(body);
  engine::Precision precision = engine::Precision::Double;
  if (calculated) {
    const engine::Model& model = calculated->design.model();
    precision = model.precision();
    engine::Json summary = service::summaryOf(calculated->evaluation);
    const engine::JsonRelease summaryRelease(summary);
    if (trajectoryRows) thinTrajectory(summary, *trajectoryRows);
    if (!calculated->evaluation.outcome.ok()) summary["error"] = refusalMessage(*calculated);
    body["summary"] = std::move(summary);
    engine::Json figures = engine::Json::object();
    const auto specs = model.figures();
    for (std::size_t k = 0; k < specs.size(); ++k) {
      figures[std::string(specs[k].name)] =
          engine::figureJson(specs[k], calculated->evaluation.figure(k));
    }
    body["figures"] = std::move(figures);
  }
  return Answer{200, "application/json", engine::jsonText(body, precision) + "\n", {}};
}

// A run checked: every field the model refuses, or when it takes them all the calculation.
Answer checkRun(const Json& request) {
  DesignTexts design;
  Json body = request;
  const engine::JsonRelease release(body);
  std::optional<std::size_t> rows;
  try {
    rows = takeTrajectoryRows(body);
    checkMembers(body, {"lens", "inputs", "model"});
    readCommonMembers(body, design);
  } catch (const RequestError& error) {
    return checkAnswer(error.status, {error});
  }
  std::vector<RequestError> refusals;
  applyInputs(design, &refusals);
  try {
    if (!design.lens) refuse("lens is required: the position of the magnetic lens in metres", "lens");
    lensOf(design);
  } catch (const RequestError& error) {
    refusals.push_back(error);
  }
  if (!refusals.empty()) return checkAnswer(400, refusals);
  try {
    const Calculated calculated = calculate(design, {.summary = true, .trajectory = true});
    return checkAnswer(calculated.evaluation.outcome.ok() ? 200 : 422, {}, &calculated, rows);
  } catch (const RequestError& error) {
    return checkAnswer(error.status, {error});
  }
}

// A sweep or a search checked: read and made as its endpoint makes it, nothing computed.
template <class F>
Answer checkRequest(F&& f) {
  try {
    f();
    return checkAnswer(200, {});
  } catch (const RequestError& error) {
    return checkAnswer(error.status, {error});
  }
}

template <class F>
Answer answering(F&& f) {
  // The function's result passes through unchanged. A JSON exception, such as a conversion to the
  // wrong type, counts as the client's error; lack of memory gives 503, so the client may try
  // again. Other exceptions go on to the caller.
  try {
    return f();
  } catch (const RequestError& error) {
    return errorAnswer(error.status, error.message, error.field);
  } catch (const Json::exception& error) {
    return errorAnswer(400, std::string("the request could not be read: ") + error.what());
  } catch (const std::bad_alloc&) {
    return errorAnswer(503, "the server has no memory for this request now");
  }
}

}  // namespace

Answer errorAnswer(int status, std::string_view message, std::string_view field) {
  OrderedJson body = {{"error", std::string(message)}, {"status", status}};
  if (!field.empty()) body["field"] = std::string(field);
  // The message can quote bytes of the request that are not valid UTF-8. The default handler would
  // throw on them, and since this is called from the catch blocks of answering, that exception
  // would escape; replace puts a substitute character there instead.
  return Answer{status, "application/json",
                body.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n", {}};
}

namespace {

// The quantities the classic and the physical model both give, where each comes from in each,
// and what each model means by it: the page's comparison of two designs of different models.
OrderedJson pairsJson() {
  const auto source = [](const service::PairSource& from) {
    const char* kind = from.kind == service::PairSource::Figure  ? "figure"
                       : from.kind == service::PairSource::Input ? "input"
                                                                 : "lens";
    return OrderedJson{{"kind", kind}, {"name", from.name}};
  };
  OrderedJson pairs = OrderedJson::array();
  for (const service::QuantityPair& pair : service::modelPairs()) {
    pairs.push_back({{"what", pair.what},
                     {"classic", source(pair.classic)},
                     {"physical", source(pair.physical)},
                     {"differs", pair.differs}});
  }
  return pairs;
}

// The units a value of each SI unit is shown in, by its magnitude (engine/units.hpp), and the
// units each is typed in: the page shows and reads values by the same rule as the commands.
OrderedJson unitsJson(const engine::Model& model) {
  std::vector<std::string_view> units{engine::kLensUnit};
  for (const engine::InputSpec& input : model.inputs()) units.push_back(input.unit);
  for (const engine::FigureSpec& figure : model.figures()) units.push_back(figure.unit);
  OrderedJson table = OrderedJson::object();
  for (const std::string_view unit : units) {
    const engine::Dimension* dimension = engine::dimensionOf(unit);
    if (!dimension || table.contains(std::string(unit))) continue;
    OrderedJson shown = OrderedJson::array();
    for (const engine::ShownStep& step : dimension->shown) {
      OrderedJson entry = {{"unit", step.symbol}, {"power", step.power}};
      if (step.below > 0) entry["below"] = step.below;
      shown.push_back(entry);
    }
    OrderedJson typed = OrderedJson::array();
    for (const engine::Unit& each : dimension->units) {
      typed.push_back({{"unit", each.symbol}, {"power", each.power}});
    }
    table[std::string(unit)] = {{"dimension", dimension->name}, {"shown", shown},
                                {"zero", dimension->zero}, {"typed", typed}};
  }
  return table;
}

// The unit a field of that SI unit shows its value in: the one a designer reads the values of
// its slider (or its start value) in.
std::optional<OrderedJson> fieldUnit(std::string_view unit, double magnitude) {
  if (!engine::dimensionOf(unit)) return std::nullopt;
  const engine::ShownUnit shown = engine::shownUnit(unit, magnitude);
  return OrderedJson{{"unit", shown.symbol}, {"power", shown.power}};
}

}  // namespace

Answer versionAnswer() {
  OrderedJson models = OrderedJson::array();
  for (const engine::ModelEntry& entry : engine::modelEntries()) {
    models.push_back({{"name", std::string(entry.name)}, {"available", entry.model() != nullptr}});
  }
  const OrderedJson body = {
      {"name", "crtbeam"},
      {"version", CRTBEAM_VERSION},
      {"models", models},
      {"pairs", pairsJson()},
      {"limits", {{"sweepPoints", kMaxSweepPoints}, {"optimizeGridPoints", kMaxOptimizeGridPoints}}}};
  return Answer{200, "application/json", body.dump(2) + "\n", {}};
}

Answer parametersAnswer(std::string_view modelName) {
  return answering([&] {
    const engine::Model& model = modelName.empty() ? engine::defaultModel() : modelNamed(modelName);
    const engine::Design start(model);
    OrderedJson inputs = OrderedJson::array();
    const auto specs = model.inputs();
    for (std::size_t k = 0; k < specs.size(); ++k) {
      const engine::InputSpec& spec = specs[k];
      OrderedJson input = {{"name", spec.name}, {"meaning", spec.meaning}, {"unit", spec.unit}};
      // a choice's start by its name, an input left to the model as "auto"
      if (spec.isChoice() || engine::isAutomatic(start.value(k))) {
        input["start"] = engine::inputText(spec, start.value(k));
      } else {
        input["start"] = decimal(spec.precision, start.value(k));
      }
      if (spec.isChoice()) {
        OrderedJson choices = OrderedJson::array();
        for (const engine::Choice& choice : spec.choices) choices.push_back(choice.name);
        input["choices"] = choices;
      }
      if (spec.hasAutomatic()) {
        input["automatic"] = spec.automatic;
        input["automaticWord"] = spec.automaticWord;
      }
      if (spec.hasSlider()) {
        input["min"] = decimal(spec.precision, spec.slider.low);
        input["max"] = decimal(spec.precision, spec.slider.high);
      }
      const double reach = spec.hasSlider() ? std::max(std::fabs(spec.slider.low), std::fabs(spec.slider.high))
                                            : std::fabs(spec.start);
      if (!spec.isChoice() && !spec.hasKeys()) {
        if (auto shown = fieldUnit(spec.unit, reach)) input["shown"] = *shown;
      }
      if (spec.hasKeys()) {
        OrderedJson keys = OrderedJson::array();
        for (const double key : spec.keys) keys.push_back(decimal(spec.precision, key));
        input["keys"] = keys;
      }
      inputs.push_back(input);
    }
    OrderedJson figures = OrderedJson::array();
    for (const optimize::Figure& figure : optimize::numberFigures(model)) {
      figures.push_back({{"name", figure.name},
                         {"meaning", model.figures()[figure.index].meaning},
                         {"unit", figure.unit}});
    }
    const engine::Range lensSlider = model.lensSlider();
    // Each number is the shortest decimal of the model's number, as the command line takes it.
    const OrderedJson body = {
        {"model", model.name()},
        {"roles", {{"spot", model.roles().spot}, {"excitation", model.roles().excitation}}},
        {"lens",
         {{"name", "lens"},
          {"meaning", "position of the magnetic lens"},
          {"unit", "m"},
          {"start", decimal(model.precision(), start.lens())},
          {"min", decimal(model.precision(), lensSlider.low)},
          {"max", decimal(model.precision(), lensSlider.high)},
          {"shown", *fieldUnit(engine::kLensUnit, std::max(std::fabs(lensSlider.low), std::fabs(lensSlider.high)))}}},
        {"inputs", inputs},
        {"figures", figures},
        {"units", unitsJson(model)}};
    return Answer{200, "application/json", body.dump(2) + "\n", {}};
  });
}

Answer runAnswer(const Json& body) {
  return answering([&] {
    Json design = body;
    const engine::JsonRelease release(design);
    const std::optional<std::size_t> rows = takeTrajectoryRows(design);
    return summaryAnswer(calculate(readDesign(design), {.summary = true, .trajectory = true}), rows);
  });
}

Answer sweepAnswer(const Json& body, const Work& work) {
  return answering([&] { return sweep(body, work); });
}

Answer optimizeAnswer(const Json& body, const Work& work) {
  return answering([&] { return optimizeSearch(body, work); });
}

Answer checkAnswer(std::string_view endpoint, const Json& body) {
  return answering([&] {
    if (endpoint == "run") return checkRun(body);
    if (endpoint == "sweep") return checkRequest([&] { sweep(body, Work{}, true); });
    if (endpoint == "optimize") return checkRequest([&] { optimizeSearch(body, Work{}, true); });
    refuse("no check of " + service::quoteTyped(endpoint) + " (the checks are run, sweep, optimize)",
           "", 404);
  });
}

Answer downloadAnswer(std::string_view name,
                      const std::vector<std::pair<std::string, std::string>>& query) {
  return answering([&] {
    std::optional<std::string> size;
    const DesignTexts design = readDesign(query, size);
    if (name == "design.toml") {
      engine::Design values = applyInputs(design);
      values.setLens(lensOf(design));
      return Answer{200, "application/toml", service::designFileText(values), "crtbeam-design.toml"};
    }
    const bool picture = name == "column.svg" || name == "column.png";
    const Calculated calculated =
        calculate(design, {.summary = name == "summary.json",
                           .trajectory = name == "summary.json" || name == "trajectory.csv",
                           .resultsFile = name == "results.res", .picture = picture});
    if (name == "summary.json") {
      Answer answer = summaryAnswer(calculated);
      answer.fileName = "crtbeam-summary.json";
      return answer;
    }
    if (name == "trajectory.csv") {
      // the rows that `crtbeam run --trajectory` writes, as far as the calculation came
      if (!calculated.evaluation.trajectory) {
        refuse("no trajectory: " + refusalMessage(calculated), "", 422);
      }
      return Answer{200, "text/csv; charset=utf-8",
                    reports::trajectoryCsv(*calculated.evaluation.trajectory),
                    "crtbeam-trajectory.csv"};
    }
    if (name == "results.res") {
      const engine::ModelFile file = service::resultsFileOf(calculated.design, calculated.evaluation);
      return Answer{200, std::string(file.mediaType), file.bytes, std::string(file.fileName)};
    }
    if (name == "column.svg") return pictureAnswer(calculated, ".svg", size);
    if (name == "column.png") return pictureAnswer(calculated, ".png", size);
    refuse("no download " + service::quoteTyped(name) +
               " (the downloads are design.toml, summary.json, trajectory.csv, results.res, "
               "column.svg, column.png)",
           "", 404);
  });
}

}  // namespace crtbeam::server

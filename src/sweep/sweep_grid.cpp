/*
 * Turns the typed --vary, --set and --lens texts into a grid of designs and gives the design of a
 * point from its number. makeSweepGrid drives the build: parseVary makes an axis of each --vary
 * text, the settings go into the base design, findStoredRows fills in an axis of stored rows, and
 * the first failure comes back as a message in place of the grid. An axis without an input index
 * is the lens. The grid stores no designs: axisIndices, axisValues and point each split the point
 * number afresh with the last axis running fastest, so the three must keep the same order.
 */
#include "sweep/sweep_grid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "service/input_settings.hpp"
#include "service/name_messages.hpp"

namespace crtbeam::sweep {

namespace {

// "--vary takes NAME=FROM:TO:COUNT, NAME=log:FROM:TO:COUNT or RkRa=FROM:TO[:COUNT]": the last
// form for each input of the model that takes keys.
std::string varyForm(const engine::Model& model) {
  std::vector<std::string> forms = {"NAME=FROM:TO:COUNT", "NAME=log:FROM:TO:COUNT",
                                    "lens=rows:FROM:TO"};
  for (const engine::InputSpec& input : model.inputs()) {
    if (input.hasKeys()) forms.push_back(std::string(input.name) + "=FROM:TO[:COUNT]");
  }
  std::string text = "--vary takes ";
  for (std::size_t k = 0; k < forms.size(); ++k) {
    if (k > 0) text += k + 1 == forms.size() ? " or " : ", ";
    text += forms[k];
  }
  return text;
}

// Gives at least one part, and keeps empty ones: "" gives one empty part and "1::3" gives three
// with an empty middle. Callers can therefore judge the form by the number of parts alone. The
// parts are views into the text and live no longer than it does.
std::vector<std::string_view> splitColons(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto colon = text.find(':');
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return parts;
    text.remove_prefix(colon + 1);
  }
}

// A count of points: decimal digits only, 1 or more.
std::variant<std::size_t, std::string> readCount(std::string_view name, std::string_view text) {
  std::uint64_t count = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), count);
  const bool digitsOnly =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // from_chars stops at the first character that is no digit, so "12x" ends here. On overflow it
  // still moves past all the digits, so a number too long for 64 bits passes this test and gets
  // the message about the limit below.
  if (!digitsOnly || result.ptr != text.data() + text.size()) {
    return "the COUNT " + service::quoteTyped(text) + " of --vary " + std::string(name) +
           " is not a whole number";
  }
  if (result.ec == std::errc::result_out_of_range || count > kMaxSweepPoints) {
    return "--vary " + std::string(name) + " asks for " + std::string(text) +
           " values; a sweep takes at most " + std::to_string(kMaxSweepPoints) + " points";
  }
  if (count < 1) return "the COUNT of --vary " + std::string(name) + " must be at least 1";
  return static_cast<std::size_t>(count);
}

// A bound as typed: the number it stands for in the quantity's precision, and the decimal
// number itself in double, from which the values between the ends are computed (so that
// 0.02:0.1:5 gives the floats nearest to 0.04, 0.06 and 0.08, and log:1e-6:1:7 those nearest
// to the powers of ten).
struct Bound {
  double value;  // in the quantity's precision
  double exact;
};

// Reads one end of a range. Text that is no number in range gets a message that names the
// precision; the other refusals are worded by refusedQuantityMessage. On success the text is read
// a second time in double, because the first value may already be rounded to float.
std::variant<Bound, std::string> readBound(std::string_view name, std::string_view what,
                                           std::string_view text, std::string_view unit,
                                           engine::Precision precision) {
  const service::NumberReading reading = service::readQuantity(text, unit, precision);
  const std::string subject = "the " + std::string(what) + " of --vary " + std::string(name);
  if (reading.error == service::DecimalError::Malformed ||
      reading.error == service::DecimalError::OutOfRange) {
    return "the " + std::string(what) + " " + service::quoteTyped(text) + " of --vary " + std::string(name) +
           " is not a decimal number within the range of a " +
           (precision == engine::Precision::Float ? "float" : "double");
  }
  if (!reading.ok()) {
    return service::refusedQuantityMessage({subject}, text, reading, unit, precision);
  }
  // the decimal number itself (with its unit) in double
  const double exact = service::readQuantity(text, unit, engine::Precision::Double).value;
  return Bound{reading.value, exact};
}

// With logarithmic spacing the exact ends become natural logarithms, while from and to stay plain
// values. SweepAxis::value relies on this: it steps evenly between the exact ends and applies exp
// afterwards. Both ends must be above 0, which parseVary checks before the call.
SweepAxis::Even evenAxis(Bound from, Bound to, std::size_t count, bool logarithmic) {
  if (logarithmic) return {from.value, to.value, std::log(from.exact), std::log(to.exact), count};
  return {from.value, to.value, from.exact, to.exact, count};
}

// The keys of an input between from and to, in the direction from -> to; with a count, that
// many of them spread evenly over the list (its ends included).
std::variant<std::vector<double>, std::string> tableKeys(const engine::InputSpec& input,
                                                         double from, double to,
                                                         std::optional<std::size_t> count) {
  // FROM may be the larger end: the keys are then picked from the same range and reversed below.
  const double low = std::min(from, to);
  const double high = std::max(from, to);
  std::vector<double> keys;
  for (const double key : input.keys) {
    if (key >= low && key <= high) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  if (from > to) std::reverse(keys.begin(), keys.end());
  if (keys.empty()) {
    std::string all;
    for (const double key : input.keys) all.append(" ").append(engine::numberText(input.precision, key));
    return "no key of " + std::string(input.keysOf) + " lies between the FROM and TO of --vary " +
           std::string(input.name) + " (the keys are" + all + ")";
  }
  // A count that reaches the number of keys in the range gives each key once, with no repeats to
  // fill it up.
  if (!count || *count >= keys.size()) return keys;
  std::vector<double> chosen(*count);
  const std::size_t last = keys.size() - 1;
  for (std::size_t k = 0; k < *count; ++k) {
    // Rounds k * last / (count - 1) to the nearest index in whole numbers, halves upwards. Six
    // keys and a count of 3 have last = 5, so k = 0, 1, 2 give 2/4, 12/4 and 22/4, the indices 0,
    // 3 and 5. As count is below the number of keys, the steps are longer than 1 and no key is
    // chosen twice. A count of 1 would divide by zero, so it takes the first key.
    chosen[k] = *count == 1 ? keys[0] : keys[(k * last * 2 + (*count - 1)) / ((*count - 1) * 2)];
  }
  return chosen;
}

// Why the grid is larger than maxPoints points, if it is; an axis of stored rows not yet listed
// counts as one.
std::optional<std::string> gridSizeError(const SweepGrid& grid, std::size_t maxPoints) {
  std::size_t count = 1;
  for (const SweepAxis& axis : grid.axes) {
    const std::size_t points = std::max<std::size_t>(1, axis.count());
    // Divides the limit instead of multiplying the counts, so the product cannot overflow. With a
    // limit of 100 and 4 points on this axis, 25 points so far still pass and 26 are refused. The
    // max above keeps the divisor from being 0.
    if (count > maxPoints / points) {
      std::string sizes;
      for (const SweepAxis& each : grid.axes) {
        sizes += (sizes.empty() ? "" : " x ") + std::to_string(std::max<std::size_t>(1, each.count()));
      }
      return "the grid of " + sizes + " points is larger than a sweep takes (at most " +
             std::to_string(maxPoints) + " points)";
    }
    count *= points;
  }
  return std::nullopt;
}

// Why places hold no lens position of a range, if they hold none.
std::optional<std::string> lensPlacesError(const engine::Model& model,
                                           const engine::LensPlaces& places) {
  // This test comes first because a model that takes the lens anywhere has no list of positions to
  // judge.
  if (places.anywhere) {
    return std::string(model.title()) +
           " takes the lens at any position; vary it as lens=FROM:TO:COUNT";
  }
  if (!places.failure.empty()) return places.failure;
  if (places.positions.empty()) return std::string("no stored row of the first pass lies in that range");
  return std::nullopt;
}

// The lens positions of a lens=rows: axis: where the model takes the lens for the base design,
// the same for every value of the other varied quantity (each of which is tried, once the grid
// is known to be within maxPoints).
std::optional<std::string> findStoredRows(SweepGrid& grid, std::size_t maxPoints) {
  // At most one axis can match: parseVary gives this spacing to the lens only, and makeSweepGrid
  // refuses a name varied twice.
  const auto rows = std::find_if(grid.axes.begin(), grid.axes.end(), [](const SweepAxis& axis) {
    return axis.spacing == Spacing::StoredRows;
  });
  if (rows == grid.axes.end()) return std::nullopt;
  const engine::Model& model = grid.model();
  // Stays null when the lens is the only axis; the loop below then runs once, on the base design
  // alone.
  const SweepAxis* other = nullptr;
  for (const SweepAxis& axis : grid.axes) {
    if (&axis != &*rows) other = &axis;
  }
  // How messages name the axis: the short form lens=FROM:TO is quoted as typed, while the rows
  // form left no text behind and is rebuilt from its bounds.
  const std::string range =
      rows->rowsAsTyped.empty()
          ? "--vary lens=rows:" + engine::numberText(model.precision(), rows->rowsFrom) + ":" +
                engine::numberText(model.precision(), rows->rowsTo)
          : "--vary " + rows->rowsAsTyped;
  const std::size_t tries = other ? other->count() : 1;
  for (std::size_t k = 0; k < tries; ++k) {
    // A fresh copy for each try, so that one value of the other quantity leaves nothing behind for
    // the next. The base must already hold the --set inputs, as the model finds the rows for this
    // design.
    engine::Design design = grid.base;
    if (other) design.set(*other->input, other->value(k));
    const std::string at = other ? " at " + other->name + " = " +
                                       engine::numberText(other->precision, other->value(k))
                                 : "";
    const engine::LensPlaces places = model.lensPlaces(design, rows->rowsFrom, rows->rowsTo);
    // Must come before lensPlacesError, which refuses the same case in general words. Here the
    // typed text is at hand, so the message can show it with :COUNT added.
    if (places.anywhere && !rows->rowsAsTyped.empty()) {
      return "--vary " + service::quoteTyped(rows->rowsAsTyped) +
             " needs the count of its values in a sweep, as " + std::string(model.title()) +
             " takes the lens at any position: " + service::quoteTyped(rows->rowsAsTyped + ":COUNT");
    }
    if (const auto error = lensPlacesError(model, places)) return range + at + ": " + *error;
    // The first value of the other quantity sets the list, and the later ones must match it
    // exactly, because a grid has one list of lens positions for all its rows. The iterator points
    // into grid.axes, so gridSizeError sees the new length at once and a grid that is too large
    // stops before the remaining values are tried.
    if (k == 0) {
      rows->listed = places.positions;
      if (auto error = gridSizeError(grid, maxPoints)) return error;
    } else if (places.positions != rows->listed) {
      return range + ": the rows of the first pass differ from one " + other->name +
             " to another (" + other->name + " changes the first pass); vary the lens as "
             "lens=FROM:TO:COUNT with it";
    }
  }
  return std::nullopt;
}

}  // namespace

// The same search for a single design, outside a grid. An empty range comes back as a message, so
// a returned list holds at least one position.
std::variant<std::vector<double>, std::string> lensRows(const engine::Design& design, double from,
                                                        double to) {
  const engine::LensPlaces places = design.model().lensPlaces(design, from, to);
  if (const auto error = lensPlacesError(design.model(), places)) return *error;
  return places.positions;
}

// An unknown name gives an empty unit, the same as an input whose unit is empty; callers that must
// tell them apart have to look up the name themselves.
std::string_view quantityUnit(const engine::Model& model, std::string_view name) {
  if (name == "lens") return engine::kLensUnit;
  const auto input = engine::findInput(model, name);
  return input ? model.inputs()[*input].unit : std::string_view();
}

// Reads NAME=... in three steps: the name fixes the input, unit and precision; the number of parts
// and a leading "rows" or "log" fix the form; then the bounds and the count are read in that
// precision. The tests of the form build on each other, so their order matters. The axis returned
// is complete except for stored rows, whose positions depend on the whole design and are found by
// findStoredRows.
std::variant<SweepAxis, std::string> parseVary(std::string_view text, const engine::Model& model) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return varyForm(model) + ", not " + service::quoteTyped(text);
  SweepAxis axis;
  axis.name = std::string(text.substr(0, equals));
  axis.precision = model.precision();
  const engine::InputSpec* input = nullptr;
  // The lens is not in the model's table of inputs, so its axis keeps an empty input index and the
  // model's own precision. Later code recognises the lens by that empty index.
  if (axis.name != "lens") {
    axis.input = engine::findInput(model, axis.name);
    if (!axis.input) {
      // Asked before the general message, so that a name known from another model gets an answer
      // that says so.
      if (const auto other = service::inputOfAnotherModel(model, axis.name)) {
        return "--vary: " + *other + " (the quantities are lens, " + engine::inputNames(model) + ")";
      }
      std::vector<std::string> names{"lens"};
      for (const engine::InputSpec& spec : model.inputs()) names.emplace_back(spec.name);
      return "--vary: " + service::unknownNameMessage("quantity", axis.name, names, "quantities");
    }
    input = &model.inputs()[*axis.input];
    axis.precision = input->precision;
    if (input->isChoice()) {
      return "--vary " + axis.name + ": a choice is not varied; set it with --set " + axis.name +
             "=NAME";
    }
  }
  axis.unit = quantityUnit(model, axis.name);

  std::vector<std::string_view> parts = splitColons(text.substr(equals + 1));
  // The lens at its stored rows between two bounds (found with the grid).
  const auto storedRows = [&](std::string_view fromText, std::string_view toText,
                              std::string asTyped) -> std::variant<SweepAxis, std::string> {
    const auto from = readBound(axis.name, "FROM", fromText, axis.unit, axis.precision);
    if (const auto* error = std::get_if<std::string>(&from)) return *error;
    const auto to = readBound(axis.name, "TO", toText, axis.unit, axis.precision);
    if (const auto* error = std::get_if<std::string>(&to)) return *error;
    axis.spacing = Spacing::StoredRows;
    axis.rowsFrom = std::get<Bound>(from).value;
    axis.rowsTo = std::get<Bound>(to).value;
    axis.rowsAsTyped = std::move(asTyped);
    return axis;
  };
  // Only the lens knows "rows"; for an input the word goes on as an ordinary part and fails as a
  // bound or as a form.
  if (!input && !parts.empty() && parts.front() == "rows") {
    if (parts.size() != 3) return varyForm(model) + ", not " + service::quoteTyped(text);
    return storedRows(parts[1], parts[2], "");
  }
  const bool logarithmic = !parts.empty() && parts.front() == "log";
  // With "log" removed, FROM, TO and COUNT stand at the same places for both spacings, and the
  // tests of the number of parts below hold for both.
  if (logarithmic) parts.erase(parts.begin());
  const bool keys = input && input->hasKeys();
  if (keys && logarithmic) {
    return "--vary " + axis.name + " takes no log: it varies over the keys of " +
           std::string(input->keysOf) + ", " + axis.name + "=FROM:TO[:COUNT]";
  }
  // The logarithmic test matters: lens=log:1:2 also has two parts left here, but it goes on to the
  // message that asks for a count.
  if (parts.size() == 2 && !input && !logarithmic) {
    // lens=FROM:TO: where the model takes the lens (the stored rows of the classic model's
    // first pass); a model that takes it anywhere needs a count
    return storedRows(parts[0], parts[1], std::string(text));
  }
  if (parts.size() == 2 && !keys) {
    // the form of a search's bounds
    return "--vary " + service::quoteTyped(text) + " needs the count of its values in a sweep: " +
           service::quoteTyped(std::string(text) + ":COUNT");
  }
  // Three parts suit each remaining form; two are left only to an input with keys, whose count is
  // optional.
  if (parts.size() != 3 && !(keys && parts.size() == 2)) {
    return varyForm(model) + ", not " + service::quoteTyped(text);
  }
  const auto from = readBound(axis.name, "FROM", parts[0], axis.unit, axis.precision);
  if (const auto* error = std::get_if<std::string>(&from)) return *error;
  const auto to = readBound(axis.name, "TO", parts[1], axis.unit, axis.precision);
  if (const auto* error = std::get_if<std::string>(&to)) return *error;
  // Stays empty only for an input with keys given as FROM:TO. The even spacings have three parts
  // by now, so evenAxis can take *count without a test.
  std::optional<std::size_t> count;
  if (parts.size() == 3) {
    const auto read = readCount(axis.name, parts[2]);
    if (const auto* error = std::get_if<std::string>(&read)) return *error;
    count = std::get<std::size_t>(read);
  }
  const Bound first = std::get<Bound>(from);
  const Bound last = std::get<Bound>(to);

  if (keys) {
    axis.spacing = Spacing::TableKeys;
    auto values = tableKeys(*input, first.value, last.value, count);
    if (const auto* error = std::get_if<std::string>(&values)) return *error;
    axis.listed = std::move(std::get<std::vector<double>>(values));
    return axis;
  }
  // Tests the bounds as rounded to the quantity's precision, before evenAxis takes their
  // logarithms.
  if (logarithmic && (first.value <= 0 || last.value <= 0)) {
    return "a logarithmic --vary " + axis.name + " needs FROM and TO above 0";
  }
  axis.spacing = logarithmic ? Spacing::Logarithmic : Spacing::Linear;
  axis.even = evenAxis(first, last, *count, logarithmic);
  return axis;
}

// Even axes carry their count as a number; keys and stored rows are counted from the list.
std::size_t SweepAxis::count() const {
  return spacing == Spacing::Linear || spacing == Spacing::Logarithmic ? even.count
                                                                      : listed.size();
}

// The index must be below count(). For 0.02:0.1:5, index 1 gives t = 1/4 and 0.02 + 0.25 * 0.08 =
// 0.04. For log:1e-6:1:7, index 2 gives t = 1/3, two thirds of ln(1e-6) and so 1e-4.
double SweepAxis::value(std::size_t index) const {
  if (spacing != Spacing::Linear && spacing != Spacing::Logarithmic) return listed[index];
  // the ends exactly as typed, the values between from the decimal ends in double
  if (index == 0) return even.from;
  // Comes after the test for index 0, so an axis with a count of 1 gives FROM and not TO.
  if (index + 1 == even.count) return even.to;
  const double steps = even.count > 1 ? static_cast<double>(even.count - 1) : 1.0;
  const double t = static_cast<double>(index) / steps;
  const double value = even.fromExact + t * (even.toExact - even.fromExact);
  // Rounding comes last, after exp, so the error of a float does not enter the interpolation.
  return engine::roundTo(precision, spacing == Spacing::Logarithmic ? std::exp(value) : value);
}

std::vector<double> SweepAxis::allValues() const {
  std::vector<double> values(count());
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = value(k);
  return values;
}

// The product is not checked for overflow here; makeSweepGrid has held it to maxPoints. It is 0
// while an axis of stored rows is still unlisted.
std::size_t SweepGrid::pointCount() const {
  std::size_t count = 1;
  for (const SweepAxis& axis : axes) count *= axis.count();
  return count;
}

// Splits the number like one with mixed digits, from the last axis back. With axes of 3 and 4
// values, point 7 gives 7 % 4 = 3 for the last axis and 7 / 4 = 1 for the first, so {1, 3}. No
// axis may be empty, or the remainder would divide by zero.
std::vector<std::size_t> SweepGrid::axisIndices(std::size_t point) const {
  std::vector<std::size_t> indices(axes.size());
  for (std::size_t k = axes.size(); k-- > 0;) {
    indices[k] = point % axes[k].count();
    point /= axes[k].count();
  }
  return indices;
}

// Writes into the caller's span, which needs room for one value an axis; nothing is allocated.
void SweepGrid::axisValues(std::size_t point, std::span<double> values) const {
  for (std::size_t k = axes.size(); k-- > 0;) {
    values[k] = axes[k].value(point % axes[k].count());
    point /= axes[k].count();
  }
}

engine::Design SweepGrid::point(std::size_t point) const {
  engine::Design result = base;
  // A varied lens leaves the member empty, and the 0 set here is replaced in the loop below by the
  // value of the lens axis.
  result.setLens(lens.value_or(0.0));
  for (std::size_t k = axes.size(); k-- > 0;) {
    const SweepAxis& axis = axes[k];
    const double value = axis.value(point % axis.count());
    point /= axis.count();
    if (axis.input) {
      result.set(*axis.input, value);
    } else {
      result.setLens(value);
    }
  }
  return result;
}

// The order of the steps counts. The axes come first, so that a setting or --lens can be refused
// for naming a varied quantity; the settings enter the base before the stored rows are looked up,
// as that search starts from the base design; the fixed values are checked last. A failure at any
// step returns its message and drops the partly built grid.
std::variant<SweepGrid, std::string> makeSweepGrid(const std::vector<std::string>& vary,
                                                   const std::vector<std::string>& settings,
                                                   const std::optional<std::string>& lens,
                                                   const engine::Model& model,
                                                   std::size_t maxPoints) {
  SweepGrid grid;
  grid.texts = {vary, settings, lens};
  grid.base = engine::Design(model);
  if (vary.empty() || vary.size() > 2) {
    return "a sweep varies one or two quantities: give --vary once or twice";
  }
  for (const std::string& text : vary) {
    auto axis = parseVary(text, model);
    if (const auto* error = std::get_if<std::string>(&axis)) return *error;
    SweepAxis& parsed = std::get<SweepAxis>(axis);
    for (const SweepAxis& earlier : grid.axes) {
      if (earlier.name == parsed.name) return "--vary names " + parsed.name + " twice";
    }
    grid.axes.push_back(std::move(parsed));
  }
  if (const auto error = service::applySettings(grid.base, settings)) return *error;
  for (const std::string& setting : settings) {
    // The name is the text before the first '=', compared with the axis names exactly as typed.
    const std::string name = setting.substr(0, setting.find('='));
    for (const SweepAxis& axis : grid.axes) {
      if (axis.name == name) return name + " is both set with --set and varied with --vary";
    }
  }

  const bool lensVaried = std::any_of(grid.axes.begin(), grid.axes.end(),
                                      [](const SweepAxis& axis) { return !axis.input; });
  if (lensVaried && lens) return "the lens position is varied; --lens cannot fix it as well";
  // a lens that is neither given nor varied stands at the model's default position
  if (!lensVaried && !lens) grid.lens = grid.base.lens();
  if (lens) {
    double position = 0;
    if (auto error = service::readLensPosition(model, *lens, position)) return *error;
    grid.lens = position;
  }

  // The first check counts unlisted stored rows as one point, which bounds how many values of the
  // other axis findStoredRows will try. The check after it counts the rows that were found.
  if (const auto error = gridSizeError(grid, maxPoints)) return *error;
  if (const auto error = findStoredRows(grid, maxPoints)) return *error;
  if (const auto error = gridSizeError(grid, maxPoints)) return *error;

  // The fixed inputs must be ones the model takes; the varied ones are checked point by point.
  const auto inputs = model.inputs();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    // Comparing the optional index with k is false for the lens axis, whose index is empty, so
    // varying the lens exempts no input from the check.
    const bool varied = std::any_of(grid.axes.begin(), grid.axes.end(),
                                    [&](const SweepAxis& axis) { return axis.input == k; });
    if (varied) continue;
    if (auto refused = model.checkInput(k, grid.base.value(k))) return *refused;
  }
  // Covers both a lens given with --lens and the default position taken from the base design.
  if (!lensVaried && grid.lens) {
    if (auto refused = model.checkLens(*grid.lens)) return *refused;
  }
  return grid;
}

}  // namespace crtbeam::sweep

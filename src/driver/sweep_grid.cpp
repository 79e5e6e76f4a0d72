/*
 * Turns the --vary, --set and --lens texts of a sweep into a checked grid, and a point number back
 * into that point's inputs. makeSweepGrid hands each --vary text to parseVary, which reads its
 * bounds and count and fills the axis with values at once. Usage errors come back as the string
 * side of a variant, and the first one found ends the reading. The points themselves are not
 * stored: SweepGrid computes them from the point number, dividing by the size of each axis, so it
 * relies on the reading to leave no axis empty.
 */
#include "driver/sweep_grid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "driver/headless_run.hpp"
#include "driver/input_settings.hpp"
#include "optimize/design_problem.hpp"
#include "engine/classic/physics/pierce_gun.hpp"

namespace crtbeam::driver {

namespace {

constexpr std::string_view kVaryForm =
    "--vary takes NAME=FROM:TO:COUNT, NAME=log:FROM:TO:COUNT or RkRa=FROM:TO[:COUNT]";

// Text with n colons gives n + 1 parts, empty ones included, so even an empty text gives one part.
// The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> splitColons(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto colon = text.find(':');
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return parts;
    text.remove_prefix(colon + 1);
  }
}

std::string parameterNames() {
  std::string names = "lens";
  for (const auto& parameter : physics::kInputParameterNames) {
    names.append(", ").append(parameter.name);
  }
  return names;
}

// A count of points: decimal digits only, 1 or more.
std::variant<std::size_t, std::string> readCount(std::string_view name, std::string_view text) {
  std::uint64_t count = 0;
  // On overflow from_chars still moves past all the digits but leaves count at 0. The range error
  // therefore has to be tested before the test for a count below 1, or a huge number would be
  // reported as too small.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), count);
  const bool digitsOnly =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digitsOnly || result.ptr != text.data() + text.size()) {
    return "the COUNT " + quoteTyped(text) + " of --vary " + std::string(name) +
           " is not a whole number";
  }
  if (result.ec == std::errc::result_out_of_range || count > kMaxSweepPoints) {
    return "--vary " + std::string(name) + " asks for " + std::string(text) +
           " values; a sweep takes at most " + std::to_string(kMaxSweepPoints) + " points";
  }
  if (count < 1) return "the COUNT of --vary " + std::string(name) + " must be at least 1";
  return static_cast<std::size_t>(count);
}

// A bound as typed: the float it stands for, and the decimal number itself in double, from
// which the values between the ends are computed (so that 0.02:0.1:5 gives the floats nearest
// to 0.04, 0.06 and 0.08, and log:1e-6:1:7 those nearest to the powers of ten).
struct Bound {
  float value;
  double exact;
};

std::variant<Bound, std::string> readBound(std::string_view name, std::string_view what,
                                           std::string_view text) {
  const auto value = parseDecimal(text);
  if (!value) {
    return "the " + std::string(what) + " " + quoteTyped(text) + " of --vary " + std::string(name) +
           " is not a decimal number within the range of a float";
  }
  std::string_view digits = text;
  // std::from_chars accepts no leading plus sign, so it is dropped here; exact starts as the float
  // and keeps that value if nothing can be read.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double exact = *value;
  std::from_chars(digits.data(), digits.data() + digits.size(), exact);
  return Bound{*value, exact};
}

// Needs a count of at least 1, which readCount ensures, because front() is written below. Example:
// 0.02:0.1:5 has 4 steps, so i = 1 gives t = 0.25 and 0.02 + 0.25 * 0.08 = 0.04; log:1e-6:1:7
// interpolates the logarithms instead, and i = 1 gives 1e-5.
std::vector<float> evenValues(Bound from, Bound to, std::size_t count, bool logarithmic) {
  std::vector<float> values(count);
  // A single value would make this 0 and t the undefined 0 / 0.
  const double steps = count > 1 ? static_cast<double>(count - 1) : 1.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double value =
        logarithmic ? std::exp(std::log(from.exact) + t * (std::log(to.exact) - std::log(from.exact)))
                    : from.exact + t * (to.exact - from.exact);
    values[i] = static_cast<float>(value);
  }
  values.front() = from.value;  // the ends exactly as typed
  // With a count of 1 the only value is FROM, and TO goes unused.
  if (count > 1) values.back() = to.value;
  return values;
}

// The keys of the gun's table between from and to, in the direction from -> to; with a count,
// that many of them spread evenly over the list (its ends included).
std::variant<std::vector<float>, std::string> tableKeys(float from, float to,
                                                        std::optional<std::size_t> count) {
  const float low = std::min(from, to);
  const float high = std::max(from, to);
  std::vector<float> keys;
  for (const auto& row : physics::LangmuirTable) {
    if (row.RkRa >= low && row.RkRa <= high) keys.push_back(row.RkRa);
  }
  std::sort(keys.begin(), keys.end());
  if (from > to) std::reverse(keys.begin(), keys.end());
  if (keys.empty()) {
    std::string all;
    for (const auto& row : physics::LangmuirTable) {
      // The shortest text of a float takes at most 15 characters, as in -1.17549435e-38. to_chars
      // writes no terminating null, hence the append up to end.
      char buffer[16];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, row.RkRa).ptr;
      all.append(" ").append(buffer, end);
    }
    return "no key of the gun's table lies between the FROM and TO of --vary RkRa (the keys "
           "are" + all + ")";
  }
  // The count is an upper limit here: asking for more keys than lie in the range gives each of
  // them once, not repeats.
  if (!count || *count >= keys.size()) return keys;
  std::vector<float> chosen(*count);
  const std::size_t last = keys.size() - 1;
  for (std::size_t k = 0; k < *count; ++k) {
    // Integer rounding of k * last / (count - 1) to the nearest index, halves upward. With 6 keys
    // and a count of 3, last is 5 and k = 1 gives (10 + 2) / 4 = 3, so keys 0, 3 and 5 are taken.
    // As count is below the number of keys, the step exceeds 1 and no key is taken twice. A count
    // of 1 would divide by zero, so it takes the key nearest FROM.
    chosen[k] = *count == 1 ? keys[0] : keys[(k * last * 2 + (*count - 1)) / ((*count - 1) * 2)];
  }
  return chosen;
}

}  // namespace

std::string_view quantityUnit(std::string_view name) {
  const auto parameter = optimize::findParameter(name);
  return parameter ? parameter->unit : std::string_view();
}

std::variant<SweepAxis, std::string> parseVary(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::string(kVaryForm) + ", not " + quoteTyped(text);
  SweepAxis axis;
  axis.name = std::string(text.substr(0, equals));
  // For the lens, field stays null; point() and makeSweepGrid recognise the lens axis by that.
  if (axis.name != "lens") {
    for (const auto& parameter : physics::kInputParameterNames) {
      if (parameter.name == axis.name) axis.field = parameter.field;
    }
    if (!axis.field) {
      return "--vary names an unknown quantity " + quoteTyped(axis.name) + " (the quantities are " +
             parameterNames() + ")";
    }
  }
  axis.unit = quantityUnit(axis.name);

  std::vector<std::string_view> parts = splitColons(text.substr(equals + 1));
  const bool logarithmic = !parts.empty() && parts.front() == "log";
  // Once the prefix is gone, FROM, TO and COUNT sit at 0, 1 and 2 in both forms.
  if (logarithmic) parts.erase(parts.begin());
  const bool keys = axis.name == "RkRa";
  if (keys && logarithmic) {
    return "--vary RkRa takes no log: it varies over the keys of the gun's table, "
           "RkRa=FROM:TO[:COUNT]";
  }
  // Only RkRa may leave out COUNT, so every other axis has a count by the time evenValues
  // dereferences it.
  if (parts.size() != 3 && !(keys && parts.size() == 2)) {
    return std::string(kVaryForm) + ", not " + quoteTyped(text);
  }
  const auto from = readBound(axis.name, "FROM", parts[0]);
  if (const auto* error = std::get_if<std::string>(&from)) return *error;
  const auto to = readBound(axis.name, "TO", parts[1]);
  if (const auto* error = std::get_if<std::string>(&to)) return *error;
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
    auto values = tableKeys(first.value, last.value, count);
    if (const auto* error = std::get_if<std::string>(&values)) return *error;
    axis.values = std::move(std::get<std::vector<float>>(values));
    return axis;
  }
  // evenValues takes the logarithm of both ends, which is finite only above 0.
  if (logarithmic && (first.value <= 0 || last.value <= 0)) {
    return "a logarithmic --vary " + axis.name + " needs FROM and TO above 0";
  }
  axis.spacing = logarithmic ? Spacing::Logarithmic : Spacing::Linear;
  axis.values = evenValues(first, last, *count, logarithmic);
  return axis;
}

// The product cannot overflow for a grid from makeSweepGrid, which has bounded it by
// kMaxSweepPoints.
std::size_t SweepGrid::pointCount() const {
  std::size_t count = 1;
  for (const SweepAxis& axis : axes) count *= axis.values.size();
  return count;
}

// Reads the point number as mixed-radix digits, the last axis being the lowest. With axes of 3 and
// 4 values, point 7 gives 7 % 4 = 3 for the last axis and 7 / 4 = 1 for the first, so {1, 3}.
std::vector<std::size_t> SweepGrid::axisIndices(std::size_t point) const {
  std::vector<std::size_t> indices(axes.size());
  for (std::size_t k = axes.size(); k-- > 0;) {
    indices[k] = point % axes[k].values.size();
    point /= axes[k].values.size();
  }
  return indices;
}

// Splits the number in the same way as axisIndices, so the two must keep the same axis order. The
// varied values overwrite the start values, and the 0 standing in for an absent lens is replaced
// by the lens axis. It only reads the grid, so concurrent calls do not disturb one another.
classic::PointInputs SweepGrid::point(std::size_t point) const {
  classic::PointInputs result{inputs, lens.value_or(0.0f)};
  for (std::size_t k = axes.size(); k-- > 0;) {
    const SweepAxis& axis = axes[k];
    const float value = axis.values[point % axis.values.size()];
    point /= axis.values.size();
    if (axis.field) {
      result.inputs.*(axis.field) = value;
    } else {
      result.lens = value;
    }
  }
  return result;
}

std::variant<SweepGrid, std::string> makeSweepGrid(const std::vector<std::string>& vary,
                                                   const std::vector<std::string>& settings,
                                                   const std::optional<std::string>& lens) {
  SweepGrid grid;
  if (vary.empty() || vary.size() > 2) {
    return "a sweep varies one or two quantities: give --vary once or twice";
  }
  for (const std::string& text : vary) {
    auto axis = parseVary(text);
    if (const auto* error = std::get_if<std::string>(&axis)) return *error;
    SweepAxis& parsed = std::get<SweepAxis>(axis);
    for (const SweepAxis& earlier : grid.axes) {
      if (earlier.name == parsed.name) return "--vary names " + parsed.name + " twice";
    }
    grid.axes.push_back(std::move(parsed));
  }
  if (const auto error = applySettings(grid.inputs, settings)) return *error;
  for (const std::string& setting : settings) {
    // A clash has to be refused here, since point() would otherwise silently replace the --set
    // value with the varied one.
    const std::string name = setting.substr(0, setting.find('='));
    for (const SweepAxis& axis : grid.axes) {
      if (axis.name == name) return name + " is both set with --set and varied with --vary";
    }
  }

  // Exactly one source of the lens position is accepted, an axis or --lens. This is what lets
  // point() fall back on 0 without that value reaching a result.
  const bool lensVaried = std::any_of(grid.axes.begin(), grid.axes.end(),
                                      [](const SweepAxis& axis) { return !axis.field; });
  if (lensVaried && lens) return "the lens position is varied; --lens cannot fix it as well";
  if (!lensVaried && !lens) {
    return "the sweep needs the lens position: --lens Z, or --vary lens=FROM:TO:COUNT";
  }
  if (lens) {
    grid.lens = parseDecimal(*lens);
    if (!grid.lens) return "the lens position " + quoteTyped(*lens) + " is not a decimal number";
  }

  std::size_t count = 1;
  for (const SweepAxis& axis : grid.axes) {
    // Dividing the limit instead of multiplying the sizes keeps the test itself from overflowing.
    // For 5000 x 3000, the second axis allows 10000000 / 3000 = 3333 points before it, and 5000
    // exceeds that. The divisor is at least 1 because tableKeys reports an empty selection as an
    // error and readCount refuses 0.
    if (count > kMaxSweepPoints / axis.values.size()) {
      std::string sizes;
      for (const SweepAxis& each : grid.axes) {
        sizes += (sizes.empty() ? "" : " x ") + std::to_string(each.values.size());
      }
      return "the grid of " + sizes + " points is larger than a sweep takes (at most " +
             std::to_string(kMaxSweepPoints) + " points)";
    }
    count *= axis.values.size();
  }

  const bool keysVaried = std::any_of(grid.axes.begin(), grid.axes.end(),
                                      [](const SweepAxis& axis) { return axis.name == "RkRa"; });
  // A varied RkRa takes its values from the table itself, so only a fixed one has to be looked up;
  // row 0 means it was not found. The lookup has to follow applySettings, which may change the
  // value.
  if (!keysVaried && physics::findLangmuirRow(grid.inputs.RkRa) == 0) {
    return unknownRkRaMessage(grid.inputs.RkRa);
  }
  return grid;
}

}  // namespace crtbeam::driver

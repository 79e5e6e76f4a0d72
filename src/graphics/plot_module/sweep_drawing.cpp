// The picture of a sweep. One varied parameter: the spot radius and NI against it in two
// panels. Two: a colour map of the spot radius with contour lines and a colour bar. Points
// without a result (failed), points without a waist and points whose integration did not
// converge are marked.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "graphics/plot_module/drawings.hpp"
#include "graphics/plot_module/plot_session.hpp"

namespace crtbeam::graphics::plot_module {

namespace {

constexpr std::uint8_t kOk = 0;
constexpr std::uint8_t kNotConverged = 1;
constexpr std::uint8_t kFailed = 2;
constexpr std::uint8_t kNoWaist = 3;

std::string axisTitle(const SweepAxisView& axis) {
  std::string title = plotText(axis.name ? axis.name : "");
  if (axis.unit && *axis.unit) title += " (" + plotText(axis.unit) + ")";
  if (axis.logarithmic) title += ", logarithmic";
  return title;
}

// A point's state as drawn: a point whose figures are not finite has no result either.
std::uint8_t drawnState(const SweepView& sweep, std::size_t i) {
  const std::uint8_t state = sweep.states[i];
  if (state == kFailed || state == kNoWaist) return state;
  if (!std::isfinite(sweep.minRadius[i]) || !std::isfinite(sweep.NI[i]) ||
      sweep.minRadius[i] <= 0) {
    return kFailed;
  }
  return state == kNotConverged ? kNotConverged : kOk;
}

// Whether a point has a spot radius and NI to draw.
bool hasValue(const SweepView& sweep, std::size_t i) {
  const std::uint8_t state = drawnState(sweep, i);
  return state == kOk || state == kNotConverged;
}

// Axis numbers as plain numbers ("20000", "0.02"), also on logarithmic axes, where PLplot
// hands the logarithm.
void axisNumber(PLINT axis, PLFLT value, char* label, PLINT length, PLPointer logarithmic) {
  const bool* log = static_cast<const bool*>(logarithmic);
  const bool isLog = axis == PL_X_AXIS ? log[0] : axis == PL_Y_AXIS ? log[1] : false;
  double shown = isLog ? std::pow(10.0, value) : value;
  if (std::fabs(shown) < 1e-12 * (1 + std::fabs(value))) shown = 0;
  std::snprintf(label, static_cast<std::size_t>(length), "%.6g", shown);
}

// A logarithmic axis shorter than a few decades gets its numbers at 1, 2 and 5 (or at every
// digit) of each decade, which PLplot does not give on its own.
std::vector<double> logAxisValues(double low, double high) {
  std::vector<double> values;
  const std::vector<int> someDigits = {1, 2, 5}, everyDigit = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const int firstDecade = static_cast<int>(std::floor(low)) - 1;
  const int lastDecade = static_cast<int>(std::ceil(high));
  for (const std::vector<int>* digits : {&someDigits, &everyDigit}) {
    values.clear();
    for (int decade = firstDecade; decade <= lastDecade; ++decade) {
      for (int digit : *digits) {
        const double v = std::log10(digit) + decade;
        if (v >= low - 1e-9 && v <= high + 1e-9) values.push_back(v);
      }
    }
    if (values.size() >= 3) break;
  }
  return values;
}

void logAxisNumbers(bool xAxis, double low, double high, double textScale) {
  plschr(0, textScale);
  for (double v : logAxisValues(low, high)) {
    char label[32];
    std::snprintf(label, sizeof label, "%.6g", std::pow(10.0, v));
    const double position = (v - low) / (high - low);
    if (xAxis) {
      plmtex("b", 1.6, position, 0.5, label);
    } else {
      plmtex("lv", 0.8, position, 1.0, label);
    }
  }
}

double axisCoordinate(const SweepAxisView& axis, double value) {
  return axis.logarithmic ? std::log10(value) : value;
}

struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void add(double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  bool empty() const { return !(low <= high); }
  // Widened by a fraction on both sides; a single value gets a span of its own.
  Range padded(double fraction) const {
    Range r = *this;
    if (empty()) return {0, 1};
    double span = high - low;
    if (span <= 0) span = std::fabs(high) > 0 ? std::fabs(high) * 0.1 : 1.0;
    r.low -= span * fraction;
    r.high += span * fraction;
    return r;
  }
};

std::string countsLine(const SweepView& sweep) {
  std::size_t failed = 0, noWaist = 0, notConverged = 0;
  for (std::size_t i = 0; i < sweep.pointCount; ++i) {
    const std::uint8_t state = drawnState(sweep, i);
    failed += state == kFailed;
    noWaist += state == kNoWaist;
    notConverged += state == kNotConverged;
  }
  std::string line = std::to_string(sweep.pointCount) + " points, " + std::to_string(failed) +
                     " failed (no result), ";
  if (noWaist > 0) line += std::to_string(noWaist) + " without a waist, ";
  return line + std::to_string(notConverged) + " not converged";
}

// One panel of the one-parameter picture: the values of one figure against the parameter.
void figurePanel(const SweepView& sweep, const SweepAxisView& axis, const std::vector<double>& x,
                 const std::vector<double>& values, const std::string& yTitle, PLINT colour,
                 double top, double bottom, bool xLabels, double textScale, bool legend) {
  Range xRange, yRange;
  for (std::size_t i = 0; i < sweep.pointCount; ++i) {
    xRange.add(x[i]);
    if (hasValue(sweep, i)) yRange.add(values[i]);
  }
  const bool logY = !yRange.empty() && yRange.low > 0 && yRange.high / yRange.low > 30;
  auto yOf = [&](double v) { return logY ? std::log10(v) : v; };
  Range yPlot;
  if (!yRange.empty()) {
    yPlot.add(yOf(yRange.low));
    yPlot.add(yOf(yRange.high));
  }
  yPlot = yPlot.padded(0.08);
  if (!yRange.empty() && !logY && yRange.low >= 0 && yPlot.low < 0) yPlot.low = 0;
  const Range xPlot = xRange.padded(0.02);

  plvpor(0.10, 0.80, bottom, top);
  plwind(xPlot.low, xPlot.high, yPlot.low, yPlot.high);
  static bool logarithmic[2];
  logarithmic[0] = axis.logarithmic;
  logarithmic[1] = logY;
  plslabelfunc(axisNumber, logarithmic);
  setColour(kGrid);
  plwidth(0.5);
  const std::string xGrid = std::string("g") + (axis.logarithmic ? "l" : "");
  const std::string yGrid = std::string("g") + (logY ? "l" : "");
  plbox(xGrid.c_str(), 0, 0, yGrid.c_str(), 0, 0);
  setColour(kInk);
  plwidth(1.0);
  plschr(0, 1.0 * textScale);
  const std::string xOptions =
      axis.logarithmic ? "bcstl" : std::string("bcsto") + (xLabels ? "n" : "");
  const std::string yOptions = logY ? "bcstvl" : "bcnstvo";
  plbox(xOptions.c_str(), 0, 0, yOptions.c_str(), 0, 0);
  if (axis.logarithmic && xLabels) logAxisNumbers(true, xPlot.low, xPlot.high, textScale);
  if (logY) logAxisNumbers(false, yPlot.low, yPlot.high, textScale);
  plmtex("l", 6.2, 0.5, 0.5, yTitle.c_str());
  if (xLabels) plmtex("b", 3.2, 0.5, 0.5, axisTitle(axis).c_str());

  // The curve through the points with a result: solid between neighbours, dotted across
  // points without a result (which are marked on their own below).
  plwidth(2.0);
  setColour(colour);
  std::vector<double> runX, runY;
  auto flush = [&] {
    lines(runX, runY);
    runX.clear();
    runY.clear();
  };
  std::size_t previous = sweep.pointCount;  // the last point with a result
  for (std::size_t i = 0; i < sweep.pointCount; ++i) {
    if (!hasValue(sweep, i)) continue;
    if (previous != sweep.pointCount && previous + 1 != i) {
      flush();
      plwidth(1.0);
      pllsty(3);
      segment(x[previous], yOf(values[previous]), x[i], yOf(values[i]));
      pllsty(1);
      plwidth(2.0);
    }
    runX.push_back(x[i]);
    runY.push_back(yOf(values[i]));
    previous = i;
  }
  flush();
  plwidth(1.0);
  const double symbolScale = sweep.pointCount > 400 ? 0.4 : sweep.pointCount > 100 ? 0.6 : 1.0;
  for (std::size_t i = 0; i < sweep.pointCount; ++i) {
    const std::uint8_t state = drawnState(sweep, i);
    if (state == kOk) {
      plschr(0, symbolScale * textScale);
      setColour(colour);
      symbolAt(x[i], yOf(values[i]), "•");
    } else if (state == kNotConverged) {
      plschr(0, std::max(symbolScale, 0.7) * textScale);
      setColour(kNotConverged);
      symbolAt(x[i], yOf(values[i]), "○");
    } else if (state == kFailed) {
      // No value: the mark stands on the lower edge of the panel.
      plschr(0, std::max(symbolScale, 0.7) * textScale);
      setColour(kWarning);
      symbolAt(x[i], yPlot.low + 0.04 * (yPlot.high - yPlot.low), "×");
    } else if (state == kNoWaist) {
      // No focus to show: the mark stands on the upper edge of the panel.
      plschr(0, std::max(symbolScale, 0.7) * textScale);
      setColour(kWaist);
      symbolAt(x[i], yPlot.high - 0.04 * (yPlot.high - yPlot.low), "◇");
    }
  }
  plschr(0, textScale);

  if (legend) {
    // The key names only the kinds of point that the picture shows.
    bool notConverged = false, failed = false, noWaist = false;
    for (std::size_t i = 0; i < sweep.pointCount; ++i) {
      notConverged |= drawnState(sweep, i) == kNotConverged;
      failed |= drawnState(sweep, i) == kFailed;
      noWaist |= drawnState(sweep, i) == kNoWaist;
    }
    std::vector<PLINT> options = {PL_LEGEND_LINE | PL_LEGEND_SYMBOL};
    std::vector<const char*> texts = {"converged"}, symbols = {"•"};
    std::vector<PLINT> lineColours = {colour}, symbolColours = {colour};
    if (notConverged) {
      options.push_back(PL_LEGEND_SYMBOL);
      texts.push_back("not converged");
      symbols.push_back("○");
      lineColours.push_back(0);
      symbolColours.push_back(kNotConverged);
    }
    if (failed) {
      options.push_back(PL_LEGEND_SYMBOL);
      texts.push_back("failed (no result)");
      symbols.push_back("×");
      lineColours.push_back(0);
      symbolColours.push_back(kWarning);
    }
    if (noWaist) {
      options.push_back(PL_LEGEND_SYMBOL);
      texts.push_back("no waist");
      symbols.push_back("◇");
      lineColours.push_back(0);
      symbolColours.push_back(kWaist);
    }
    const std::size_t n = options.size();
    const std::vector<PLINT> textColours(n, kInk), lineStyles(n, 1), symbolNumbers(n, 1);
    const std::vector<PLFLT> lineWidths(n, 2.0), symbolScales(n, 1.0);
    PLFLT width = 0, height = 0;
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_RIGHT | PL_POSITION_TOP | PL_POSITION_OUTSIDE, 0.015, 0.0, 0.05,
             kBackground, kInk, 1, 0, 0, static_cast<PLINT>(n), options.data(), 1.0,
             0.9 * textScale, 2.0, 0.0, textColours.data(), texts.data(), nullptr, nullptr,
             nullptr, nullptr, lineColours.data(), lineStyles.data(), lineWidths.data(),
             symbolColours.data(), symbolScales.data(), symbolNumbers.data(), symbols.data());
  }
}

void oneParameter(const SweepView& sweep, const SweepAxisView& axis, std::size_t axisIndex,
                  double textScale) {
  std::vector<double> x(sweep.pointCount), radius(sweep.pointCount), NI(sweep.pointCount);
  // With a second axis of one value the points still follow the grid order.
  for (std::size_t i = 0; i < sweep.pointCount; ++i) {
    std::size_t k = i;
    if (sweep.axisCount == 2 && axisIndex == 0) k = i / sweep.axes[1].count;
    if (sweep.axisCount == 2 && axisIndex == 1) k = i % sweep.axes[1].count;
    x[i] = axisCoordinate(axis, axis.values[k]);
    radius[i] = double{sweep.minRadius[i]} * 1e6;
    NI[i] = sweep.NI[i];
  }
  pladv(0);
  plschr(0, 1.15 * textScale);
  plvpor(0.10, 0.80, 0.1, 0.86);
  plwind(0, 1, 0, 1);
  setColour(kInk);
  plmtex("t", 2.6, 0.5, 0.5, plotText(sweep.title ? sweep.title : "").c_str());
  plschr(0, 0.9 * textScale);
  plmtex("t", 1.0, 0.5, 0.5, countsLine(sweep).c_str());
  figurePanel(sweep, axis, x, radius, "spot radius at the waist (µm)", kFirstPass, 0.86, 0.51,
              false, textScale, true);
  figurePanel(sweep, axis, x, NI, "ampere-turns NI (A)", kNIColour, 0.47, 0.12, true,
              textScale, false);
}

// Cell edges around grid coordinates: half-way between neighbours, half a step beyond the ends.
std::vector<double> cellEdges(const std::vector<double>& centres) {
  std::vector<double> edges(centres.size() + 1);
  for (std::size_t i = 1; i < centres.size(); ++i) edges[i] = 0.5 * (centres[i - 1] + centres[i]);
  const std::size_t n = centres.size();
  edges[0] = centres[0] - (edges[1] - centres[0]);
  edges[n] = centres[n - 1] + (centres[n - 1] - edges[n - 1]);
  return edges;
}

void twoParameters(const SweepView& sweep, double textScale) {
  const SweepAxisView& xAxis = sweep.axes[0];
  const SweepAxisView& yAxis = sweep.axes[1];
  const std::size_t nx = xAxis.count, ny = yAxis.count;
  std::vector<double> xg(nx), yg(ny);
  for (std::size_t i = 0; i < nx; ++i) xg[i] = axisCoordinate(xAxis, xAxis.values[i]);
  for (std::size_t j = 0; j < ny; ++j) yg[j] = axisCoordinate(yAxis, yAxis.values[j]);

  Range radius;
  for (std::size_t i = 0; i < sweep.pointCount; ++i) {
    if (hasValue(sweep, i)) radius.add(double{sweep.minRadius[i]} * 1e6);
  }
  const bool logColour = !radius.empty() && radius.high / radius.low > 10;
  auto shadeValue = [&](double microns) { return logColour ? std::log10(microns) : microns; };

  // The shaded field: each point without a value takes the value of the nearest point with
  // one (its cell is painted over afterwards), so that the shading and the contours stay
  // continuous around them.
  std::vector<double> field(nx * ny, 0.0);
  std::vector<bool> valid(nx * ny, false);
  for (std::size_t k = 0; k < sweep.pointCount && k < nx * ny; ++k) {
    if (hasValue(sweep, k)) {
      valid[k] = true;
      field[k] = shadeValue(double{sweep.minRadius[k]} * 1e6);
    }
  }
  if (!radius.empty()) {
    std::vector<double> filled = field;
    for (std::size_t k = 0; k < nx * ny; ++k) {
      if (valid[k]) continue;
      const std::size_t i = k / ny, j = k % ny;
      double best = std::numeric_limits<double>::infinity();
      for (std::size_t m = 0; m < nx * ny; ++m) {
        if (!valid[m]) continue;
        const double di = double(m / ny) - double(i), dj = double(m % ny) - double(j);
        const double d = di * di + dj * dj;
        if (d < best) {
          best = d;
          filled[k] = field[m];
        }
      }
    }
    field = filled;
  }
  std::vector<PLFLT*> rows(nx);
  for (std::size_t i = 0; i < nx; ++i) rows[i] = field.data() + i * ny;

  pladv(0);
  plvpor(0.10, 0.76, 0.12, 0.86);
  // The map covers the grid itself; the cells at its border are half cells.
  std::vector<double> xEdges = cellEdges(xg), yEdges = cellEdges(yg);
  xEdges.front() = xg.front();
  xEdges.back() = xg.back();
  yEdges.front() = yg.front();
  yEdges.back() = yg.back();
  // An axis whose values are all alike gets a window of its own width around them.
  auto window = [](double low, double high) {
    if (low != high) return std::pair{low, high};
    const double half = low != 0 ? std::fabs(low) * 0.05 : 0.5;
    return std::pair{low - half, high + half};
  };
  const auto [xLow, xHigh] = window(xg.front(), xg.back());
  const auto [yLow, yHigh] = window(yg.front(), yg.back());
  plwind(xLow, xHigh, yLow, yHigh);
  xEdges.front() = xLow;
  xEdges.back() = xHigh;
  yEdges.front() = yLow;
  yEdges.back() = yHigh;
  static bool logarithmic[2];
  logarithmic[0] = xAxis.logarithmic;
  logarithmic[1] = yAxis.logarithmic;
  plslabelfunc(axisNumber, logarithmic);
  setColour(kInk);
  plschr(0, 1.15 * textScale);
  plmtex("t", 3.0, 0.5, 0.5, plotText(sweep.title ? sweep.title : "").c_str());
  plschr(0, 0.9 * textScale);
  plmtex("t", 1.4, 0.5, 0.5, countsLine(sweep).c_str());
  plschr(0, textScale);

  // Viridis-like colour map: dark blue for the smallest spot, yellow for the largest.
  const PLFLT position[5] = {0.0, 0.25, 0.5, 0.75, 1.0};
  const PLFLT red[5] = {68 / 255.0, 59 / 255.0, 33 / 255.0, 94 / 255.0, 253 / 255.0};
  const PLFLT green[5] = {1 / 255.0, 82 / 255.0, 145 / 255.0, 201 / 255.0, 231 / 255.0};
  const PLFLT blue[5] = {84 / 255.0, 139 / 255.0, 140 / 255.0, 98 / 255.0, 37 / 255.0};
  plscmap1n(256);
  plscmap1l(1, 5, position, red, green, blue, nullptr);

  constexpr int kShades = 24;
  std::vector<double> levels(kShades + 1);
  double low = radius.empty() ? 0 : shadeValue(radius.low);
  double high = radius.empty() ? 1 : shadeValue(radius.high);
  if (high <= low) {
    high = low + (std::fabs(low) > 0 ? std::fabs(low) * 0.01 : 1.0);
  }
  for (int k = 0; k <= kShades; ++k) levels[k] = low + (high - low) * k / kShades;

  PLcGrid grid{xg.data(), yg.data(), nullptr, static_cast<PLINT>(nx), static_cast<PLINT>(ny), 0};
  if (!radius.empty()) {
    plshades(rows.data(), static_cast<PLINT>(nx), static_cast<PLINT>(ny), nullptr, xg.front(),
             xg.back(), yg.front(), yg.back(), levels.data(), kShades + 1, 0, 0, 0, plfill, 1,
             pltr1, &grid);
    // Contour lines at every fourth shade edge, labelled with the radius in µm.
    std::vector<double> contours;
    for (int k = 2; k < kShades; k += 4) contours.push_back(levels[k]);
    setColour(kInk);
    plwidth(0.8);
    pl_setcontlabelformat(3, 3);
    pl_setcontlabelparam(0.008, 0.6 * textScale, 0.35, logColour ? 0 : 1);
    plcont(rows.data(), static_cast<PLINT>(nx), static_cast<PLINT>(ny), 1,
           static_cast<PLINT>(nx), 1, static_cast<PLINT>(ny), contours.data(),
           static_cast<PLINT>(contours.size()), pltr1, &grid);
    pl_setcontlabelparam(0.006, 0.3, 0.1, 0);
    plwidth(1.0);
  }
  // Failed cells in grey with a cross, cells without a waist in pale pink; not-converged
  // points with a ring.
  const double symbolScale = nx * ny > 2500 ? 0.45 : nx * ny > 400 ? 0.65 : 0.9;
  for (std::size_t k = 0; k < nx * ny && k < sweep.pointCount; ++k) {
    const std::size_t i = k / ny, j = k % ny;
    const std::uint8_t state = drawnState(sweep, k);
    if (state == kFailed || state == kNoWaist) {
      setColour(state == kFailed ? kFailedFill : kNoWaistFill);
      rectangle(xEdges[i], yEdges[j], xEdges[i + 1], yEdges[j + 1]);
    }
  }
  plschr(0, symbolScale * textScale);
  for (std::size_t k = 0; k < nx * ny && k < sweep.pointCount; ++k) {
    const std::size_t i = k / ny, j = k % ny;
    const std::uint8_t state = drawnState(sweep, k);
    if (state == kFailed && nx * ny <= 2500) {
      setColour(kBackground);
      symbolAt(xg[i], yg[j], "×");
    } else if (state == kNotConverged) {
      setColour(kNotConverged);
      symbolAt(xg[i], yg[j], "○");
    }
  }
  plschr(0, textScale);

  setColour(kInk);
  const std::string xOptions = xAxis.logarithmic ? "bcstl" : "bcnsto";
  const std::string yOptions = yAxis.logarithmic ? "bcstvl" : "bcnstvo";
  plbox(xOptions.c_str(), 0, 0, yOptions.c_str(), 0, 0);
  if (xAxis.logarithmic) logAxisNumbers(true, xLow, xHigh, textScale);
  if (yAxis.logarithmic) logAxisNumbers(false, yLow, yHigh, textScale);
  plmtex("b", 3.2, 0.5, 0.5, axisTitle(xAxis).c_str());
  plmtex("l", 6.2, 0.5, 0.5, axisTitle(yAxis).c_str());

  if (!radius.empty()) {
    PLFLT width = 0, height = 0;
    const PLINT labelOptions[1] = {PL_COLORBAR_LABEL_RIGHT};
    const std::string label = logColour ? "spot radius (µm, logarithmic)" : "spot radius (µm)";
    const char* labels[1] = {label.c_str()};
    const char* axisOptions[1] = {logColour ? "bcvtml" : "bcvtm"};
    const PLFLT ticks[1] = {0.0};
    const PLINT subTicks[1] = {0};
    const PLINT valueCounts[1] = {kShades + 1};
    const PLFLT* values[1] = {levels.data()};
    plcolorbar(&width, &height, PL_COLORBAR_SHADE, PL_POSITION_RIGHT,
               0.02, -0.08, 0.03, 0.62, 0, kInk, 1, 0, 0, kInk, 0.5, 1, labelOptions, labels, 1,
               axisOptions, ticks, subTicks, valueCounts, values);
  }
  // The key to the marks, below the colour bar: only those that the picture shows.
  bool failed = false, noWaist = false, notConverged = false;
  for (std::size_t k = 0; k < sweep.pointCount; ++k) {
    failed |= drawnState(sweep, k) == kFailed;
    noWaist |= drawnState(sweep, k) == kNoWaist;
    notConverged |= drawnState(sweep, k) == kNotConverged;
  }
  std::vector<PLINT> options, boxColours, symbolColours;
  std::vector<const char*> texts, symbols;
  if (failed) {
    options.push_back(PL_LEGEND_COLOR_BOX);
    texts.push_back("failed (no result)");
    boxColours.push_back(kFailedFill);
    symbolColours.push_back(0);
    symbols.push_back("");
  }
  if (noWaist) {
    options.push_back(PL_LEGEND_COLOR_BOX);
    texts.push_back("no waist");
    boxColours.push_back(kNoWaistFill);
    symbolColours.push_back(0);
    symbols.push_back("");
  }
  if (notConverged) {
    options.push_back(PL_LEGEND_SYMBOL);
    texts.push_back("not converged");
    boxColours.push_back(0);
    symbolColours.push_back(kNotConverged);
    symbols.push_back("○");
  }
  if (options.empty()) return;
  const std::size_t n = options.size();
  const std::vector<PLINT> textColours(n, kInk), boxPatterns(n, 0), symbolNumbers(n, 1);
  const std::vector<PLFLT> boxScales(n, 0.8), boxWidths(n, 1.0), symbolScales(n, 1.0);
  PLFLT legendWidth = 0, legendHeight = 0;
  pllegend(&legendWidth, &legendHeight, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
           PL_POSITION_RIGHT | PL_POSITION_TOP | PL_POSITION_OUTSIDE, 0.02, 0.0, 0.03,
           kBackground, kInk, 1, 0, 0, static_cast<PLINT>(n), options.data(), 1.0,
           0.8 * textScale, 2.0, 0.0, textColours.data(), texts.data(), boxColours.data(),
           boxPatterns.data(), boxScales.data(), boxWidths.data(), nullptr, nullptr, nullptr,
           symbolColours.data(), symbolScales.data(), symbolNumbers.data(), symbols.data());
}

}  // namespace

bool drawSweep(const SweepView& sweep, const PictureTarget& target, std::string& error) {
  if (sweep.axisCount < 1 || sweep.axisCount > 2) {
    error = "a sweep picture shows one or two varied parameters";
    return false;
  }
  std::size_t gridSize = 1;
  for (std::size_t a = 0; a < sweep.axisCount; ++a) {
    if (sweep.axes[a].count == 0) {
      error = "a varied parameter of the sweep has no values";
      return false;
    }
    for (std::size_t k = 0; k < sweep.axes[a].count; ++k) {
      const double v = sweep.axes[a].values[k];
      if (!std::isfinite(v) || (sweep.axes[a].logarithmic && v <= 0)) {
        error = "a value of a varied parameter cannot be drawn on its axis";
        return false;
      }
    }
    gridSize *= sweep.axes[a].count;
  }
  if (gridSize != sweep.pointCount) {
    error = "the sweep's points do not fill its grid";
    return false;
  }
  PlotSession session(target);
  if (!session.ok()) {
    error = session.error();
    return false;
  }
  const double textScale = session.textScale();
  if (sweep.axisCount == 1) {
    oneParameter(sweep, sweep.axes[0], 0, textScale);
  } else if (sweep.axes[0].count == 1 || sweep.axes[1].count == 1) {
    const std::size_t varied = sweep.axes[0].count == 1 ? 1 : 0;
    oneParameter(sweep, sweep.axes[varied], varied, textScale);
  } else {
    twoParameters(sweep, textScale);
  }
  return true;
}

}  // namespace crtbeam::graphics::plot_module

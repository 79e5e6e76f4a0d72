// The picture of a sweep, drawn from its cells (a point each, or the points of one column or
// pixel where the grid is finer than the picture). One varied parameter: the spot radius and NI
// against it in two panels, the least and the largest of a column's points joined. Two: a
// colour map of the spot radius with contour lines and a colour bar. Points without a result
// (failed), points without a waist, points where the lens has no place and points whose
// integration did not converge are marked.
#include <algorithm>
#include <array>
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

constexpr std::size_t kOk = 0;
constexpr std::size_t kNotConverged = 1;
constexpr std::size_t kFailed = 2;
constexpr std::size_t kNoWaist = 3;
constexpr std::size_t kNoLens = 4;

std::string axisTitle(const SweepAxisView& axis) {
  std::string title = plotText(axis.name ? axis.name : "");
  if (axis.unit && *axis.unit) title += " (" + plotText(axis.unit) + ")";
  if (axis.logarithmic) title += ", logarithmic";
  return title;
}

std::string label(const SweepView& sweep, std::size_t state) {
  const char* text = sweep.stateLabels[state];
  return plotText(text ? text : "");
}

bool hasValue(const SweepCell& cell) {
  return cell.counts[kOk] + cell.counts[kNotConverged] > 0 && std::isfinite(cell.radiusLow);
}

// The kind a cell without a value is drawn as: the most common of its points' kinds.
std::size_t emptyKind(const SweepCell& cell) {
  std::size_t kind = kFailed;
  for (const std::size_t other : {kNoWaist, kNoLens}) {
    if (cell.counts[other] > cell.counts[kind]) kind = other;
  }
  return kind;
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

std::size_t cellTotal(const SweepView& sweep) {
  return sweep.cellCounts[0] * (sweep.axisCount == 2 ? sweep.cellCounts[1] : 1);
}

std::array<std::size_t, kSweepStates> totals(const SweepView& sweep) {
  std::array<std::size_t, kSweepStates> counts{};
  for (std::size_t c = 0; c < cellTotal(sweep); ++c) {
    for (std::size_t k = 0; k < kSweepStates; ++k) counts[k] += sweep.cells[c].counts[k];
  }
  return counts;
}

std::string countsLine(const SweepView& sweep) {
  const auto counts = totals(sweep);
  std::string line = std::to_string(sweep.pointCount) + " points, " +
                     std::to_string(counts[kFailed]) + " failed (no result), ";
  if (counts[kNoLens] > 0) line += std::to_string(counts[kNoLens]) + " " + label(sweep, kNoLens) + ", ";
  if (counts[kNoWaist] > 0) line += std::to_string(counts[kNoWaist]) + " without a waist, ";
  return line + std::to_string(counts[kNotConverged]) + " not converged";
}

// The cells of a line: along the axis that varies, at the middle of their values.
struct LineCells {
  std::vector<const SweepCell*> cells;
  std::vector<double> x;
  bool onePointEach = true;
};

LineCells lineCells(const SweepView& sweep, std::size_t axisIndex) {
  const SweepAxisView& axis = sweep.axes[axisIndex];
  LineCells line;
  const std::size_t count = sweep.cellCounts[axisIndex];
  const std::size_t stride = sweep.axisCount == 2 && axisIndex == 0 ? sweep.cellCounts[1] : 1;
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t first = sweep.cellStarts[axisIndex][c];
    const std::size_t last = sweep.cellStarts[axisIndex][c + 1] - 1;
    line.cells.push_back(&sweep.cells[c * stride]);
    line.x.push_back(0.5 * (axisCoordinate(axis, axis.cellValues[2 * c]) +
                            axisCoordinate(axis, axis.cellValues[2 * c + 1])));
    line.onePointEach = line.onePointEach && first == last;
  }
  return line;
}

// One panel of the one-parameter picture: one figure against the parameter, each cell's
// least and largest value joined to its neighbours'.
void figurePanel(const SweepView& sweep, const SweepAxisView& axis, const LineCells& line,
                 bool radius, const std::string& yTitle, PLINT colour, double top, double bottom,
                 bool xLabels, double textScale, bool legend) {
  const std::size_t n = line.cells.size();
  auto low = [&](std::size_t i) {
    const SweepCell& cell = *line.cells[i];
    return radius ? double{cell.radiusLow} * 1e6 : double{cell.NILow};
  };
  auto high = [&](std::size_t i) {
    const SweepCell& cell = *line.cells[i];
    return radius ? double{cell.radiusHigh} * 1e6 : double{cell.NIHigh};
  };
  Range xRange, yRange;
  for (std::size_t i = 0; i < n; ++i) {
    xRange.add(line.x[i]);
    if (hasValue(*line.cells[i])) {
      yRange.add(low(i));
      yRange.add(high(i));
    }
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

  // The curve through the cells with a value: solid between neighbours (down and up a cell
  // whose points differ), dotted across cells without a value (which are marked on their
  // own below).
  plwidth(2.0);
  setColour(colour);
  std::vector<double> runX, runY;
  auto flush = [&] {
    lines(runX, runY);
    runX.clear();
    runY.clear();
  };
  std::size_t previous = n;  // the last cell with a value
  for (std::size_t i = 0; i < n; ++i) {
    if (!hasValue(*line.cells[i])) continue;
    const double a = yOf(low(i)), b = yOf(high(i));
    if (previous != n && previous + 1 != i) {
      flush();
      plwidth(1.0);
      pllsty(3);
      segment(line.x[previous], yOf(low(previous)), line.x[i], a);
      pllsty(1);
      plwidth(2.0);
    }
    // from the end nearer to where the curve stands
    const bool downFirst = !runY.empty() && std::fabs(runY.back() - b) < std::fabs(runY.back() - a);
    runX.push_back(line.x[i]);
    runY.push_back(downFirst ? b : a);
    if (a != b) {
      runX.push_back(line.x[i]);
      runY.push_back(downFirst ? a : b);
    }
    previous = i;
  }
  flush();
  plwidth(1.0);
  const double symbolScale = n > 400 ? 0.4 : n > 100 ? 0.6 : 1.0;
  const double markScale = std::max(symbolScale, 0.7) * textScale;
  const double lowEdge = yPlot.low + 0.04 * (yPlot.high - yPlot.low);
  const double highEdge = yPlot.high - 0.04 * (yPlot.high - yPlot.low);
  for (std::size_t i = 0; i < n; ++i) {
    const SweepCell& cell = *line.cells[i];
    if (cell.counts[kOk] > 0 && line.onePointEach) {
      plschr(0, symbolScale * textScale);
      setColour(colour);
      symbolAt(line.x[i], yOf(low(i)), "•");
    }
    if (cell.counts[kNotConverged] > 0) {
      plschr(0, markScale);
      setColour(kNotConverged);
      symbolAt(line.x[i], yOf(line.onePointEach ? low(i) : 0.5 * (low(i) + high(i))), "○");
    }
    // No value: the marks stand on the edges of the panel, a failure however many points
    // share its cell.
    if (cell.counts[kFailed] > 0) {
      plschr(0, markScale);
      setColour(kWarning);
      symbolAt(line.x[i], lowEdge, "×");
    } else if (cell.counts[kNoLens] > 0) {
      plschr(0, markScale);
      setColour(kNoLensMark);
      symbolAt(line.x[i], lowEdge, "▿");
    }
    if (cell.counts[kNoWaist] > 0) {
      plschr(0, markScale);
      setColour(kWaist);
      symbolAt(line.x[i], highEdge, "◇");
    }
  }
  plschr(0, textScale);

  if (legend) {
    // The key names only the kinds of point that the picture shows.
    const auto counts = totals(sweep);
    std::vector<PLINT> options = {PL_LEGEND_LINE | PL_LEGEND_SYMBOL};
    std::vector<std::string> texts = {label(sweep, kOk)};
    std::vector<const char*> symbols = {"•"};
    std::vector<PLINT> lineColours = {colour}, symbolColours = {colour};
    const struct {
      std::size_t state;
      const char* symbol;
      PLINT colour;
    } marks[] = {{kNotConverged, "○", kNotConverged},
                 {kFailed, "×", kWarning},
                 {kNoLens, "▿", kNoLensMark},
                 {kNoWaist, "◇", kWaist}};
    for (const auto& mark : marks) {
      if (counts[mark.state] == 0) continue;
      options.push_back(PL_LEGEND_SYMBOL);
      texts.push_back(label(sweep, mark.state));
      symbols.push_back(mark.symbol);
      lineColours.push_back(0);
      symbolColours.push_back(mark.colour);
    }
    const std::size_t count = options.size();
    std::vector<const char*> textPointers;
    for (const std::string& text : texts) textPointers.push_back(text.c_str());
    const std::vector<PLINT> textColours(count, kInk), lineStyles(count, 1), symbolNumbers(count, 1);
    const std::vector<PLFLT> lineWidths(count, 2.0), symbolScales(count, 1.0);
    PLFLT width = 0, height = 0;
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_RIGHT | PL_POSITION_TOP | PL_POSITION_OUTSIDE, 0.015, 0.0, 0.05,
             kBackground, kInk, 1, 0, 0, static_cast<PLINT>(count), options.data(), 1.0,
             0.9 * textScale, 2.0, 0.0, textColours.data(), textPointers.data(), nullptr, nullptr,
             nullptr, nullptr, lineColours.data(), lineStyles.data(), lineWidths.data(),
             symbolColours.data(), symbolScales.data(), symbolNumbers.data(), symbols.data());
  }
}

void oneParameter(const SweepView& sweep, std::size_t axisIndex, double textScale) {
  const SweepAxisView& axis = sweep.axes[axisIndex];
  const LineCells line = lineCells(sweep, axisIndex);
  pladv(0);
  plschr(0, 1.15 * textScale);
  plvpor(0.10, 0.80, 0.1, 0.86);
  plwind(0, 1, 0, 1);
  setColour(kInk);
  plmtex("t", 2.6, 0.5, 0.5, plotText(sweep.title ? sweep.title : "").c_str());
  plschr(0, 0.9 * textScale);
  plmtex("t", 1.0, 0.5, 0.5, countsLine(sweep).c_str());
  figurePanel(sweep, axis, line, true, "spot radius at the waist (µm)", kFirstPass, 0.86, 0.51,
              false, textScale, true);
  figurePanel(sweep, axis, line, false, "ampere-turns NI (A)", kNIColour, 0.47, 0.12, true,
              textScale, false);
}

// Cell edges around grid coordinates: half-way between neighbours, half a step beyond the ends.
std::vector<double> cellEdges(const std::vector<double>& centres) {
  std::vector<double> edges(centres.size() + 1);
  for (std::size_t i = 1; i < centres.size(); ++i) edges[i] = 0.5 * (centres[i - 1] + centres[i]);
  const std::size_t n = centres.size();
  if (n == 1) {
    edges[0] = edges[1] = centres[0];
    return edges;
  }
  edges[0] = centres[0] - (edges[1] - centres[0]);
  edges[n] = centres[n - 1] + (centres[n - 1] - edges[n - 1]);
  return edges;
}

// Each cell without a value takes the value of a nearest cell with one (by steps through the
// raster), so that the shading and the contours stay continuous around it.
void fillFromNeighbours(std::vector<double>& field, const std::vector<bool>& valid,
                        std::size_t nx, std::size_t ny) {
  std::vector<bool> reached = valid;
  std::vector<std::size_t> frontier, next;
  for (std::size_t k = 0; k < nx * ny; ++k) {
    if (valid[k]) frontier.push_back(k);
  }
  while (!frontier.empty()) {
    next.clear();
    for (const std::size_t k : frontier) {
      const std::size_t i = k / ny, j = k % ny;
      const std::size_t neighbours[4] = {i > 0 ? k - ny : k, i + 1 < nx ? k + ny : k,
                                         j > 0 ? k - 1 : k, j + 1 < ny ? k + 1 : k};
      for (const std::size_t m : neighbours) {
        if (reached[m]) continue;
        reached[m] = true;
        field[m] = field[k];
        next.push_back(m);
      }
    }
    frontier.swap(next);
  }
}

void twoParameters(const SweepView& sweep, double textScale) {
  const SweepAxisView& xAxis = sweep.axes[0];
  const SweepAxisView& yAxis = sweep.axes[1];
  const std::size_t nx = sweep.cellCounts[0], ny = sweep.cellCounts[1];
  const std::size_t cells = nx * ny;
  // The coordinates of the cells: the middle of their grid values.
  auto centres = [](const SweepAxisView& axis, std::size_t count) {
    std::vector<double> values(count);
    for (std::size_t c = 0; c < count; ++c) {
      values[c] = 0.5 * (axisCoordinate(axis, axis.cellValues[2 * c]) +
                         axisCoordinate(axis, axis.cellValues[2 * c + 1]));
    }
    return values;
  };
  std::vector<double> xg = centres(xAxis, nx);
  std::vector<double> yg = centres(yAxis, ny);
  const double xFirst = axisCoordinate(xAxis, xAxis.cellValues[0]);
  const double xLast = axisCoordinate(xAxis, xAxis.cellValues[2 * nx - 1]);
  const double yFirst = axisCoordinate(yAxis, yAxis.cellValues[0]);
  const double yLast = axisCoordinate(yAxis, yAxis.cellValues[2 * ny - 1]);

  Range radius;
  for (std::size_t k = 0; k < cells; ++k) {
    if (hasValue(sweep.cells[k])) radius.add(double{sweep.cells[k].radiusLow} * 1e6);
  }
  const bool logColour = !radius.empty() && radius.high / radius.low > 10;
  auto shadeValue = [&](double microns) { return logColour ? std::log10(microns) : microns; };

  // The shaded field: the smallest spot of each cell.
  std::vector<double> field(cells, 0.0);
  std::vector<bool> valid(cells, false);
  for (std::size_t k = 0; k < cells; ++k) {
    if (hasValue(sweep.cells[k])) {
      valid[k] = true;
      field[k] = shadeValue(double{sweep.cells[k].radiusLow} * 1e6);
    }
  }
  if (!radius.empty()) fillFromNeighbours(field, valid, nx, ny);
  std::vector<PLFLT*> rows(nx);
  for (std::size_t i = 0; i < nx; ++i) rows[i] = field.data() + i * ny;

  pladv(0);
  plvpor(0.10, 0.76, 0.12, 0.86);
  // The map covers the grid itself; the cells at its border are half cells.
  std::vector<double> xEdges = cellEdges(xg), yEdges = cellEdges(yg);
  // An axis whose values are all alike gets a window of its own width around them.
  auto window = [](double low, double high) {
    if (low != high) return std::pair{low, high};
    const double half = low != 0 ? std::fabs(low) * 0.05 : 0.5;
    return std::pair{low - half, high + half};
  };
  const auto [xLow, xHigh] = window(xFirst, xLast);
  const auto [yLow, yHigh] = window(yFirst, yLast);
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
  }
  // Cells where the lens has no place under a veil through which the shading and the contours
  // go on: they are no failure of the design.
  auto cellRectangle = [&](std::size_t k) {
    const std::size_t i = k / ny, j = k % ny;
    rectangle(xEdges[i], yEdges[j], xEdges[i + 1], yEdges[j + 1]);
  };
  setColour(kNoLensVeil);
  for (std::size_t k = 0; k < cells; ++k) {
    if (!valid[k] && emptyKind(sweep.cells[k]) == kNoLens) cellRectangle(k);
  }
  if (!radius.empty()) {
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
  for (std::size_t k = 0; k < cells; ++k) {
    if (valid[k]) continue;
    const std::size_t kind = emptyKind(sweep.cells[k]);
    if (kind == kFailed || kind == kNoWaist) {
      setColour(kind == kFailed ? kFailedFill : kNoWaistFill);
      cellRectangle(k);
    }
  }
  const double symbolScale = cells > 2500 ? 0.45 : cells > 400 ? 0.65 : 0.9;
  plschr(0, symbolScale * textScale);
  for (std::size_t k = 0; k < cells; ++k) {
    const std::size_t i = k / ny, j = k % ny;
    const SweepCell& cell = sweep.cells[k];
    if (!valid[k] && emptyKind(cell) == kFailed && cells <= 2500) {
      setColour(kBackground);
      symbolAt(xg[i], yg[j], "×");
    } else if (valid[k] && cell.counts[kNotConverged] >= cell.counts[kOk] && cells <= 40000) {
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
    const std::string barLabel = logColour ? "spot radius (µm, logarithmic)" : "spot radius (µm)";
    const char* labels[1] = {barLabel.c_str()};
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
  bool shown[kSweepStates] = {};
  for (std::size_t k = 0; k < cells; ++k) {
    const SweepCell& cell = sweep.cells[k];
    if (!valid[k]) shown[emptyKind(cell)] = true;
    if (valid[k] && cell.counts[kNotConverged] >= cell.counts[kOk]) shown[kNotConverged] = true;
  }
  std::vector<PLINT> options, boxColours, symbolColours;
  std::vector<std::string> texts;
  std::vector<const char*> symbols;
  const struct {
    std::size_t state;
    PLINT box;  // 0: a symbol
  } keys[] = {{kFailed, kFailedFill}, {kNoLens, kNoLensVeil}, {kNoWaist, kNoWaistFill},
              {kNotConverged, 0}};
  for (const auto& key : keys) {
    if (!shown[key.state]) continue;
    options.push_back(key.box != 0 ? PL_LEGEND_COLOR_BOX : PL_LEGEND_SYMBOL);
    texts.push_back(label(sweep, key.state));
    boxColours.push_back(key.box);
    symbolColours.push_back(key.box != 0 ? 0 : kNotConverged);
    symbols.push_back(key.box != 0 ? "" : "○");
  }
  if (options.empty()) return;
  const std::size_t n = options.size();
  std::vector<const char*> textPointers;
  for (const std::string& text : texts) textPointers.push_back(text.c_str());
  const std::vector<PLINT> textColours(n, kInk), boxPatterns(n, 0), symbolNumbers(n, 1);
  const std::vector<PLFLT> boxScales(n, 0.8), boxWidths(n, 1.0), symbolScales(n, 1.0);
  PLFLT legendWidth = 0, legendHeight = 0;
  pllegend(&legendWidth, &legendHeight, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
           PL_POSITION_RIGHT | PL_POSITION_TOP | PL_POSITION_OUTSIDE, 0.02, 0.0, 0.03,
           kBackground, kInk, 1, 0, 0, static_cast<PLINT>(n), options.data(), 1.0,
           0.8 * textScale, 2.0, 0.0, textColours.data(), textPointers.data(), boxColours.data(),
           boxPatterns.data(), boxScales.data(), boxWidths.data(), nullptr, nullptr, nullptr,
           symbolColours.data(), symbolScales.data(), symbolNumbers.data(), symbols.data());
}

// Whether the cells of the view fill its grid: the cells along each axis cover its values in
// order, and the points added are the grid's.
bool cellsFillTheGrid(const SweepView& sweep) {
  std::size_t gridSize = 1;
  for (std::size_t a = 0; a < sweep.axisCount; ++a) {
    const std::size_t* starts = sweep.cellStarts[a];
    const std::size_t count = sweep.cellCounts[a];
    if (starts == nullptr || count == 0 || starts[0] != 0 || starts[count] != sweep.axes[a].count) {
      return false;
    }
    for (std::size_t c = 0; c < count; ++c) {
      if (starts[c + 1] <= starts[c]) return false;
    }
    gridSize *= sweep.axes[a].count;
  }
  return sweep.cells != nullptr && gridSize == sweep.pointCount;
}

}  // namespace

bool drawSweep(const SweepView& sweep, const PictureTarget& target, std::string& error) {
  if (sweep.axisCount < 1 || sweep.axisCount > 2) {
    error = "a sweep picture shows one or two varied parameters";
    return false;
  }
  for (std::size_t a = 0; a < sweep.axisCount; ++a) {
    if (sweep.axes[a].count == 0 || sweep.cellCounts[a] == 0) {
      error = "a varied parameter of the sweep has no values";
      return false;
    }
    // (the grid's values in between lie between a cell's first and last)
    for (std::size_t k = 0; k < 2 * sweep.cellCounts[a]; ++k) {
      const double v = sweep.axes[a].cellValues[k];
      if (!std::isfinite(v) || (sweep.axes[a].logarithmic && v <= 0)) {
        error = "a value of a varied parameter cannot be drawn on its axis";
        return false;
      }
    }
  }
  if (!cellsFillTheGrid(sweep)) {
    error = "the sweep's points do not fill its grid";
    return false;
  }
  return drawInSession(target, error, [&](double textScale) {
    if (sweep.axisCount == 1) {
      oneParameter(sweep, 0, textScale);
    } else if (sweep.axes[0].count == 1 || sweep.axes[1].count == 1) {
      oneParameter(sweep, sweep.axes[0].count == 1 ? 1 : 0, textScale);
    } else {
      twoParameters(sweep, textScale);
    }
  });
}

}  // namespace crtbeam::graphics::plot_module

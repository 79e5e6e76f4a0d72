/*
 * Draws shared picture elements straight into the current PLplot window, so a caller sets the
 * viewport and window first. Labels go through LabelPlacer, which tests each one against the boxes
 * already placed or reserved, so earlier labels win. Legend gathers its entries in parallel arrays
 * and hands them to PLplot in one call. The helpers that change line style or width put them back
 * to 1, but leave colour and character size changed.
 */
#include "graphics/plot_module/column_parts.hpp"

#include <algorithm>

#include "graphics/plot_module/plot_session.hpp"

namespace crtbeam::graphics::plot_module {

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "µm" is three bytes but
// counts as 2.
std::size_t codePoints(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

void drawBand(const Band& band, PLINT fill, PLINT edge) {
  if (band.Z.size() < 2) return;
  std::vector<double> x = band.Z, y = band.R;
  // The outline returns along the mirrored edge in reverse, so the polygon does not cross itself:
  // Z = 0, 10 with R = 1, 2 gives (0,1), (10,2), (10,-2), (0,-1).
  for (std::size_t i = band.Z.size(); i-- > 0;) {
    x.push_back(band.Z[i]);
    y.push_back(-band.R[i]);
  }
  setColour(fill);
  polygon(x, y);
  setColour(edge);
  plwidth(1.6);
  std::vector<double> lower(band.R.size());
  for (std::size_t i = 0; i < band.R.size(); ++i) lower[i] = -band.R[i];
  lines(band.Z, band.R);
  lines(band.Z, lower);
  plwidth(1.0);
}

// Draws from back to front: the grid lies lowest and the potential curve on top.
void potentialLines(double lensZ, double screenZ, double low, double high,
                    const std::vector<double>& z, const std::vector<double>& u) {
  setColour(kGrid);
  plbox("g", 0, 0, "g", 0, 0);
  setColour(kCoil);
  pllsty(3);
  segment(lensZ, low, lensZ, high);
  pllsty(1);
  setColour(kScreen);
  plwidth(2.0);
  segment(screenZ, low, screenZ, high);
  plwidth(2.2);
  setColour(kPotential);
  lines(z, u);
  plwidth(1.0);
}

void warningMarks(const ColumnWarningView* warnings, std::size_t count, double rLimit,
                  double textHeight, double textScale, LabelPlacer& placer) {
  constexpr double kMm = 1e3;
  for (std::size_t k = 0; k < count; ++k) {
    const ColumnWarningView& w = warnings[k];
    // Keeps a mark inside the panel: with rLimit 100, a warning at 120 mm is drawn at 95.
    const double z = w.Z * kMm, r = std::min(double{w.R} * kMm, rLimit * 0.95);
    setColour(kWarning);
    plschr(0, 1.3 * textScale);
    symbolAt(z, r, "▲");
    plschr(0, 0.8 * textScale);
    // The number matches the warning's place in the array, counted from 1; the triangle stays even
    // if the number finds no room.
    placer.place(z, std::min(r + 1.2 * textHeight, rLimit - textHeight), 0.5,
                 std::to_string(k + 1));
  }
}

void upperAxes(double textScale) {
  setColour(kInk);
  plschr(0, textScale);
  plbox("bcnst", 0, 0, "bcnstv", 0, 0);
  plmtex("l", 3.6, 0.5, 0.5, "R (mm)");
  plmtex("b", 2.4, 1.0, 1.0, "Z (mm)");
}

void label(double x, double y, double justification, const std::string& text) {
  plptex(x, y, 1.0, 0.0, justification, text.c_str());
}

// Needs the final viewport and window, since the scales are read once. A window 100 units wide on
// half of a 200 mm page gives 1 unit per mm.
LabelPlacer::LabelPlacer() {
  PLFLT xMin, xMax, yMin, yMax;
  plgvpw(&xMin, &xMax, &yMin, &yMax);
  PLFLT vx1, vx2, vy1, vy2;
  plgvpd(&vx1, &vx2, &vy1, &vy2);
  PLFLT sx1, sx2, sy1, sy2;
  plgspa(&sx1, &sx2, &sy1, &sy2);
  xPerMm_ = (xMax - xMin) / ((vx2 - vx1) * (sx2 - sx1));
  yPerMm_ = (yMax - yMin) / ((vy2 - vy1) * (sy2 - sy1));
  window_ = {xMin, xMax, yMin, yMax};
}

bool LabelPlacer::place(double x, double y, double justification, const std::string& text,
                        double preferredDirection) {
  PLFLT defaultHeight, height;
  plgchr(&defaultHeight, &height);
  const double h = height * yPerMm_ * 1.3;
  const double w = 0.72 * height * xPerMm_ * static_cast<double>(codePoints(text));
  // Tries offsets of 0, +1, -1, +2, -2 up to +4 and -4 line heights, plus being the preferred
  // direction.
  for (int attempt = 0; attempt < 9; ++attempt) {
    const int step = (attempt + 1) / 2;
    const double direction = attempt % 2 == 1 ? preferredDirection : -preferredDirection;
    const double yTry = y + direction * step * h;
    Box box{x - justification * w, x + (1 - justification) * w, yTry - h / 2, yTry + h / 2};
    // Inside the panel, moved sideways when it would stick out.
    if (box.x0 < window_.x0) box.shift(window_.x0 - box.x0);
    if (box.x1 > window_.x1) box.shift(window_.x1 - box.x1);
    if (box.y0 < window_.y0 || box.y1 > window_.y1) continue;
    bool free = true;
    for (const Box& other : placed_) free = free && !box.overlaps(other);
    if (!free) continue;
    placed_.push_back(box);
    // Justification is already worked into the box, which may also have been shifted, so the text
    // starts at its left edge.
    plptex(box.x0, yTry, 1.0, 0.0, 0.0, text.c_str());
    return true;
  }
  return false;
}

void LabelPlacer::reserve(double x0, double y0, double x1, double y1) {
  // Sorts the corners because overlaps() needs x0 <= x1 and y0 <= y1, while mirrored shapes arrive
  // with them swapped.
  placed_.push_back({std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1)});
}

// Adds one default to every array so that all stay equally long; the callers then overwrite the
// last element. Only the text pointer is kept, so the text must live until draw().
void Legend::add(PLINT option, const char* text) {
  options_.push_back(option);
  texts_.push_back(text);
  boxColours_.push_back(0);
  lineColours_.push_back(0);
  lineStyles_.push_back(1);
  lineWidths_.push_back(2.5);
  symbolColours_.push_back(0);
  symbols_.push_back("");
}

void Legend::box(const char* text, PLINT colour) {
  add(PL_LEGEND_COLOR_BOX, text);
  boxColours_.back() = colour;
}

void Legend::line(const char* text, PLINT colour, PLINT style, double width) {
  add(PL_LEGEND_LINE, text);
  lineColours_.back() = colour;
  lineStyles_.back() = style;
  lineWidths_.back() = width;
}

void Legend::symbol(const char* text, PLINT colour, const char* glyph) {
  add(PL_LEGEND_SYMBOL, text);
  symbolColours_.back() = colour;
  symbols_.back() = glyph;
}

void Legend::draw(double textScale) const {
  const std::size_t n = options_.size();
  const std::vector<PLINT> textColours(n, kInk), boxPatterns(n, 0), symbolNumbers(n, 1);
  const std::vector<PLFLT> boxScales(n, 0.9), boxWidths(n, 1.0), symbolScales(n, 1.0);
  PLFLT width = 0, height = 0;
  pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
           PL_POSITION_LEFT | PL_POSITION_TOP | PL_POSITION_INSIDE, 0.0, 0.0, 0.12, kBackground,
           kInk, 1, 0, 0, static_cast<PLINT>(n), options_.data(), 0.8, 0.72 * textScale, 1.8, 0.0,
           textColours.data(), texts_.data(), boxColours_.data(), boxPatterns.data(),
           boxScales.data(), boxWidths.data(), lineColours_.data(), lineStyles_.data(),
           lineWidths_.data(), symbolColours_.data(), symbolScales.data(), symbolNumbers.data(),
           symbols_.data());
}

}  // namespace crtbeam::graphics::plot_module

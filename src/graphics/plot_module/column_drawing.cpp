// The column picture. Upper panel, in millimetres: the beam envelope as a band from -R to +R
// over both passes, the cathode, the two cylinders of the immersion lens with their gap and
// potentials, the shaded field window, the coil of the magnetic lens, the restart of the
// second pass at radius Rx, the waist (magnified in an inset) and the screen, and the design
// warnings. Lower panel: the axial potential U(Z) on the same Z axis. A title with the key
// inputs and a legend.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/units.hpp"
#include "graphics/plot_module/column_parts.hpp"
#include "graphics/plot_module/drawings.hpp"
#include "graphics/plot_module/plot_session.hpp"

namespace crtbeam::graphics::plot_module {

namespace {

constexpr double kMm = 1e3;  // metres to millimetres
constexpr double kMicrons = 1e6;

// Where the picture's parts lie on the page (normalised page coordinates).
constexpr double kPanelLeft = 0.065, kPanelRight = 0.71;
constexpr double kUpperBottom = 0.38, kUpperTop = 0.87;
constexpr double kLowerBottom = 0.08, kLowerTop = 0.29;

struct Extent {
  double zStart, zEnd, rLimit;
};

// A waist too fine to be seen on the column's radial scale is shown magnified in an inset.
bool waistNeedsInset(const ColumnView& c, const Extent& e) {
  return c.minRadius * kMm < 0.01 * e.rLimit;
}

std::string mm(double metres) { return number(metres * kMm, 4) + " mm"; }

// in V, or kV from 10 kV, as every output shows a voltage
std::string volts(double value) { return engine::designerText(value, "V"); }

// A beam radius in the unit that suits it.
std::string radius(double metres) {
  return metres < 1e-3 ? number(metres * kMicrons, 3) + " µm" : number(metres * kMm, 3) + " mm";
}

void title(const ColumnView& c, double textScale) {
  plvpor(0, 1, 0, 1);
  plwind(0, 1, 0, 1);
  setColour(kInk);
  plschr(0, 0.88 * textScale);
  const std::string results =
      "Column with the magnetic lens at Z = " + mm(c.lensZ) + ": waist R = " +
      radius(c.minRadius) + " at Z = " + mm(c.screenZ) + " (throw " +
      mm(double{c.screenZ} - c.lensZ) + "), NI = " + number(c.NI, 4) + " A, β = " +
      number(c.beta * 1e3, 3) + " mrad";
  label(0.5, 0.968, 0.5, results);
  plschr(0, 0.75 * textScale);
  const std::string gun = "gun: j = " + number(c.j) + " A/m², R0 = " + mm(c.R0) +
                          ", Ua = " + volts(c.Ua) + ", Rk/Ra = " + number(c.RkRa) +
                          ", TK = " + number(c.TK) + " K";
  const std::string lenses = "immersion lens: Z0 = " + mm(c.Z0) + ", Rc = " + mm(c.Rc) +
                             ", S = " + mm(c.S) + ", U2 = " + volts(c.U2) +
                             ";   magnetic lens: Rx = " + mm(c.Rx) + ", Rm = " + mm(c.Rm);
  label(0.5, 0.937, 0.5, gun);
  label(0.5, 0.912, 0.5, lenses);
}

void upperPanel(const ColumnView& c, const Band& first, const Band& second, const Extent& e,
                double textScale) {
  plvpor(kPanelLeft, kPanelRight, kUpperBottom, kUpperTop);
  plwind(e.zStart, e.zEnd, -e.rLimit, e.rLimit);
  const double Z0 = c.Z0 * kMm, Rc = c.Rc * kMm, S = c.S * kMm, Rm = c.Rm * kMm;
  const double lensZ = c.lensZ * kMm, screenZ = c.screenZ * kMm;
  const double wall = 0.03 * e.rLimit;
  const double textHeight = 0.055 * e.rLimit;  // about one line of text in R units
  LabelPlacer placer;
  // Labels keep off the coil, which is drawn after some of them.
  const double coilSide = 0.22 * Rm;
  for (double sign : {1.0, -1.0}) {
    placer.reserve(lensZ - coilSide / 2, sign * Rm - coilSide / 2, lensZ + coilSide / 2,
                   sign * Rm + coilSide / 2);
  }

  // The field window of the immersion lens, Z0 +- 2 Rc.
  setColour(kFieldWindow);
  rectangle(std::max(e.zStart, Z0 - 2 * Rc), -e.rLimit, std::min(e.zEnd, Z0 + 2 * Rc), e.rLimit);
  plschr(0, 0.8 * textScale);
  setColour(kInk);
  placer.place(Z0, -e.rLimit + 1.0 * textHeight, 0.5, "field window Z0 ± 2 Rc");

  // The axis.
  setColour(kGrid);
  pllsty(4);
  segment(e.zStart, 0, e.zEnd, 0);
  pllsty(1);

  // The two cylinders: the first at Ua from the anode to the gap, the second at U2 behind it.
  const double firstStart = std::max(0.0, std::min(Z0 - S / 2, 0.0));
  const double firstEnd = Z0 - S / 2;
  const double secondStart = Z0 + S / 2;
  const double secondEnd = std::min(e.zEnd, Z0 + 3 * Rc);
  setColour(kElectrode);
  for (double side : {1.0, -1.0}) {
    if (firstEnd > firstStart) {
      rectangle(firstStart, side * Rc, firstEnd, side * (Rc + wall));
    }
    rectangle(secondStart, side * Rc, secondEnd, side * (Rc + wall));
    placer.reserve(firstStart, side * Rc, secondEnd, side * (Rc + wall));
  }
  plschr(0, 0.85 * textScale);
  setColour(kElectrode);
  if (firstEnd > firstStart) {
    placer.place(0.5 * (firstStart + firstEnd), Rc + wall + 1.0 * textHeight, 0.5,
                 "cylinder 1: Ua = " + volts(c.Ua));
  }
  placer.place(0.5 * (secondStart + secondEnd), Rc + wall + 1.0 * textHeight, 0.5,
               "cylinder 2: U2 = " + volts(c.U2));
  placer.place(Z0, -Rc - wall - 1.2 * textHeight, 0.5,
               "gap S = " + mm(c.S) + " at Z0 = " + mm(c.Z0), -1.0);

  // The beam envelope over both passes.
  drawBand(first, kFirstPassFill, kFirstPass);
  drawBand(second, kSecondPassFill, kSecondPass);

  // The restart of the second pass at radius Rx, as the model has it.
  if (!first.R.empty() && !second.R.empty()) {
    const double from = first.R.back(), to = second.R.front();
    setColour(kJump);
    plwidth(3.0);
    pllsty(2);
    segment(lensZ, from, lensZ, to);
    segment(lensZ, -from, lensZ, -to);
    pllsty(1);
    plwidth(1.0);
    plschr(0, 0.8 * textScale);
    placer.place(lensZ + 0.008 * (e.zEnd - e.zStart), -to - 1.6 * textHeight, 0.0,
                 "restart: R = Rx = " + mm(c.Rx), -1.0);
  }

  // The cathode at Z = 0: a spherical cap of radius Rk over the emitting radius R0.
  {
    const double Rk = std::max(double{c.Rk}, double{c.R0}) * kMm;
    const double R0 = c.R0 * kMm;
    std::vector<double> x, y;
    for (int k = -20; k <= 20; ++k) {
      const double r = R0 * k / 20.0;
      x.push_back(-(Rk - std::sqrt(std::max(0.0, Rk * Rk - r * r))));
      y.push_back(r);
    }
    // The cap is drawn at least a few per cent of the panel high, so that it shows.
    const double stretch = std::max(1.0, 0.04 * e.rLimit / std::max(R0, 1e-9));
    for (double& v : y) v *= stretch;
    setColour(kCathode);
    plwidth(4.0);
    lines(x, y);
    plwidth(1.0);
    plschr(0, 0.8 * textScale);
    placer.place(0.0, -Rc - wall - 2.6 * textHeight, 0.0, "cathode at Z = 0, Rk = " + mm(c.Rk),
                 -1.0);
  }

  // The magnetic lens: its plane and the cross-section of the coil at mean radius Rm.
  {
    const double side = coilSide;
    setColour(kCoil);
    pllsty(3);
    segment(lensZ, -Rm, lensZ, Rm);
    pllsty(1);
    for (double sign : {1.0, -1.0}) {
      setColour(kCoil);
      rectangle(lensZ - side / 2, sign * Rm - side / 2, lensZ + side / 2, sign * Rm + side / 2);
      setColour(kInk);
      segment(lensZ - side / 2, sign * Rm - side / 2, lensZ + side / 2, sign * Rm + side / 2);
      segment(lensZ - side / 2, sign * Rm + side / 2, lensZ + side / 2, sign * Rm - side / 2);
    }
    plschr(0, 0.85 * textScale);
    setColour(kCoil);
    placer.place(lensZ, Rm + side / 2 + 1.0 * textHeight, 0.5,
                 "magnetic lens: NI = " + number(c.NI, 4) + " A, Rm = " + mm(c.Rm));
    placer.place(lensZ, -Rm - side / 2 - 1.3 * textHeight, 0.5,
                 "lens plane Z = " + mm(c.lensZ), -1.0);
  }

  // The screen at the waist.
  {
    const double height = 0.45 * e.rLimit;
    setColour(kScreen);
    plwidth(4.0);
    segment(screenZ, -height, screenZ, height);
    plwidth(1.0);
    plschr(0, 0.85 * textScale);
    // The label stays inside the panel when the screen stands near its right edge.
    const bool nearRight = screenZ > e.zEnd - 0.15 * (e.zEnd - e.zStart);
    placer.place(screenZ, height + 0.8 * textHeight, nearRight ? 1.0 : 0.5,
                 "screen Z = " + mm(c.screenZ));
    setColour(kWaist);
    plschr(0, 1.2 * textScale);
    symbolAt(screenZ, 0, "◆");
    plschr(0, 0.8 * textScale);
    placer.place(screenZ - 0.01 * (e.zEnd - e.zStart), 0.17 * e.rLimit, 1.0,
                 "waist R = " + radius(c.minRadius) + (waistNeedsInset(c, e) ? " (inset)" : ""));
  }

  // The design warnings where they apply.
  warningMarks(c.warnings, c.warningCount, e.rLimit, textHeight, textScale, placer);
  upperAxes(textScale);
}

void waistInset(const ColumnView& c, const Band& second, const Extent& e, double textScale) {
  if (second.Z.size() < 2 || !waistNeedsInset(c, e)) return;
  const double screenZ = c.screenZ * kMm;
  const double lastZ = second.Z.back();
  double reach = lastZ - screenZ;
  if (!(reach > 0)) reach = 0.02 * (lastZ - second.Z.front());
  const double zFrom = std::max(second.Z.front(), screenZ - 2.5 * reach);
  const double zTo = lastZ;
  Band near;
  double rMax = 0;
  for (std::size_t i = 0; i < second.Z.size(); ++i) {
    if (second.Z[i] < zFrom) continue;
    near.Z.push_back(second.Z[i]);
    near.R.push_back(second.R[i] * (kMicrons / kMm));
    rMax = std::max(rMax, near.R.back());
  }
  if (near.Z.size() < 2 || !(rMax > 0) || !(zTo > zFrom)) return;
  plvpor(0.78, 0.97, 0.13, 0.37);
  plwind(zFrom, zTo, -1.15 * rMax, 1.15 * rMax);
  setColour(kBackground);
  rectangle(zFrom, -1.15 * rMax, zTo, 1.15 * rMax);
  drawBand(near, kSecondPassFill, kSecondPass);
  setColour(kWaist);
  plschr(0, 1.0 * textScale);
  symbolAt(screenZ, 0, "◆");
  setColour(kScreen);
  plwidth(2.0);
  segment(screenZ, -1.15 * rMax, screenZ, 1.15 * rMax);
  plwidth(1.0);
  setColour(kInk);
  plschr(0, 0.7 * textScale);
  plbox("bcnst", 0, 0, "bcnstv", 0, 0);
  plmtex("l", 3.4, 0.5, 0.5, "R (µm)");
  plmtex("b", 2.8, 0.5, 0.5, "Z (mm)");
  plschr(0, 0.8 * textScale);
  const std::string heading =
      "waist: R in µm (magnified)";
  plmtex("t", 0.8, 0.5, 0.5, heading.c_str());
}

// The design warnings by their numbers on the picture, below the legend.
void warningList(const ColumnView& c, const Extent& e, double textScale) {
  if (c.warningCount == 0) return;
  plvpor(0, 1, 0, 1);
  plwind(0, 1, 0, 1);
  const std::size_t room = waistNeedsInset(c, e) ? 5 : 12;
  double y = 0.545;
  const double step = 0.022;
  setColour(kWarning);
  plschr(0, 0.62 * textScale);
  label(0.738, y, 0.0, "▲ design warnings:");
  for (std::size_t k = 0; k < c.warningCount; ++k) {
    y -= step;
    const ColumnWarningView& w = c.warnings[k];
    if (k + 1 == room && c.warningCount > room) {
      label(0.744, y, 0.0, "… and " + std::to_string(c.warningCount - k) + " more");
      break;
    }
    label(0.744, y, 0.0,
          std::to_string(k + 1) + ": " + plotText(w.label ? w.label : "") + " (pass " +
              std::to_string(w.pass) + ", Z = " + mm(w.Z) + ")");
  }
}

void legend(const ColumnView& c, double textScale) {
  plvpor(0.745, 0.99, 0.60, 0.87);
  plwind(0, 1, 0, 1);
  Legend legend;
  legend.box("beam, first pass (±R)", kFirstPassFill);
  legend.box("beam, second pass (±R)", kSecondPassFill);
  legend.line("restart at R = Rx", kJump, 2);
  legend.line("cathode", kCathode, 1, 4.0);
  legend.box("immersion-lens cylinders", kElectrode);
  legend.box("field window Z0 ± 2 Rc", kFieldWindow);
  legend.box("magnetic-lens coil", kCoil);
  legend.symbol("waist", kWaist, "◆");
  legend.line("screen", kScreen, 1, 4.0);
  legend.line("axial potential U(Z)", kPotential, 1);
  if (c.warningCount > 0) legend.symbol("design warning", kWarning, "▲");
  legend.draw(textScale);
}

void potentialPanel(const ColumnView& c, const Extent& e, double textScale) {
  std::vector<double> z, u;
  double uMax = std::max(c.Ua, c.U2) / 1e3, uMin = std::min(0.0, std::min(c.Ua, c.U2) / 1e3);
  for (std::size_t k = 0; k < c.potentialCount; ++k) {
    z.push_back(c.potentialZ[k] * kMm);
    u.push_back(c.potentialU[k] / 1e3);
    uMax = std::max(uMax, u.back());
    uMin = std::min(uMin, u.back());
  }
  if (!(uMax > uMin)) uMax = uMin + 1;
  const double top = uMax + 0.12 * (uMax - uMin);
  plvpor(kPanelLeft, kPanelRight, kLowerBottom, kLowerTop);
  plwind(e.zStart, e.zEnd, uMin, top);
  const double Z0 = c.Z0 * kMm, Rc = c.Rc * kMm;
  setColour(kFieldWindow);
  rectangle(std::max(e.zStart, Z0 - 2 * Rc), uMin, std::min(e.zEnd, Z0 + 2 * Rc), top);
  potentialLines(c.lensZ * kMm, c.screenZ * kMm, uMin, top, z, u);
  setColour(kInk);
  plschr(0, textScale);
  plbox("bcnst", 0, 0, "bcnstv", 0, 0);
  plmtex("l", 3.6, 0.5, 0.5, "U (kV)");
  plmtex("b", 2.6, 0.5, 0.5, "Z (mm)");
  plschr(0, 0.8 * textScale);
  plmtex("t", 0.6, 0.01, 0.0, "axial potential U(Z) of the immersion lens");
}

}  // namespace

bool drawColumn(const ColumnView& c, const PictureTarget& target, std::string& error) {
  Band first, second;
  double rBeam = 0, zLast = 0;
  for (std::size_t i = 0; i < c.rowCount; ++i) {
    if (!std::isfinite(c.Z[i]) || !std::isfinite(c.R[i])) continue;
    Band& band = c.pass[i] == 1 ? first : second;
    band.Z.push_back(c.Z[i] * kMm);
    band.R.push_back(std::fabs(c.R[i]) * kMm);
    rBeam = std::max(rBeam, band.R.back());
    zLast = std::max(zLast, band.Z.back());
  }
  if (first.Z.empty() && second.Z.empty()) {
    error = "the column has no stored rows to draw";
    return false;
  }
  const double Z0 = c.Z0 * kMm, Rc = c.Rc * kMm, Rm = c.Rm * kMm;
  Extent e{};
  const double zEnd = std::max({zLast, c.screenZ * kMm, c.lensZ * kMm + 0.15 * Rm, Z0 + 2 * Rc});
  e.zStart = -0.03 * zEnd;
  e.zEnd = 1.04 * zEnd;
  e.rLimit = 1.18 * std::max({rBeam, 1.1 * Rc, Rm * 1.11 + 0.05 * zEnd});
  if (!std::isfinite(e.zEnd) || !std::isfinite(e.rLimit) || !(e.zEnd > e.zStart) ||
      !(e.rLimit > 0)) {
    error = "the column's dimensions cannot be drawn";
    return false;
  }

  return drawInSession(target, error, [&](double textScale) {
    pladv(0);
    title(c, textScale);
    upperPanel(c, first, second, e, textScale);
    potentialPanel(c, e, textScale);
    waistInset(c, second, e, textScale);
    legend(c, textScale);
    warningList(c, e, textScale);
  });
}

}  // namespace crtbeam::graphics::plot_module

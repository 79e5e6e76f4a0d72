// The picture of the physical column. Upper panel, in millimetres: the one continuous beam as a
// band from -R to +R between the anode plane and the screen, the cathode behind the anode, the
// two cylinders of the immersion lens (reaching over the whole column), the coil's cross-section
// as its kind has it, the column's image where the aberrations are taken, the screen and the
// design warnings. Lower panel: the axial potential U(Z) and the coil's induction B(Z) on the
// same Z axis. Beside them the legend, the spot budget and the beam at the screen magnified.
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

// Metres to millimetres. The title also uses it for the beam current, amperes to milliamperes.
constexpr double kMm = 1e3;
// Fractions of the page. The upper panel and the field panel share the left and right edges and
// take the same Z window, so a point of the beam stands exactly above its U and B.
constexpr double kPanelLeft = 0.065, kPanelRight = 0.71;
constexpr double kUpperBottom = 0.38, kUpperTop = 0.87;
constexpr double kLowerBottom = 0.08, kLowerTop = 0.29;

// The window in millimetres, shared by both panels. rLimit is the half-height, as the upper panel
// runs from -rLimit to +rLimit.
struct Extent {
  double zStart, zEnd, rLimit;
};

// Takes metres and keeps four significant digits: 0.01234 gives "12.34 mm".
std::string mm(double metres) { return number(metres * kMm, 4) + " mm"; }

// A radius in the unit that suits it.
std::string radius(double metres) {
  // Below one millimetre in size the value is given in micrometres: 2.5e-4 m reads "250 µm", while
  // exactly 1e-3 m reads "1 mm".
  return std::fabs(metres) < 1e-3 ? number(metres * 1e6, 4) + " µm" : mm(metres);
}

// Any code other than 1 and 2 counts as a loop, and coilSection falls back to the loop's square
// section in the same way.
std::string_view coilName(std::int32_t coil) {
  return coil == 1 ? "solenoid" : coil == 2 ? "shrouded lens" : "loop";
}

// The viewport is the whole page with a window of 0 to 1, so the label positions below are page
// fractions.
void title(const PhysicalColumnView& c, double textScale) {
  plvpor(0, 1, 0, 1);
  plwind(0, 1, 0, 1);
  setColour(kInk);
  plschr(0, 0.88 * textScale);
  label(0.5, 0.968, 0.5,
        "Physical column, the coil's centre at Z = " + mm(c.lens) + ": spot R = " +
            radius(c.spot) + " on the screen at Z = " + mm(c.screenZ) + ", NI = " +
            number(c.NI, 5) + " A");
  plschr(0, 0.75 * textScale);
  label(0.5, 0.937, 0.5,
        "gun: R0 = " + mm(c.R0) + ", Ua = " + number(c.Ua, 6) + " V, Rk = " + mm(c.Rk) +
            ", Ra = " + mm(c.Ra) + ", I = " + number(c.current * kMm, 4) + " mA");
  std::string coil = std::string(coilName(c.coil));
  // The shrouded lens is described by its half-width alone, the other kinds by the radius Rm, and
  // only the solenoid has a length and a thickness to add.
  if (c.coil == 2) {
    coil += " a = " + mm(c.halfWidth);
  } else {
    coil += " Rm = " + mm(c.Rm);
    if (c.coil == 1) coil += ", Lc = " + mm(c.Lc) + ", Tc = " + mm(c.Tc);
  }
  label(0.5, 0.912, 0.5,
        "immersion lens: Z0 = " + mm(c.Z0) + ", Rc = " + mm(c.Rc) + ", S = " + mm(c.S) +
            ", U2 = " + number(c.U2, 6) + " V;   coil: " + coil);
}

// The coil's cross-section on one side of the axis, its outline in world coordinates.
void coilSection(const PhysicalColumnView& c, double sign, double side, LabelPlacer& placer) {
  const double lens = c.lens * kMm, Rm = c.Rm * kMm;
  // The loop's section, a square of the given side centred on Rm. The two other kinds override the
  // half-sizes.
  double halfLength = side / 2, halfThickness = side / 2, middle = Rm;
  if (c.coil == 1) {
    // A very short or thin winding keeps a visible outline. With Rm = 50 mm the side is 11 mm, so
    // neither half-size drops below 0.22 mm.
    halfLength = std::max(c.Lc * kMm / 2, 0.02 * side);
    halfThickness = std::max(c.Tc * kMm / 2, 0.02 * side);
  } else if (c.coil == 2) {
    // the iron shroud: as long as the bell field's four half-widths, around the winding
    halfLength = 2 * c.halfWidth * kMm;
    halfThickness = side;
  }
  const double z0 = lens - halfLength, z1 = lens + halfLength;
  // The sign mirrors the section: r0 is the edge nearer the axis and r1 the outer edge, above the
  // axis for +1 and below it for -1.
  const double r0 = sign * (middle - halfThickness), r1 = sign * (middle + halfThickness);
  setColour(c.coil == 2 ? kElectrode : kCoil);
  rectangle(z0, r0, z1, r1);
  if (c.coil == 2) {
    setColour(kCoil);
    // A square painted over the shroud. At 0.45 of the smaller half-size it leaves iron visible on
    // all four sides.
    const double winding = 0.45 * std::min(halfLength, halfThickness);
    rectangle(lens - winding, sign * middle - winding, lens + winding, sign * middle + winding);
  } else {
    setColour(kInk);
    segment(z0, r0, z1, r1);
    segment(z0, r1, z1, r0);
  }
  placer.reserve(z0, r0, z1, r1);
}

// Later shapes cover earlier ones, so the order is part of the picture: cylinders and coil first,
// then the beam's translucent fill, then cathode, image, screen and warnings. One placer serves
// all labels of the panel and must see the reserved outlines before the labels near them are
// placed.
void upperPanel(const PhysicalColumnView& c, const Band& beam, const Extent& e,
                double textScale) {
  plvpor(kPanelLeft, kPanelRight, kUpperBottom, kUpperTop);
  plwind(e.zStart, e.zEnd, -e.rLimit, e.rLimit);
  const double Z0 = c.Z0 * kMm, Rc = c.Rc * kMm, S = c.S * kMm, Rm = c.Rm * kMm;
  const double lens = c.lens * kMm, screenZ = c.screenZ * kMm;
  // Wall and text spacing follow the window and not the column, so they look alike for small and
  // large columns.
  const double wall = 0.03 * e.rLimit;
  const double textHeight = 0.055 * e.rLimit;
  const double side = 0.22 * Rm;
  LabelPlacer placer;

  setColour(kGrid);
  // Line style, width and colour are PLplot state that outlasts the call, hence the return to
  // style 1 after each broken line and to width 1 after each thick one.
  pllsty(4);
  segment(e.zStart, 0, e.zEnd, 0);
  pllsty(1);

  // The cylinders: the first at Ua from the anode plane to the gap, the second at U2 beyond
  // it, over the whole column.
  const double firstEnd = Z0 - S / 2, secondStart = Z0 + S / 2;
  setColour(kElectrode);
  for (double sign : {1.0, -1.0}) {
    // A gap that reaches back to the anode plane leaves no first cylinder, and the second is then
    // cut to start at Z = 0.
    if (firstEnd > 0) rectangle(0, sign * Rc, firstEnd, sign * (Rc + wall));
    if (e.zEnd > secondStart) {
      rectangle(std::max(secondStart, 0.0), sign * Rc, e.zEnd, sign * (Rc + wall));
    }
    placer.reserve(0, sign * Rc, e.zEnd, sign * (Rc + wall));
  }
  plschr(0, 0.85 * textScale);
  if (firstEnd > 0) {
    placer.place(0.5 * firstEnd, Rc + wall + textHeight, 0.5,
                 "cylinder 1: Ua = " + engine::designerText(c.Ua, "V"));
  }
  placer.place(0.5 * (secondStart + lens), Rc + wall + textHeight, 0.5,
               "cylinder 2: U2 = " + engine::designerText(c.U2, "V"));
  placer.place(Z0, -Rc - wall - 1.2 * textHeight, 0.5, "gap S = " + mm(c.S) + " at Z0 = " + mm(c.Z0),
               -1.0);

  // The coil.
  for (double sign : {1.0, -1.0}) coilSection(c, sign, side, placer);
  setColour(kCoil);
  pllsty(3);
  segment(lens, -Rm, lens, Rm);
  pllsty(1);
  plschr(0, 0.85 * textScale);
  placer.place(lens, Rm + side + textHeight, 0.5,
               std::string(coilName(c.coil)) + ": NI = " + number(c.NI, 5) + " A");
  placer.place(lens, -Rm - side - 1.3 * textHeight, 0.5, "coil's centre Z = " + mm(c.lens), -1.0);

  // The beam.
  drawBand(beam, kSecondPassFill, kSecondPass);

  // The anode plane and the cathode behind it.
  {
    setColour(kElectrode);
    plwidth(3.0);
    // The opening is schematic: 1.5 R0, but at least 3 % of the half-height. For R0 = 0.1 mm and
    // rLimit = 60 mm it is drawn at 1.8 mm, not 0.15 mm.
    const double aperture = std::max(1.5 * c.R0 * kMm, 0.03 * e.rLimit);
    segment(0, aperture, 0, Rc);
    segment(0, -aperture, 0, -Rc);
    plwidth(1.0);
    // Rk is taken as no less than R0, so the square root below stays real up to the cathode's
    // edge.
    const double Rk = std::max(c.Rk, c.R0) * kMm, R0 = c.R0 * kMm;
    // The cathode's vertex lies Rk - Ra behind the anode plane: Rk = 5 mm and Ra = 3 mm put it at
    // Z = -2 mm.
    const double cathode = -(c.Rk - c.Ra) * kMm;
    std::vector<double> x, y;
    // Magnifies the cathode's height only, to at least 4 % of rLimit; its depth in Z stays true.
    // R0 = 0.1 mm with rLimit = 60 mm gives a factor of 24. The 1e-9 keeps the division defined
    // when R0 is zero.
    const double stretch = std::max(1.0, 0.04 * e.rLimit / std::max(R0, 1e-9));
    for (int k = -20; k <= 20; ++k) {
      const double r = R0 * k / 20.0;
      // The depth of a spherical cap: zero on the axis, and towards negative Z at the edge. Rk = 5
      // mm and r = 3 mm give 1 mm.
      x.push_back(cathode - (Rk - std::sqrt(std::max(0.0, Rk * Rk - r * r))));
      y.push_back(r * stretch);
    }
    setColour(kCathode);
    plwidth(4.0);
    lines(x, y);
    plwidth(1.0);
    plschr(0, 0.8 * textScale);
    placer.place(0.0, -Rc - wall - 2.6 * textHeight, 0.0,
                 "cathode at Z = " + mm(-(c.Rk - c.Ra)) + ", anode plane Z = 0", -1.0);
  }

  // The column's image, where the aberrations are taken, and the screen.
  if (c.spotAtImage && std::isfinite(c.spotPlaneZ)) {
    const double z = c.spotPlaneZ * kMm;
    setColour(kWaist);
    pllsty(2);
    segment(z, -0.3 * e.rLimit, z, 0.3 * e.rLimit);
    pllsty(1);
    plschr(0, 0.8 * textScale);
    placer.place(z, -0.3 * e.rLimit - textHeight, 0.5, "image Z = " + mm(c.spotPlaneZ), -1.0);
  }
  {
    const double height = 0.45 * e.rLimit;
    setColour(kScreen);
    plwidth(4.0);
    segment(screenZ, -height, screenZ, height);
    plwidth(1.0);
    plschr(0, 0.85 * textScale);
    placer.place(screenZ, height + 0.8 * textHeight, 1.0, "screen Z = " + mm(c.screenZ));
  }

  warningMarks(c.warnings, c.warningCount, e.rLimit, textHeight, textScale, placer);
  upperAxes(textScale);
}

// U(Z) in kV on the left axis and B(Z) in mT on the right, both along the beam.
void fieldPanel(const PhysicalColumnView& c, const Extent& e, double textScale) {
  std::vector<double> z, u, b;
  // Starting from zero keeps the zero of each quantity inside its window, whatever the signs of
  // the data.
  double uMin = 0, uMax = 0, bMin = 0, bMax = 0;
  for (std::size_t k = 0; k < c.rowCount; ++k) {
    // A row lacking any of the three values is dropped from both curves. The vectors must stay
    // equally long, since lines() takes its count from x alone.
    if (!std::isfinite(c.Z[k]) || !std::isfinite(c.U[k]) || !std::isfinite(c.B[k])) continue;
    z.push_back(c.Z[k] * kMm);
    u.push_back(c.U[k] / 1e3);
    b.push_back(c.B[k] * 1e3);
    uMax = std::max(uMax, u.back());
    uMin = std::min(uMin, u.back());
    bMax = std::max(bMax, b.back());
    bMin = std::min(bMin, b.back());
  }
  // A field that is zero everywhere, or has no usable rows, gets a span of 1, as PLplot cannot map
  // a window of no height.
  if (!(uMax > uMin)) uMax = uMin + 1;
  if (!(bMax > bMin)) bMax = bMin + 1;
  // Headroom at the top only: 0 to 20 kV is shown up to 22.4 kV.
  const double uTop = uMax + 0.12 * (uMax - uMin), bTop = bMax + 0.12 * (bMax - bMin);
  plvpor(kPanelLeft, kPanelRight, kLowerBottom, kLowerTop);
  // Two windows are laid in turn over one viewport, first kV, then mT. Each curve and its numbered
  // axis must be drawn while its own window is set. The first box leaves out the right side, which
  // the B axis fills.
  plwind(e.zStart, e.zEnd, uMin, uTop);
  potentialLines(c.lens * kMm, c.screenZ * kMm, uMin, uTop, z, u);
  setColour(kInk);
  plschr(0, textScale);
  plbox("bcnst", 0, 0, "bnstv", 0, 0);
  setColour(kPotential);
  plmtex("l", 3.6, 0.5, 0.5, "U (kV)");
  setColour(kInk);
  plmtex("b", 2.6, 0.5, 0.5, "Z (mm)");
  plwind(e.zStart, e.zEnd, bMin, bTop);
  plwidth(2.2);
  setColour(kCoil);
  lines(z, b);
  plwidth(1.0);
  plbox("", 0, 0, "cmstv", 0, 0);
  plmtex("r", 3.8, 0.5, 0.5, "B (mT)");
  setColour(kInk);
  plschr(0, 0.8 * textScale);
  plmtex("t", 0.6, 0.01, 0.0, "axial potential U(Z) and the coil's induction B(Z) along the beam");
}

// The beam's last stretch before the screen, magnified: R in µm, or in mm when it is wide.
void screenInset(const PhysicalColumnView& c, const Band& beam, double textScale) {
  const double screenZ = c.screenZ * kMm, lens = c.lens * kMm;
  // The last 40 % of the way from the coil's centre to the screen: a coil at 100 mm and a screen
  // at 300 mm start the inset at 220 mm.
  const double from = lens + 0.6 * (screenZ - lens);
  Band near;
  double rMax = 0;
  for (std::size_t i = 0; i < beam.Z.size(); ++i) {
    if (beam.Z[i] < from) continue;
    near.Z.push_back(beam.Z[i]);
    near.R.push_back(beam.R[i]);
    rMax = std::max(rMax, near.R.back());
  }
  // Without two points, a positive radius and a screen beyond the coil there is nothing to scale
  // to, and the inset's place stays empty.
  if (near.Z.size() < 2 || !(rMax > 0) || !(screenZ > from)) return;
  // rMax is still in millimetres here. Below 1 mm the radii and rMax are both rescaled, while Z
  // stays in millimetres: 0.25 becomes 250 µm and the window ±287.5.
  const bool microns = rMax < 1.0;
  if (microns) {
    for (double& r : near.R) r *= 1e3;
    rMax *= 1e3;
  }
  plvpor(0.81, 0.97, 0.13, 0.33);
  plwind(from, screenZ, -1.15 * rMax, 1.15 * rMax);
  drawBand(near, kSecondPassFill, kSecondPass);
  // The comparison is false for a NaN position, which therefore draws no line.
  if (c.spotAtImage && c.spotPlaneZ * kMm >= from) {
    setColour(kWaist);
    pllsty(2);
    segment(c.spotPlaneZ * kMm, -1.15 * rMax, c.spotPlaneZ * kMm, 1.15 * rMax);
    pllsty(1);
  }
  setColour(kInk);
  plschr(0, 0.7 * textScale);
  plbox("bcnst", 0, 0, "bcnstv", 0, 0);
  plmtex("l", 3.4, 0.5, 0.5, microns ? "R (µm)" : "R (mm)");
  plmtex("b", 2.8, 0.5, 0.5, "Z (mm)");
  plschr(0, 0.8 * textScale);
  plmtex("t", 0.8, 0.5, 0.5, "the beam before the screen");
}

// The spot budget and the design warnings, below the legend.
void budget(const PhysicalColumnView& c, double textScale) {
  plvpor(0, 1, 0, 1);
  plwind(0, 1, 0, 1);
  double y = 0.575;
  const double step = 0.022;
  setColour(kInk);
  plschr(0, 0.68 * textScale);
  label(0.738, y, 0.0, "spot budget on the screen:");
  const std::string plane =
      c.spotAtImage ? " (at the image)" : " (on the screen)";
  // The figures are printed as the view gives them; nothing is summed here. The array hides the
  // helper lines() within this function.
  const std::string lines[] = {
      "envelope  " + radius(c.spotEnvelope),
      "spherical " + radius(c.spotSpherical) + plane,
      "chromatic " + radius(c.spotChromatic) + plane,
      "spot      " + radius(c.spot) + " (in quadrature)",
  };
  for (const std::string& text : lines) {
    y -= step;
    label(0.746, y, 0.0, text);
  }
  if (c.warningCount == 0) return;
  y -= 1.4 * step;
  setColour(kWarning);
  plschr(0, 0.62 * textScale);
  label(0.738, y, 0.0, "▲ design warnings:");
  constexpr std::size_t kRoom = 5;
  for (std::size_t k = 0; k < c.warningCount; ++k) {
    y -= step;
    // The last of the five rows becomes a count when there are more warnings than rows. Five
    // warnings are all listed; of eight, four are listed and the fifth row says "… and 4 more".
    if (k + 1 == kRoom && c.warningCount > kRoom) {
      label(0.744, y, 0.0, "… and " + std::to_string(c.warningCount - k) + " more");
      break;
    }
    // The label may be null, and plotText doubles any '#' in it so that PLplot does not read an
    // escape.
    const ColumnWarningView& w = c.warnings[k];
    label(0.744, y, 0.0,
          std::to_string(k + 1) + ": " + plotText(w.label ? w.label : "") + " (Z = " + mm(w.Z) +
              ")");
  }
}

// Colours, line styles and widths repeat those of the panels by hand, so a change there has to be
// made here too.
void legend(const PhysicalColumnView& c, double textScale) {
  plvpor(0.745, 0.99, 0.62, 0.87);
  plwind(0, 1, 0, 1);
  Legend legend;
  legend.box("beam, anode to screen (±R)", kSecondPassFill);
  legend.line("cathode", kCathode, 1, 4.0);
  legend.box("immersion-lens cylinders", kElectrode);
  legend.box("coil", kCoil);
  legend.line("image (aberrations)", kWaist, 2);
  legend.line("screen", kScreen, 1, 4.0);
  legend.line("axial potential U(Z)", kPotential, 1);
  legend.line("coil's induction B(Z)", kCoil, 1);
  if (c.warningCount > 0) legend.symbol("design warning", kWarning, "▲");
  legend.draw(textScale);
}

}  // namespace

// Everything is checked before the session opens, so a column that cannot be drawn never reaches
// PLplot. Returns false with the reason in error.
bool drawPhysicalColumn(const PhysicalColumnView& c, const PictureTarget& target,
                        std::string& error) {
  Band beam;
  double rBeam = 0, zLast = 0;
  for (std::size_t i = 0; i < c.rowCount; ++i) {
    if (!std::isfinite(c.Z[i]) || !std::isfinite(c.R[i])) continue;
    beam.Z.push_back(c.Z[i] * kMm);
    // The band is mirrored about the axis, so only the size of the radius matters. The beam is
    // held in millimetres from here on.
    beam.R.push_back(std::fabs(c.R[i]) * kMm);
    rBeam = std::max(rBeam, beam.R.back());
    zLast = std::max(zLast, beam.Z.back());
  }
  if (beam.Z.size() < 2) {
    error = "the column has no envelope to draw";
    return false;
  }
  const double Rc = c.Rc * kMm, Rm = c.Rm * kMm;
  const double cathode = -(c.Rk - c.Ra) * kMm;
  // The coil may stand beyond the last row and the screen, so the axis runs at least 0.15 Rm past
  // its centre.
  const double zEnd = std::max({zLast, c.screenZ * kMm, c.lens * kMm + 0.15 * Rm});
  Extent e{};
  // Margins in proportion to the length: with the cathode at -2 mm and zEnd = 300 mm the window is
  // -11 to 312 mm.
  e.zStart = std::min(cathode, 0.0) - 0.03 * zEnd;
  e.zEnd = 1.04 * zEnd;
  // Room for the widest of beam, cylinders and coil. 1.11 Rm is the outer edge of the loop's
  // section, Rm plus half of 0.22 Rm. Rm = 50 mm and zEnd = 300 mm give 1.18 × 70.5, about 83 mm.
  e.rLimit = 1.18 * std::max({rBeam, 1.1 * Rc, Rm * 1.11 + 0.05 * zEnd});
  if (!std::isfinite(e.zStart) || !std::isfinite(e.zEnd) || !std::isfinite(e.rLimit) ||
      !(e.zEnd > e.zStart) || !(e.rLimit > 0)) {
    error = "the column's dimensions cannot be drawn";
    return false;
  }
  return drawInSession(target, error, [&](double textScale) {
    // Starts the page, so it must come before any viewport is set. Each part then sets its own
    // viewport, window and text size and relies on none left by another.
    pladv(0);
    title(c, textScale);
    upperPanel(c, beam, e, textScale);
    fieldPanel(c, e, textScale);
    screenInset(c, beam, textScale);
    legend(c, textScale);
    budget(c, textScale);
  });
}

}  // namespace crtbeam::graphics::plot_module

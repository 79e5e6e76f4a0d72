// The parts the column pictures share: the beam as a band from -R to +R, labels at world
// coordinates, a placer that keeps labels from covering one another, and a legend built entry
// by entry.
#pragma once

#include <plplot.h>

#include <string>
#include <vector>

#include "graphics/plot_module_interface.hpp"

namespace crtbeam::graphics::plot_module {

struct Band {
  std::vector<double> Z, R;  // mm
};

// The band filled, its edges drawn.
void drawBand(const Band& band, PLINT fill, PLINT edge);

// The lower panel's grid, the lens plane and the screen across it from low to high, and the
// axial potential U(Z) (Z in mm) on them.
void potentialLines(double lensZ, double screenZ, double low, double high,
                    const std::vector<double>& z, const std::vector<double>& u);

class LabelPlacer;

// The design warnings where they apply, numbered (R in m, placed within rLimit mm).
void warningMarks(const ColumnWarningView* warnings, std::size_t count, double rLimit,
                  double textHeight, double textScale, LabelPlacer& placer);

// The upper panel's box with its axes, R (mm) and Z (mm).
void upperAxes(double textScale);

// A label at world coordinates, left-justified (0), centred (0.5) or right-justified (1).
void label(double x, double y, double justification, const std::string& text);

// Places the labels of a panel so that none covers another: a label that would moves up or
// down by a line at a time, and one that finds no free place within a few lines is left out
// (the legend and the title carry the same facts). Text extents are estimated from the
// current character height.
class LabelPlacer {
 public:
  LabelPlacer();

  // False when the label found no place.
  bool place(double x, double y, double justification, const std::string& text,
             double preferredDirection = 1.0);

  // Keeps labels off a region of the drawing (in world coordinates).
  void reserve(double x0, double y0, double x1, double y1);

 private:
  struct Box {
    double x0, x1, y0, y1;
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    void shift(double dx) {
      x0 += dx;
      x1 += dx;
    }
  };
  double xPerMm_ = 1, yPerMm_ = 1;
  Box window_{};
  std::vector<Box> placed_;
};

// A legend in the current viewport's top left corner: colour boxes, lines and symbols.
class Legend {
 public:
  void box(const char* text, PLINT colour);
  void line(const char* text, PLINT colour, PLINT style, double width = 2.5);
  void symbol(const char* text, PLINT colour, const char* glyph);
  void draw(double textScale) const;

 private:
  void add(PLINT option, const char* text);
  std::vector<PLINT> options_, boxColours_, lineColours_, lineStyles_, symbolColours_;
  std::vector<PLFLT> lineWidths_;
  std::vector<const char*> texts_, symbols_;
};

}  // namespace crtbeam::graphics::plot_module

// One picture drawn with PLplot: the device chosen by the picture's format, its size, the
// palette, and the end of the stream. PLplot keeps global state, so one picture is drawn at a
// time in a process.
#pragma once

#include <plplot.h>

#include <mutex>
#include <string>
#include <vector>

#include "graphics/plot_module_interface.hpp"

namespace crtbeam::graphics::plot_module {

// The palette (PLplot's colour map 0) of every picture.
enum Colour : PLINT {
  kBackground = 0,
  kInk = 1,          // axes, text
  kGrid = 2,
  kFirstPass = 3,    // beam envelope of the first pass
  kSecondPass = 4,   // beam envelope of the second pass
  kElectrode = 5,    // the cylinders of the immersion lens
  kFieldWindow = 6,  // the window of the lens field, shaded
  kCoil = 7,         // the magnetic lens
  kScreen = 8,
  kWaist = 9,
  kWarning = 10,     // design warnings, failed points
  kPotential = 11,   // U(Z)
  kJump = 12,        // the restart of the second pass at radius Rx
  kCathode = 13,
  kNotConverged = 14,
  kFailedFill = 15,
  kFirstPassFill = 16,
  kSecondPassFill = 17,
  kNIColour = 18,
  kNoWaistFill = 19,  // cells of points without a waist (their marks take kWaist)
  kNoLensMark = 20,   // points where the model has no place for the lens
  kNoLensVeil = 21,   // cells of such points, over the shading
  kRays = 22,         // the physical column's traced rays
  kPaletteSize = 23,
};

// Text for PLplot: its escape character '#' doubled.
std::string plotText(const std::string& text);

// A number with `significant` digits, without trailing zeros ("45", "0.244", "1.1e+04").
std::string number(double value, int significant = 4);

class PlotSession {
 public:
  // Opens the stream on the target; ok() false with a reason when that failed.
  explicit PlotSession(const PictureTarget& target);
  ~PlotSession();
  PlotSession(const PlotSession&) = delete;
  PlotSession& operator=(const PlotSession&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // The size of a picture's text relative to PLplot's default.
  double textScale() const { return textScale_; }

 private:
  std::unique_lock<std::mutex> lock_;
  bool ok_ = false;
  bool open_ = false;
  double textScale_ = 1.0;
  std::string error_;
};

// A drawing on a session of its own: the session opened on target, then draw(textScale); false
// with the reason in error when the stream could not be opened.
template <class Draw>
bool drawInSession(const PictureTarget& target, std::string& error, Draw&& draw) {
  PlotSession session(target);
  if (!session.ok()) {
    error = session.error();
    return false;
  }
  draw(session.textScale());
  return true;
}

// Helpers of the drawings.
void setColour(PLINT colour);
void lines(const std::vector<double>& x, const std::vector<double>& y);
void polygon(const std::vector<double>& x, const std::vector<double>& y);
void rectangle(double x0, double y0, double x1, double y1);
void segment(double x0, double y0, double x1, double y1);
void symbolAt(double x, double y, const char* symbol);

// Copies a reason into the module's error buffer.
void copyError(const std::string& text, char* error, std::size_t errorSize);

}  // namespace crtbeam::graphics::plot_module

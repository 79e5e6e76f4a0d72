#include "graphics/plot_module/plot_session.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace crtbeam::graphics::plot_module {

namespace {

std::mutex& sessionMutex() {
  static std::mutex mutex;
  return mutex;
}

// What PLplot said while the current picture was drawn, and the file it draws into. PLplot
// reports through plain function pointers, so these live beside the session (under its lock).
std::string abortMessages;
std::array<char, 4096> currentPath{};

void onAbort(PLCHAR_VECTOR message) {
  if (!abortMessages.empty()) abortMessages += "; ";
  abortMessages += message;
}

// PLplot ends the process after a fatal error of its own; the unfinished file goes first, and
// the status is that of an output that could not be written.
int onExit(PLCHAR_VECTOR message) {
  if (currentPath[0] != 0) ::unlink(currentPath.data());
  std::fprintf(stderr, "crtbeam: the plotting library stopped: %s\n", message);
  return 4;
}

struct Rgb {
  PLINT r, g, b;
  PLFLT alpha;
};

// Colours chosen to read well on white and in grey print; each drawn element has its own.
constexpr std::array<Rgb, kPaletteSize> kPalette = {{
    {255, 255, 255, 1.0},  // background
    {0, 0, 0, 1.0},        // ink
    {200, 200, 200, 1.0},  // grid
    {31, 90, 170, 1.0},    // first pass
    {0, 130, 120, 1.0},    // second pass
    {90, 90, 100, 1.0},    // electrode
    {255, 220, 120, 0.35}, // field window
    {184, 100, 40, 1.0},   // coil
    {20, 150, 40, 1.0},    // screen
    {200, 0, 160, 1.0},    // waist
    {220, 20, 20, 1.0},    // warning
    {150, 30, 30, 1.0},    // potential
    {240, 130, 0, 1.0},    // jump
    {110, 60, 20, 1.0},    // cathode
    {240, 130, 0, 1.0},    // not converged
    {185, 185, 185, 1.0},  // failed cell fill
    {31, 90, 170, 0.30},   // first pass fill
    {0, 130, 120, 0.30},   // second pass fill
    {120, 40, 160, 1.0},   // NI
    {235, 200, 230, 1.0},  // no-waist cell fill
    {90, 120, 190, 1.0},   // no lens position, its marks
    {215, 228, 252, 0.65}, // no lens position, its veil over a map's cells
    {31, 90, 170, 0.55},   // traced rays
}};

const char* deviceOf(PictureFormat format) {
  switch (format) {
    case PictureFormat::Png: return "pngcairo";
    case PictureFormat::Svg: return "svgcairo";
    case PictureFormat::Pdf: return "pdfcairo";
  }
  return "";
}

bool deviceAvailable(std::string_view device) {
  constexpr int kMaxDevices = 128;
  std::array<const char*, kMaxDevices> menu{};
  std::array<const char*, kMaxDevices> names{};
  const char** menuPointer = menu.data();
  const char** namePointer = names.data();
  int count = kMaxDevices;
  plgFileDevs(&menuPointer, &namePointer, &count);
  for (int i = 0; i < count; ++i) {
    if (namePointer[i] && device == namePointer[i]) return true;
  }
  return false;
}

}  // namespace

std::string plotText(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

std::string number(double value, int significant) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*g", significant, value);
  return buffer;
}

PlotSession::PlotSession(const PictureTarget& target) : lock_(sessionMutex()) {
  abortMessages.clear();
  const char* device = deviceOf(target.format);
  if (!deviceAvailable(device)) {
    error_ = std::string("the PLplot driver ") + device +
             " is not installed (Debian package plplot-driver-cairo)";
    return;
  }
  if (std::strlen(target.path) >= currentPath.size()) {
    error_ = "the picture's path is too long";
    return;
  }
  std::strcpy(currentPath.data(), target.path);
  plsabort(onAbort);
  plsexit(onExit);
  plsdev(device);
  plsfnam(target.path);
  // The vector formats get a page of as many points as the PNG has pixels, so that text and
  // lines keep the same proportions to the page in every format.
  const int width = target.width;
  const int height = target.height;
  const std::string geometry = std::to_string(width) + "x" + std::to_string(height);
  plsetopt("geometry", geometry.c_str());
  plspause(0);
  plscmap0n(kPaletteSize);
  for (PLINT i = 0; i < kPaletteSize; ++i) {
    const Rgb& c = kPalette[static_cast<std::size_t>(i)];
    plscol0a(i, c.r, c.g, c.b, c.alpha);
  }
  plinit();
  open_ = true;
  if (!abortMessages.empty()) {
    error_ = "the plotting library: " + abortMessages;
    return;
  }
  // Text sized to the smaller side of the picture.
  textScale_ = 0.72 * std::min(width, height) / 1000.0;
  plfontld(1);
  ok_ = true;
}

PlotSession::~PlotSession() {
  if (open_) {
    plslabelfunc(nullptr, nullptr);
    plend();
  }
  currentPath[0] = 0;
  plsabort(nullptr);
  plsexit(nullptr);
}

void setColour(PLINT colour) { plcol0(colour); }

void lines(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() > 1) plline(static_cast<PLINT>(x.size()), x.data(), y.data());
}

void polygon(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() > 2) plfill(static_cast<PLINT>(x.size()), x.data(), y.data());
}

void rectangle(double x0, double y0, double x1, double y1) {
  const std::vector<double> x = {x0, x1, x1, x0};
  const std::vector<double> y = {y0, y0, y1, y1};
  polygon(x, y);
}

void segment(double x0, double y0, double x1, double y1) {
  const double x[2] = {x0, x1};
  const double y[2] = {y0, y1};
  plline(2, x, y);
}

void symbolAt(double x, double y, const char* symbol) { plstring(1, &x, &y, symbol); }

void copyError(const std::string& text, char* error, std::size_t errorSize) {
  if (errorSize == 0) return;
  const std::size_t length = std::min(text.size(), errorSize - 1);
  std::memcpy(error, text.data(), length);
  error[length] = 0;
}

}  // namespace crtbeam::graphics::plot_module

// The terminal's side of the interactive program: decoding the bytes of keys, and drawing the
// plot as braille for a terminal without pixels (done again at every change of the window).
#include <benchmark/benchmark.h>

#include <string>

#include "graphics/graphics_screen.hpp"
#include "graphics/terminal_picture.hpp"
#include "terminal/key_decoder.hpp"

namespace {

using namespace crtbeam::graphics;
using namespace crtbeam::terminal;

void DecodeKeySequences(benchmark::State& state) {
  // Arrows, Home, End, function keys with modifiers and typed digits, as a session sends them.
  const std::string bytes = "\x1b[A\x1b[1;5C\x1bOP\x1b[15;2~\x1b[H\x1b[4~7000\x1b[[A\x1b\x1b[B\r";
  KeyDecoder decoder;
  KeyDecoder::Time at{0};
  for (auto _ : state) {
    for (const char byte : bytes) decoder.feed(static_cast<unsigned char>(byte), at);
    while (const auto key = decoder.nextKey()) benchmark::DoNotOptimize(*key);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeKeySequences);

// A grid of the plot's shape and a curve across it, one pixel wide.
void drawGridAndCurve(GraphicsScreen& screen) {
  screen.setVideoMode(VideoMode::MaximumResolution);
  screen.setColour(7);
  for (int i = 0; i <= 7; ++i) {
    screen.moveTo(64, 49 + i * 48);
    screen.lineTo(511, 49 + i * 48);
  }
  for (int j = 0; j <= 9; ++j) {
    screen.moveTo(64 + j * 50, 49);
    screen.lineTo(64 + j * 50, 384);
  }
  screen.setColour(2);
  screen.moveTo(64, 380);
  for (int x = 64; x <= 511; ++x) screen.lineTo(x, 60 + (x - 64) * (x - 64) % 320);
}

void BraillePicture(benchmark::State& state) {
  GraphicsScreen screen;
  drawGridAndCurve(screen);
  const PictureArea area{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 10, 20};
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderPicture(screen, area, PictureMode::Symbols, PictureColours::TrueColour));
  }
}
BENCHMARK(BraillePicture)->Args({80, 24})->Args({200, 60})->Unit(benchmark::kMicrosecond);

}  // namespace

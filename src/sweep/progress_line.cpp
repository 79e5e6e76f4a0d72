/*
 * Draws and erases one status line on standard error. update estimates the time left from the
 * average rate since construction and rewrites the line; finish erases it and also runs from the
 * destructor, so an early return leaves no remnant.
 */
#include "sweep/progress_line.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/descriptor_output.hpp"
#include "platform/process_end.hpp"

namespace crtbeam::sweep {

namespace {

std::string timeText(double seconds) {
  if (seconds < 1) return "less than 1 s";
  // Rounds up before choosing the form, so 59.2 s becomes 60 and reads "1 min 0 s". From an hour
  // on the seconds are dropped: 3725 gives "1 h 2 min".
  const auto whole = static_cast<long long>(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

ProgressLine::ProgressLine(std::string command, std::string what, std::size_t total, bool enabled)
    : command_(std::move(command)), what_(std::move(what)), total_(total), enabled_(enabled) {}

ProgressLine::~ProgressLine() { finish(); }

bool ProgressLine::wanted(bool quiet) { return !quiet && isatty(STDERR_FILENO); }

void ProgressLine::update(std::size_t done) {
  if (!enabled_) return;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  // Past this line the rate is above 0 and finite, so both divisions hold.
  if (elapsed < 0.5 || done == 0) return;
  const double rate = static_cast<double>(done) / elapsed;
  // The min keeps the unsigned difference from wrapping when done exceeds total.
  const double left = static_cast<double>(total_ - std::min(done, total_)) / rate;
  std::string line = "\r\x1b[K" + command_ + ": " + std::to_string(done) + " of " +
                     std::to_string(total_) + " " + what_ + ", ";
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, rate >= 10 ? "%.0f" : "%.1f", rate);
  line += rateText;
  line += " " + what_ + "/s, " + timeText(left) + " left";
  platform::noteOpenProgressLine(true);
  platform::writeAll(STDERR_FILENO, line);
  drawn_ = true;
}

void ProgressLine::finish() {
  // Erases only what update drew, so a second call writes nothing.
  if (drawn_) platform::writeAll(STDERR_FILENO, "\r\x1b[K");
  platform::noteOpenProgressLine(false);
  drawn_ = false;
}

}  // namespace crtbeam::sweep

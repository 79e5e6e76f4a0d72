// The progress of a long headless step on one line of standard error, redrawn in place: done
// of total, the rate and the time left, once the step has run for half a second; only on a
// terminal. A sweep's points and its pictures are told this way.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace crtbeam::sweep {

class ProgressLine {
 public:
  // what: "points", "pictures"; the line reads "crtbeam sweep: 12 of 40 pictures, ...".
  ProgressLine(std::string command, std::string what, std::size_t total, bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(std::size_t done);
  // Clears the line (a message may follow on a clean line).
  void finish();

  // Whether progress is told: not quiet, and standard error is a terminal.
  static bool wanted(bool quiet);

 private:
  using Clock = std::chrono::steady_clock;
  std::string command_, what_;
  std::size_t total_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
};

}  // namespace crtbeam::sweep

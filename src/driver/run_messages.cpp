/*
 * Words the messages of the headless commands and writes them to standard error. The functions
 * that explain a refusal return plain text without the prefix or a line end, which say adds, so
 * their text can also be built into a longer message.
 */
#include "driver/run_messages.hpp"

#include <unistd.h>

#include <cstdint>

#include "platform/descriptor_output.hpp"
#include "platform/float_text.hpp"

namespace crtbeam::driver {

namespace {

std::string row(const integration::TrajectoryTable& table, std::int32_t i) {
  return std::to_string(i) + " at Z = " + platform::shortestText(table.Z[i]) + " m";
}

}  // namespace

void say(const std::string& message) {
  platform::writeAll(STDERR_FILENO, "crtbeam: " + message + "\n");
}

// The two refusals are told by kind and need no step; any other outcome is described by the step
// it ended in, with the error code added when there is one. Meant for an outcome that did not
// complete: a completed one would be worded as an ended step too.
std::string whyNotCompleted(const classic::Outcome& outcome) {
  if (outcome.kind == classic::OutcomeKind::LensRejected) return "the lens position was rejected";
  if (outcome.kind == classic::OutcomeKind::UnknownRkRa) return "Rk/Ra is no key of the gun's table";
  std::string why = "the calculation ended in its " + std::string(classic::stepName(outcome.step)) +
                    " step";
  if (!outcome.code.empty()) why += " with run-time error " + std::string(outcome.code);
  return why;
}

std::string lensRejectedMessage(const integration::TrajectoryTable& table,
                                std::string_view typedText, float typedPosition) {
  const std::int32_t last = table.rowCount;
  std::string message = "the lens position " + std::string(typedText) +
                        " m matches no stored row of the first pass that has a row after it";
  if (last >= 1) {
    std::int32_t below = 0;
    // Rows count from 1, so 0 stands for no row. The scan stops at the first Z beyond the position
    // and relies on Z not falling from row to row. With rows at 0.01, 0.02 and 0.03, a position of
    // 0.025 gives below 2 and above 3, 0.05 gives below 3 and above 0, and 0.005 gives below 0 and
    // above 1.
    for (std::int32_t i = 1; i <= last && table.Z[i] <= typedPosition; ++i) below = i;
    const std::int32_t above = below < last ? below + 1 : 0;
    message += " (the pass runs from Z = " + platform::shortestText(table.Z[1]) +
               " m to Z = " + platform::shortestText(table.Z[last]) + " m; ";
    if (below && above) {
      message += "the nearest stored rows: " + row(table, below) + ", " + row(table, above);
    } else {
      message += "the nearest stored row: " + row(table, below ? below : above);
    }
    message += ")";
  }
  return message +
         ". A row takes the lens when the position lies within 0.9 % of that row's own Z; of "
         "several the last is taken, and it must not be the last row of the pass.";
}

}  // namespace crtbeam::driver

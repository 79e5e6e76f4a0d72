/*
 * Checks the options of the trajectory and picture outputs, then writes those outputs from
 * finished results. Failures are told through say() and returned as nullopt or false, so the
 * caller needs just the result to decide how to end.
 */
#include "service/column_outputs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "files/whole_file.hpp"
#include "graphics/column_picture.hpp"
#include "service/evaluation.hpp"
#include "platform/escaped_text.hpp"
#include "reports/trajectory_data.hpp"
#include "service/run_messages.hpp"

namespace crtbeam::service {

std::optional<ColumnOutputsUsage> checkColumnOutputs(const HeadlessOptions& options) {
  ColumnOutputsUsage usage;
  if (options.trajectoryJson && !options.jsonPath) {
    say("--trajectory-json adds the trajectory to the JSON summary: it needs --json FILE");
    return std::nullopt;
  }
  // The size is parsed only when a picture is asked for; without --column a --size value is not
  // looked at and the default stays.
  if (options.columnPath && options.pictureSize) {
    const auto size = parsePictureSize(*options.pictureSize);
    if (!size) {
      say("--size takes WIDTHxHEIGHT in pixels, each from 100 to 10000, not " +
          quoteTyped(*options.pictureSize));
      return std::nullopt;
    }
    usage.pictureSize = *size;
  }
  return usage;
}

bool wantsTrajectory(const HeadlessOptions& options) {
  return options.trajectoryPath || options.trajectoryJson;
}

bool writeTrajectory(const HeadlessOptions& options, const engine::Trajectory& trajectory) {
  // Nothing asked for counts as success, so the caller can call this without testing the option
  // first.
  if (!options.trajectoryPath) return true;
  const std::string text = reports::trajectoryCsv(trajectory);
  if (std::string error; !files::writeWholeFile(*options.trajectoryPath, text, error)) {
    say("the trajectory: " + error);
    return false;
  }
  if (options.verbose) {
    say("trajectory written to " + platform::escapeControlCharacters(*options.trajectoryPath));
  }
  return true;
}

bool writeColumnPicture(const engine::Design& design, const engine::Evaluation& evaluation,
                        const std::string& path, const PictureSize& size) {
  std::string error;
  // The seven arguments select the overload that takes width, height and an error text, not this
  // function again.
  if (!writeColumnPicture(design, evaluation, path, size.width, size.height, error)) {
    say(error);
    return false;
  }
  return true;
}

}  // namespace crtbeam::service

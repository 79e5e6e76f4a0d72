/*
 * Writes the messages of headless commands to standard error, looks up the model for --model and
 * ends a command that has no memory left. sayWarnings and modelOption go through say, which adds
 * the program's name and the line end.
 */
#include "service/run_messages.hpp"

#include <unistd.h>

#include <variant>

#include "engine/models.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/process_end.hpp"
#include "service/exit_status.hpp"

namespace crtbeam::service {

void say(const std::string& message) {
  // Joined into one string, so text and line end go out in one writeAll call.
  platform::writeAll(STDERR_FILENO, "crtbeam: " + message + "\n");
}

void sayWarnings(const engine::Model& model, const engine::Evaluation& evaluation,
                 bool withModelName) {
  const std::string prefix =
      withModelName ? "warning: " + std::string(model.name()) + ": " : "warning: ";
  for (const engine::Warning& warning : evaluation.warnings.items()) {
    say(prefix + model.describeWarning(warning));
  }
}

const engine::Model* modelOption(std::string_view name) {
  const auto found = engine::findModel(name);
  if (const auto* error = std::get_if<std::string>(&found)) {
    say("--model: " + *error);
    return nullptr;
  }
  return std::get<const engine::Model*>(found);
}

int endForLackOfMemory() noexcept {
  platform::restoreTerminal();
  platform::writeHeldOutput();
  // A literal instead of a call of say, whose string concatenation could allocate.
  platform::writeAll(STDERR_FILENO,
                     "crtbeam: out of memory: an allocation failed, and the command ended without "
                     "the outputs it had not finished\n");
  return kStatusOutputFailed;
}

}  // namespace crtbeam::service

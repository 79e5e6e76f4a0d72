#include "service/run_messages.hpp"

#include <unistd.h>

#include <variant>

#include "engine/models.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/process_end.hpp"
#include "service/exit_status.hpp"

namespace crtbeam::service {

void say(const std::string& message) {
  platform::writeAll(STDERR_FILENO, "crtbeam: " + message + "\n");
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
  platform::writeAll(STDERR_FILENO,
                     "crtbeam: out of memory: an allocation failed, and the command ended without "
                     "the outputs it had not finished\n");
  return kStatusOutputFailed;
}

std::string whyNotCompleted(const classic::Outcome& outcome) {
  if (outcome.kind == classic::OutcomeKind::LensRejected) return "the lens position was rejected";
  if (outcome.kind == classic::OutcomeKind::UnknownRkRa) return "Rk/Ra is no key of the gun's table";
  std::string why = "the calculation ended in its " + std::string(classic::stepName(outcome.step)) +
                    " step";
  if (!outcome.code.empty()) why += " with run-time error " + std::string(outcome.code);
  return why;
}

}  // namespace crtbeam::service

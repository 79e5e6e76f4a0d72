/*
 * Ties each output option to its entry in the command's table, hands the collected list to the
 * service's checks, and returns their first message.
 */
#include "commands/command_outputs.hpp"

#include <stdexcept>
#include <vector>

namespace crtbeam::commands {

std::optional<std::string> checkOutputs(const CommandSpec& command,
                                        std::initializer_list<OutputPath> paths,
                                        bool* onStandardOutput) {
  std::vector<service::CommandOutput> outputs;
  for (const OutputPath& given : paths) {
    const CommandOption* option = command.find(given.option);
    if (!option || !option->output) {
      throw std::logic_error(std::string(given.option) + " names no output of crtbeam " +
                             std::string(command.name) + " in the table");
    }
    outputs.push_back({given.option, given.path, *option->output});
  }
  // An error returns before onStandardOutput is set, so the caller's flag keeps its old value and
  // means something only after nullopt.
  if (auto error = service::checkCommandOutputs(outputs)) return error;
  if (onStandardOutput) *onStandardOutput = service::anyOnStandardOutput(outputs);
  return std::nullopt;
}

}  // namespace crtbeam::commands

/*
 * Reads the command line of a headless run and starts the calculation. runCommand tries a quick
 * reader for plain command lines first and falls back to the full parser, which also words the
 * errors and the help. Both fill the same HeadlessOptions, which runOptions then hands to a run of
 * one model or of both. An option added to one reader has to fit the other, since they must agree
 * on what both accept.
 */
#include "commands/run_command.hpp"

#include <string_view>

#include "commands/both_models.hpp"
#include "commands/command_line_parser.hpp"
#include "commands/command_options.hpp"
#include "commands/command_outputs.hpp"
#include "platform/process_end.hpp"

namespace crtbeam::commands {

// The parser is given references into line.options and fills them while it parses. When endStatus
// is set the command is over, and the options are not meant to be run.
RunCommandLine parseRunCommandLine(int argc, const char* const* argv) {
  RunCommandLine line;
  service::HeadlessOptions& options = line.options;
  CommandLine command(commands::kRun);
  command.add("--model", options.model);
  command.add("--design", options.designPath);
  command.add("--lens", options.lens);
  command.add("--set", options.settings);
  command.add("--results", options.resultsPath);
  command.add("--json", options.jsonPath);
  command.add("--trajectory", options.trajectoryPath);
  command.addFlag("--trajectory-json", options.trajectoryJson);
  command.add("--plot", options.plotPath);
  command.add("--column", options.columnPath);
  command.add("--size", options.pictureSize);
  command.add("--save-design", options.saveDesignPath);
  command.addFlag("--listing", options.listing);
  command.addFlag("--si", options.si);
  command.addFlag("--quiet", options.quiet);
  command.addFlag("--verbose", options.verbose);
  if (const auto end = command.parse(argc, argv)) {
    line.endStatus = end->status;
    line.out = end->out;
    line.err = end->err;
  }
  return line;
}

// Goes through the words once and gives up with nullopt at the first one it does not plainly
// understand. Options read up to then are dropped, and the full parser starts again from the
// beginning.
std::optional<service::HeadlessOptions> readPlainRunCommandLine(int argc, const char* const* argv) {
  service::HeadlessOptions options;
  bool quiet = false, verbose = false, trajectoryJson = false, listing = false, si = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const auto flag = [&](const OptionSpec& spec, bool& seen, bool& target) {
      // The test for an empty short name matters: without it an empty word on the command line
      // would match every flag that has no short form.
      if (option != spec.name && (spec.shortName.empty() || option != spec.shortName)) return false;
      seen = target = true;
      return true;
    };
    // a flag given twice is left to the parser
    if ((!quiet && flag(options::kQuiet, quiet, options.quiet)) ||
        (!verbose && flag(options::kVerbose, verbose, options.verbose)) ||
        (!trajectoryJson && flag(options::kTrajectoryJson, trajectoryJson, options.trajectoryJson)) ||
        (!listing && flag(options::kListing, listing, options.listing)) ||
        (!si && flag(options::kSi, si, options.si))) {
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[i + 1];
    // A lone "-" for standard output also starts with '-', so such a command line goes to the full
    // parser.
    if (value.empty() || value.front() == '-') return std::nullopt;
    ++i;
    // an option given twice (but --set) is left to the parser
    const auto once = [&](std::optional<std::string>& target) {
      if (target) return false;
      target.emplace(value);
      return true;
    };
    // For --set A=1 B=2 --lens 3 the first value is stored here, the loop adds B=2 and stops at
    // --lens. An empty word stops it too, and is then refused as an unknown option.
    if (option == options::kSet.name) {
      options.settings.emplace_back(value);
      // more settings after one --set: the words up to the next option
      while (i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '\0') {
        options.settings.emplace_back(argv[++i]);
      }
    } else if (!((option == options::kLens.name && once(options.lens)) ||
                 (option == options::kModel.name && once(options.model)) ||
                 (option == options::kResults.name && once(options.resultsPath)) ||
                 (option == options::kSize.name && once(options.pictureSize)) ||
                 (option == options::kJson.name && once(options.jsonPath)) ||
                 (option == options::kPlot.name && once(options.plotPath)) ||
                 (option == options::kTrajectory.name && once(options.trajectoryPath)) ||
                 (option == options::kColumn.name && once(options.columnPath)) ||
                 (option == options::kDesign.name && once(options.designPath)) ||
                 (option == options::kSaveDesign.name && once(options.saveDesignPath)))) {
      // Reached by an unknown option and by a repeated one, for which once returns false.
      return std::nullopt;
    }
  }
  return options;
}

namespace {

// --model both sets the two models side by side; any other model runs alone.
int runOptions(service::HeadlessOptions options) {
  // The callback captures nothing and takes the paths from the options it is given, so it works on
  // whichever copy of them the run holds.
  options.checkOutputs = [](service::HeadlessOptions& given, bool& onStandardOutput) {
    return checkOutputs(kRun,
                        {{"--results", &given.resultsPath},
                         {"--json", &given.jsonPath},
                         {"--trajectory", &given.trajectoryPath},
                         {"--plot", &given.plotPath},
                         {"--column", &given.columnPath},
                         {"--save-design", &given.saveDesignPath}},
                        &onStandardOutput);
  };
  // Without --model the optional is empty and compares unequal, so the run takes the path for a
  // single model.
  if (options.model != kBothModels) return service::runHeadless(options);
  // For both models the design is read here, before either starts; a status means that reading has
  // ended the run.
  if (const auto status = service::readRunDesign(options)) return *status;
  return runBothModels(options);
}

}  // namespace

// How signals end the process is set first, so that it covers reading the command line as well as
// the run.
int runCommand(int argc, char** argv) {
  platform::useHeadlessSignalEnds();
  if (const auto plain = readPlainRunCommandLine(argc, argv)) return runOptions(*plain);
  const RunCommandLine line = parseRunCommandLine(argc, argv);
  if (line.endStatus) return finishCommandLine({*line.endStatus, line.out, line.err});
  return runOptions(line.options);
}

}  // namespace crtbeam::commands

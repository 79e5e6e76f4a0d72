// The options the headless commands share: --model names the model of each command (classic by
// default; one not available yet, or unknown, is a usage error that says so), and every option
// of a command's table is read by it and shown in its help.
#include <gtest/gtest.h>

#include <string>

#include "commands/command_help.hpp"
#include "commands/command_options.hpp"
#include "program_run.hpp"

namespace crtbeam::commands {
namespace {

using crtbeam::testing::ProgramRun;
using crtbeam::testing::runProgram;

TEST(ModelOption, AModelThatIsNotThereIsAUsageErrorOfEveryCommand) {
  const char* commands[] = {
      "run --lens 0.1",
      "sweep --vary lens=0.02:0.1:3",
      "optimize --vary lens=0.015:0.14 --minimize minRadius",
  };
  struct Model {
    const char* name;
    const char* message;
  };
  const Model models[] = {
      {"nope", "crtbeam: --model: unknown model 'nope' (the models are classic, physical)\n"},
      {"phisical",
       "crtbeam: --model: unknown model 'phisical' (did you mean physical? the models are "
       "classic, physical)\n"},
  };
  for (const char* command : commands) {
    for (const Model& model : models) {
      const std::string arguments = std::string(command) + " --model " + model.name;
      ProgramRun run;
      runProgram(run, arguments);
      EXPECT_EQ(run.status, 2) << arguments;
      EXPECT_EQ(run.err, model.message) << arguments;
      EXPECT_EQ(run.out, "") << arguments;
      EXPECT_FALSE(run.exists("noname.res")) << arguments;
    }
  }
}

TEST(ModelOption, TheClassicModelByNameIsTheDefault) {
  const char* commands[] = {
      "run --lens 0.07 --set U2=30000 --json s.json --trajectory t.csv --results r.res",
      "sweep --vary lens=0.02:0.16:9 --vary Rx=0.005:0.02:2 --json s.json --csv t.csv",
  };
  for (const char* command : commands) {
    ProgramRun plain, named;
    runProgram(plain, command);
    runProgram(named, std::string(command) + " --model classic");
    ASSERT_EQ(plain.status, 0) << command << plain.err;
    EXPECT_EQ(named.status, plain.status) << command;
    EXPECT_EQ(named.out, plain.out) << command;
    for (const char* file : {"s.json", "t.csv"}) {
      EXPECT_EQ(named.file(file), plain.file(file)) << command << " " << file;
    }
  }
  // the fast reading of run's command line takes --model too
  ProgramRun fast;
  runProgram(fast, "run --model classic --lens 0.1 --results a.res");
  EXPECT_EQ(fast.status, 0) << fast.err;
}

TEST(SharedOptions, EveryCommandTakesAndShowsTheOptionsOfItsTable) {
  // The table of each command is what its parser reads and what its help shows: every option
  // is in the help with its value name and help, and the command knows it.
  for (const CommandSpec* command : commands::kAll) {
    // serve reads its own short command line; its help is made from its table too
    const bool parsed = command != &commands::kServe;
    const std::string required = command == &commands::kSweep      ? " --vary lens=0.1:0.2:3"
                                 : command == &commands::kOptimize ? " --vary lens=0.1:0.2"
                                 : command == &commands::kMerge    ? " part.csv"
                                                                   : "";
    ProgramRun help;
    runProgram(help, std::string(command->name) + " --help");
    ASSERT_EQ(help.status, 0) << command->name;
    EXPECT_EQ(help.out, commandHelp(*command)) << command->name;
    for (const CommandOption& option : command->options) {
      const std::string synopsis = "  " + optionSynopsis(*option.option);
      const auto at = help.out.find(synopsis);
      ASSERT_NE(at, std::string::npos) << command->name << ": " << synopsis << "\n" << help.out;
      EXPECT_NE(help.out.find(std::string(option.option->help).substr(0, 20), at),
                std::string::npos)
          << command->name << ": " << synopsis;
      if (option.option == &options::kHelp || !parsed) continue;
      ProgramRun given;
      runProgram(given, std::string(command->name) + (option.required ? "" : required) + " " +
                            std::string(option.option->name) +
                            (option.option->isFlag() ? "" : " x") + " --bogus-option");
      EXPECT_EQ(given.status, 2) << command->name << " " << option.option->name;
      // the parser takes the option and stops at the unknown one after it
      EXPECT_NE(given.err.find("'--bogus-option'"), std::string::npos)
          << command->name << " " << option.option->name << ": " << given.err;
    }
  }
}

TEST(SharedOptions, TheShortFormsMeanTheSameInEveryCommand) {
  struct Case {
    const char* arguments;
    int status;
  };
  const Case cases[] = {
      {"sweep --vary lens=0.02:0.1:3 -j 2 -q", 0},
      {"sweep --vary lens=0.02:0.1:3 -j 2 -v", 0},
      {"optimize --vary lens=0.015:0.14 --minimize minRadius --grid 11 -j 2 -q", 0},
      {"optimize --vary lens=0.015:0.14 --minimize minRadius --grid 11 -j 2 -v", 0},
      {"run -q", 0},
      {"run -v", 0},
      {"run -q -v", 2},
      {"sweep --vary lens=0.02:0.1:3 -q -v", 2},
      {"optimize --vary lens=0.015:0.14 --minimize minRadius -q -v", 2},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.err;
  }
}

}  // namespace
}  // namespace crtbeam::commands

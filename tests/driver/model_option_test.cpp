// The options the headless commands share: --model names the model of each command (classic by
// default; one not available yet, or unknown, is a usage error that says so), and each shared
// option has the same name, short form and help in every command that takes it.
#include <gtest/gtest.h>

#include <string>

#include "program_run.hpp"

namespace crtbeam::driver {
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

TEST(SharedOptions, HaveTheSameNamesAndHelpInEveryCommand) {
  struct Shared {
    const char* option;  // as the help writes it
    const char* help;
    std::vector<const char*> commands;
  };
  const Shared shared[] = {
      {"--model NAME", "The model of the column: classic (the default) or physical",
       {"run", "sweep", "optimize"}},
      {"--set NAME=VALUE", "An input of the model, NAME=VALUE (repeatable)", {"run", "sweep", "optimize"}},
      {"--lens Z", "Position of the magnetic lens in metres", {"run", "sweep", "optimize"}},
      {"--json FILE", "Write JSON to FILE", {"run", "sweep", "optimize"}},
      {"-j,--jobs N", "Threads to compute on, 1 to 1024", {"sweep", "optimize"}},
  };
  for (const char* command : {"run", "sweep", "optimize"}) {
    ProgramRun run;
    runProgram(run, std::string(command) + " --help");
    ASSERT_EQ(run.status, 0) << command;
    for (const Shared& option : shared) {
      bool takes = false;
      for (const char* name : option.commands) takes = takes || std::string(name) == command;
      if (!takes) continue;
      const auto at = run.out.find(option.option);
      ASSERT_NE(at, std::string::npos) << command << ": " << option.option << "\n" << run.out;
      EXPECT_NE(run.out.find(option.help, at), std::string::npos)
          << command << ": " << option.option << "\n" << run.out;
    }
  }
  // the short form of --jobs means the same in sweep and optimize
  ProgramRun sweep, search;
  runProgram(sweep, "sweep --vary lens=0.02:0.1:3 -j 2");
  runProgram(search, "optimize --vary lens=0.015:0.14 --minimize minRadius --grid 11 -j 2");
  EXPECT_EQ(sweep.status, 0) << sweep.err;
  EXPECT_EQ(search.status, 0) << search.err;
}

}  // namespace
}  // namespace crtbeam::driver

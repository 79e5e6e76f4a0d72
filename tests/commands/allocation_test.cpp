// A complete calculation allocates nothing, from the gun step to the last result line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "short_memory.hpp"

#include "commands/merge_command.hpp"
#include "commands/optimize_command.hpp"
#include "commands/run_command.hpp"
#include "commands/sweep_command.hpp"
#include "engine/classic/calculation.hpp"
#include "engine/classic/console_writers.hpp"
#include "engine/classic/pipeline.hpp"
#include "engine/classic_model.hpp"
#include "files/results_file.hpp"
#include "platform/math_errors.hpp"
#include "service/run_messages.hpp"
#include "terminal/console.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::commands {
namespace {

crtbeam::testing::Allocations& memory = crtbeam::testing::allocations();

TEST(Allocations, ACompleteCalculationAllocatesNothing) {
  classic::CalculationState state;
  files::ResultsFile file;
  ASSERT_TRUE(file.open("/dev/null"));
  terminal::TextScreen screen;
  terminal::ScreenConsole console(screen);
  terminal::StreamConsole listing(open("/dev/null", 1));

  memory.counting = true;
  {
    const platform::FloatingPointTraps traps;
    classic::startCalculation(state, file);
    classic::computingScreen(console);
    classic::progressBox(console);
    classic::runFirstPass(state, console);
    classic::listFirstPass(state, listing, file);
    classic::placeLens(state, 0.1f);
    classic::prepareSecondPass(state);
    classic::runSecondPass(state, console);
    classic::listSecondPass(state, file);
    classic::computeFinalResults(state, file);
  }
  memory.counting = false;
  EXPECT_EQ(memory.count.load(), 0);
  EXPECT_EQ(state.table.rowCount, 274);  // it did run
}

TEST(Allocations, TheEngineAllocatesNothingInAPointNorInACopyAfterTheFirstPass) {
  const formulas::InputParameters inputs;
  classic::Calculation afterFirstPass(inputs);
  memory.counting = true;
  const classic::PointResult whole = classic::computePoint(inputs, 0.1f);
  afterFirstPass.computeGun();
  afterFirstPass.runFirstPass();
  const classic::PointResult rest = classic::computePointAfterFirstPass(afterFirstPass, 0.09f);
  // a failing point: the report is kept inside the outcome
  formulas::InputParameters noGap;
  noGap.S = 0;
  const classic::PointResult failed = classic::computePoint(noGap, 0.1f);
  memory.counting = false;
  EXPECT_EQ(memory.count.load(), 0);
  EXPECT_TRUE(whole.outcome.ok());  // they did run
  EXPECT_TRUE(rest.outcome.ok());
  EXPECT_EQ(failed.outcome.code, "M6103");
  EXPECT_FALSE(whole.warnings.empty());
}

TEST(Allocations, TheDoorAllocatesNothingForADesignThatCompletes) {
  const engine::Model& model = engine::classicModel();
  const engine::Design design(model);
  memory.count = 0;
  memory.counting = true;
  const engine::Evaluation evaluation = model.evaluate(design);
  memory.counting = false;
  EXPECT_EQ(memory.count.load(), 0);
  EXPECT_TRUE(evaluation.outcome.ok());  // it did run
  EXPECT_TRUE(evaluation.figure(*engine::findFigure(model, "NI")).has_value());
}

// A command run in a child process in folder, memory short from its k-th allocation on (0:
// never); the child's exit status, or 1000 + the signal that ended it.
int runFailingAt(long k, const std::filesystem::path& folder, std::vector<std::string> words) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) _exit(120);
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    int status = 0;
    memory.runShortFrom(k);
    try {
      const std::string& command = words.front();
      status = command == "run"        ? runCommand(argc, argv.data())
               : command == "sweep"    ? sweepCommand(argc, argv.data())
               : command == "optimize" ? optimizeCommand(argc, argv.data())
                                       : mergeCommand(argc, argv.data());
    } catch (const std::bad_alloc&) {
      status = service::endForLackOfMemory();  // as the program's main ends it
    }
    _exit(status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(Allocations, AFailedAllocationEndsEveryCommandWithAMessageAndStatus4) {
  // Each command with its outputs, memory running short at places spread over its whole run:
  // it ends with the message and status 4 (or completes, when no large request came after),
  // never by an abort; no output is left half made.
  // (a run of the classic model asks for nothing that large)
  crtbeam::testing::ProgramRun parts;
  for (const char* part : {"1", "2"}) {
    crtbeam::testing::runProgram(parts, std::string("sweep --vary lens=0.02:0.1:400 --shard ") +
                                            part + "/2 --csv p" + part + ".csv -q");
    ASSERT_EQ(parts.status, 0) << parts.err;
  }
  const std::vector<std::vector<std::string>> commands = {
      {"sweep", "--vary", "lens=0.015:0.14:300", "--vary", "U2=20000:60000:3", "--csv", "s.csv",
       "--json", "s.json", "--jobs", "3", "-q"},
      {"sweep", "--vary", "lens=0.02:0.1:40", "--shard", "2/3", "--csv", "p2.csv", "--json",
       "p2.json", "-q"},
      {"optimize", "--vary", "lens=0.015:0.14", "--minimize", "minRadius", "--json", "o.json",
       "--jobs", "2"},
      {"merge", (parts.folder / "p1.csv").string(), (parts.folder / "p2.csv").string(), "--csv",
       "m.csv"},
  };
  for (const std::vector<std::string>& command : commands) {
    crtbeam::testing::ProgramRun folder;
    crtbeam::testing::makeFolder(folder);
    ASSERT_EQ(runFailingAt(0, folder.folder, command), 0)
        << command.front() << "\n" << folder.file("stderr.txt");
    // from the first allocation on, then at places spread geometrically until one completes
    int failed = 0;
    for (long k = 1; k < 100'000'000; k = k + 1 + k / 3) {
      for (const auto& entry : std::filesystem::directory_iterator(folder.folder)) {
        std::filesystem::remove_all(entry.path());
      }
      const int status = runFailingAt(k, folder.folder, command);
      ASSERT_TRUE(status == 0 || status == 4) << command.front() << ", allocation " << k
                                              << ": status " << status << "\n"
                                              << folder.file("stderr.txt");
      if (status == 0) break;
      ++failed;
      EXPECT_NE(folder.file("stderr.txt").find("crtbeam: out of memory"), std::string::npos)
          << command.front() << ", allocation " << k << "\n" << folder.file("stderr.txt");
      for (const auto& entry : std::filesystem::directory_iterator(folder.folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.front(), '.') << command.front() << ", allocation " << k
                                     << ": a temporary file is left: " << name;
      }
    }
    EXPECT_GT(failed, 3) << command.front();
  }
}

}  // namespace
}  // namespace crtbeam::commands

/*
 * Runs the program with `optimize` command lines and judges it from outside, by its exit status,
 * standard output, stderr and the files in the run's folder. The arguments go through a shell, so
 * quotes and redirections in them take effect. Several tests close a loop: reproducingCommand cuts
 * the `run` line out of the report, a second ProgramRun executes it, and the two outputs are
 * compared. The statuses expected here are 0 for a search that found a design, 2 for a usage
 * error, 4 for an output that could not be written and 5 for no feasible design. Each test makes
 * its own ProgramRun objects, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <string>

#include "program_run.hpp"

namespace crtbeam::commands {
namespace {

using crtbeam::testing::makeFolder;
using crtbeam::testing::ProgramRun;
using crtbeam::testing::runProgram;

// The command line of the best design, from the report's second line.
std::string reproducingCommand(const std::string& out) {
  // The search text includes "run " so that another mention of the program's name is not taken for
  // the command.
  const auto at = out.find("crtbeam run ");
  // A fatal ASSERT returns without a value, so a function that returns a string can only use
  // EXPECT here; the whole report is printed when the command is absent.
  EXPECT_NE(at, std::string::npos) << out;
  // The 8 characters skipped are "crtbeam ", so the result begins with "run" and can be given to
  // runProgram as it is. It ends before the newline, which is not part of the command.
  return out.substr(at + 8, out.find('\n', at) - at - 8);
}

// Each case breaks one rule of the command line. The quotes around the --require values belong to
// the shell: without them '<' would be a redirection, and the program would never see the
// constraint.
TEST(OptimizeCommand, UsageErrorsEndWithStatusTwoAndWriteNothing) {
  const char* cases[] = {
      "optimize --minimize minRadius",                         // nothing varied
      "optimize --vary lens=0.015 --minimize minRadius",       // no TO
      "optimize --vary lens=0.14:0.015 --minimize minRadius",  // the wrong way round
      "optimize --vary lens=a:b --minimize minRadius",
      "optimize --vary focus=0:1 --minimize minRadius",   // unknown parameter
      "optimize --vary lens=0.015:0.14",                  // no objective, no target
      "optimize --vary lens=0.015:0.14 --minimize spot",  // unknown figure
      "optimize --vary lens=0.015:0.14 --minimize NI --maximize NI",
      "optimize --vary lens=0.015:0.14 --vary lens=0.02:0.1 --minimize NI",  // varied twice
      "optimize --vary U2=2e4:6e4 --set U2=3e4 --minimize NI",               // varied and set
      "optimize --vary RkRa=3.1:3.9 --minimize NI",                          // no key within
      "optimize --vary lens=0.015:0.14 --lens 0.1 --minimize NI",
      "optimize --vary lens=0.015:0.14 --target throw",
      "optimize --vary lens=0.015:0.14 --target throw=Lsrceen",
      "optimize --vary lens=0.015:0.14 --minimize NI --require 'minRadius<8e-6'",
      "optimize --vary lens=0.015:0.14 --minimize NI --require 'minRadius<=x'",
      "optimize --vary lens=0.015:0.14 --minimize NI --tolerance 0",
      "optimize --vary lens=0.015:0.14 --minimize NI --jobs 0",
      "optimize --vary lens=0.015:0.14 --minimize NI --jobs 100000",
      "optimize --vary lens=0.015:0.14 --minimize NI --tolerance nan",
      "optimize --vary lens=0.015:0.14 --minimize NI --grid 1",
      "optimize --vary lens=0.015:0.14 --vary U2=1:2 --vary Ua=1:2 --vary Rx=1:2 --minimize NI "
      "--grid 100",                                                    // 10^8 points
      "optimize --vary lens=0.015:0.14 --minimize NI --set RkRa=2.1",  // no key
      "optimize --vary lens=0.015:0.14 --minimize NI --set Ua=1.2.3",
      "optimize --vary lens=0.015:0.14 --minimize NI --set Ua=+-5",
      "optimize --vary lens=0.015:0.14 --minimize NI --lens 1e-50",
      "optimize --vary U2=2e4:1e39 --minimize NI",
      "optimize --vary lens=0.015:0.14 --minimize NI --bogus",
  };
  for (const char* arguments : cases) {
    ProgramRun run;
    // Both output files are asked for in every case, so an error noticed only after an output was
    // opened would show as a file left in the folder.
    runProgram(run, std::string(arguments) + " --results out.res --json out.json");
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.err;
    EXPECT_FALSE(run.err.empty()) << arguments;
    EXPECT_EQ(run.out, "") << arguments;
    EXPECT_FALSE(run.exists("out.res")) << arguments;
    EXPECT_FALSE(run.exists("out.json")) << arguments;
  }
}

// The whole message is compared, not a part of it, so the order and the names of the inputs listed
// here must follow the program's text exactly.
TEST(OptimizeCommand, AMistypedInputOfATargetIsAnsweredWithTheNearestName) {
  ProgramRun run;
  runProgram(run, "optimize --vary lens=0.015:0.14 --target throw=Lsrceen");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "crtbeam: 'Lsrceen' for the target throw=Lsrceen is neither a decimal number nor an "
            "input parameter (did you mean Lscreen? the inputs are j, R0, Ua, RkRa, TK, Z0, Rc, S, "
            "U2, Rx, Lscreen, Rm)\n");
}

// Both values start with a word where a search expects its lower bound. The message must quote the
// value as typed and name the two forms allowed, rather than complain of a number it cannot read.
TEST(OptimizeCommand, ASweepsFormOfVaryNamesTheFormsOfASearch) {
  for (const char* vary : {"lens=log:0.015:0.14:10", "lens=rows:0.015:0.14"}) {
    ProgramRun run;
    runProgram(run, std::string("optimize --minimize NI --vary ") + vary);
    EXPECT_EQ(run.status, 2) << vary;
    EXPECT_EQ(run.err, "crtbeam: --vary '" + std::string(vary) +
                           "': a search varies between linear bounds, NAME=FROM:TO or "
                           "NAME=FROM:TO:COUNT\n");
  }
}

// The two paths are spelled differently but lead to one file, x.res and ./x.res, so comparing
// their text would not be enough to notice the clash. Nothing may be written before it is noticed.
TEST(OptimizeCommand, TheResultsFileAndTheJsonOnOneFileAreAUsageError) {
  ProgramRun run;
  runProgram(run, "optimize --vary lens=0.015:0.14 --minimize NI --results x.res --json ./x.res");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("name one file"), std::string::npos) << run.err;
  EXPECT_FALSE(run.exists("x.res"));
}

TEST(OptimizeCommand, AJsonOnStandardOutputSendsTheReportToStderr) {
  // "-" and the file standard output was sent to are standard output
  for (const char* json : {"-", "out.txt"}) {
    ProgramRun run;
    // In both rounds the shell sends standard output to out.txt. With "-" the JSON arrives there
    // through standard output; with "out.txt" the option names the file that standard output
    // already is.
    runProgram(run, std::string("optimize --vary lens=0.015:0.14 --minimize NI --grid 11 --json ") +
                        json + " >out.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    // Parsing fails if even one line of the report is mixed into the JSON, so this also shows that
    // standard output holds the JSON alone.
    EXPECT_TRUE(nlohmann::json::parse(run.file("out.txt")).contains("best")) << json;
    // rfind with position 0 can match only at the start, which makes this a test for a prefix:
    // nothing may come before the report on stderr.
    EXPECT_EQ(run.err.rfind("The best design within the bounds:\n", 0), 0u) << json << run.err;
  }
  ProgramRun two;
  // Two documents on one stream could not be told apart by a reader, so the pair is refused as a
  // usage error.
  runProgram(two, "optimize --vary lens=0.015:0.14 --minimize NI --json - --results -");
  EXPECT_EQ(two.status, 2);
  EXPECT_NE(two.err.find("--results and --json both name standard output"), std::string::npos)
      << two.err;
}

// The folder "missing" does not exist, so the file cannot be created. The search itself succeeded,
// and its report must still reach standard output although the status is 4.
TEST(OptimizeCommand, AnUnwritableJsonIsStatusFourAndLeavesNoFile) {
  ProgramRun run;
  runProgram(run, "optimize --vary lens=0.015:0.14 --minimize NI --json missing/out.json");
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_NE(run.err.find("missing/out.json"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("The best design"), std::string::npos);
}

TEST(OptimizeCommand, AReportThatCannotBeWrittenEndsWithStatusFourAfterTheFiles) {
  ProgramRun run;
  // On Linux each write to /dev/full fails with "no space left on device", which makes the report
  // fail while the folder's own files can still be written.
  runProgram(run, "optimize --vary lens=0.015:0.14 --minimize NI --results best.res >/dev/full");
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
  EXPECT_TRUE(run.exists("best.res"));
}

// A round trip: the search writes best.res, the command from its report is run in a second
// ProgramRun, and both files must be equal. Values rounded too far in the printed command would
// show up as a difference.
TEST(OptimizeCommand, TheBestDesignsResultsFileIsTheOneCrtbeamRunWritesForIt) {
  ProgramRun optimize;
  runProgram(optimize,
             "optimize --vary Rx=0.005:0.06 --vary U2=20000:60000 --target throw=Lscreen "
             "--minimize minRadius --results best.res --json best.json --jobs 2");
  // The steps below read the report and rerun its command, which has no meaning if the search
  // failed, so this check is fatal.
  ASSERT_EQ(optimize.status, 0) << optimize.err;
  const std::string command = reproducingCommand(optimize.out);
  EXPECT_NE(command.find("--results best.res"), std::string::npos) << command;
  ProgramRun again;
  runProgram(again, command);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.file("best.res"), optimize.file("best.res"));

  // The report: figures with units, the target and whether it is met, the count and time.
  EXPECT_NE(optimize.out.find("minRadius"), std::string::npos);
  EXPECT_NE(optimize.out.find(" mm\n"), std::string::npos);
  EXPECT_NE(optimize.out.find(" \u00b5m\n"), std::string::npos);
  EXPECT_NE(optimize.out.find("NI "), std::string::npos);
  EXPECT_NE(optimize.out.find("throw=Lscreen          met "), std::string::npos) << optimize.out;
  // the model's design warnings of the best design: its convergence angle is beyond 0.2 rad
  EXPECT_NE(optimize.out.find("\nDesign warnings:\n  "), std::string::npos) << optimize.out;
  // the calculations by stage: the grid, then the target solved along Rx for each U2
  EXPECT_NE(optimize.out.find(" calculations in "), std::string::npos) << optimize.out;
  // No --grid is given, so this also fixes the default for two variables: 5 points each, 5 x 5 =
  // 25 calculations.
  EXPECT_NE(optimize.out.find(" s: 25 on the grid of 5 x 5, "), std::string::npos) << optimize.out;
  EXPECT_NE(optimize.out.find(" finding the root of throw=Lscreen (TOMS 748)"), std::string::npos);

  const auto json = nlohmann::json::parse(optimize.file("best.json"));
  EXPECT_TRUE(json["feasible"].get<bool>());
  // reproducingCommand cut off the program's name, so it is put back before the comparison with
  // the JSON, which holds the full line.
  EXPECT_EQ(json["best"]["command"].get<std::string>(), "crtbeam " + command);
  const auto& grid = json["grid"];
  EXPECT_EQ(grid["shape"], nlohmann::json::array({5, 5}));
  // Fatal because point 24 is read below, and indexing a const JSON array beyond its end is
  // undefined in nlohmann::json.
  ASSERT_EQ(grid["points"].size(), 25u);
  EXPECT_EQ(grid["columns"][0], "Rx");
  EXPECT_EQ(grid["columns"][1], "U2");
  EXPECT_EQ(grid["points"][24][1].get<float>(), 60000.0f);  // the last variable fastest
  // Element 0 is read below, so an empty list has to stop the test here.
  ASSERT_FALSE(json["refinements"].empty());
  std::size_t history = 0;
  // Each calculation of a refinement is one entry of its history. Summed over the refinements and
  // added to the 25 of the grid, they must give the total reported.
  for (const auto& run : json["refinements"]) history += run["history"].size();
  EXPECT_EQ(json["refinements"][0]["method"], "TOMS 748");
  EXPECT_EQ(json["calculations"].get<std::size_t>(), 25u + history);
  // The same total is counted a second way, by stage, so a calculation that belongs to no stage,
  // or to two, makes the sums differ.
  std::size_t staged = 0;
  for (const auto& stage : json["stages"]) staged += stage["calculations"].get<std::size_t>();
  EXPECT_EQ(staged, json["calculations"].get<std::size_t>());
  EXPECT_EQ(json["stages"][0]["stage"], "grid");
  const auto& throwTarget = json["best"]["constraints"][0];
  EXPECT_EQ(throwTarget["constraint"], "throw=Lscreen");
  EXPECT_TRUE(throwTarget["met"].get<bool>());
  // The allowed distance, 0.21e-3 m, is 0.1 % of the 0.21 m aimed at.
  EXPECT_NEAR(throwTarget["figure"].get<double>(), 0.21, 0.21e-3);
}

// The order in which parallel calculations finish varies from run to run, and it must not
// influence which design is chosen or how the report counts the work.
TEST(OptimizeCommand, TheSameCommandGivesTheSameDesignWithAnyNumberOfJobs) {
  const std::string problem =
      "optimize --vary lens=0.015:0.14 --vary Ua=800:2000 --require 'minRadius<=8e-6' --minimize "
      "NI";
  ProgramRun one, four;
  runProgram(one, problem + " --jobs 1");
  runProgram(four, problem + " --jobs 4");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(four.status, 0) << four.err;
  // everything but the time taken
  auto untimed = [](std::string out) {
    // Only the duration is cut out: "88 calculations in 0.12 s: 25 on" becomes "88 s: 25 on". The
    // number of calculations stays in the text and is compared too.
    const auto at = out.find(" calculations in ");
    if (at != std::string::npos) out.erase(at, out.find(" s: ", at) - at);
    return out;
  };
  EXPECT_EQ(untimed(one.out), untimed(four.out));
}

// One constraint is out of reach and the other is easily met, so the message must tell them apart.
// The limit typed as 1e-7 comes back as 1e-07, the form in which the program prints it.
TEST(OptimizeCommand, NoFeasibleDesignNamesTheConstraintAndShowsTheNearestWithStatusFive) {
  ProgramRun run;
  runProgram(run,
             "optimize --vary lens=0.015:0.14 --minimize NI --require 'minRadius<=1e-7' "
             "--require 'NI>=10' --json out.json");
  EXPECT_EQ(run.status, 5);
  EXPECT_NE(run.err.find("no feasible design"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("minRadius<=1e-07"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("NI>=10"), std::string::npos) << run.err;  // that one was met
  EXPECT_NE(run.out.find("the nearest"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("minRadius<=1e-07       NOT met"), std::string::npos) << run.out;
  // The JSON is written although the status is 5. Constraints keep the order of the command line,
  // so index 0 is the one on minRadius.
  const auto json = nlohmann::json::parse(run.file("out.json"));
  EXPECT_FALSE(json["feasible"].get<bool>());
  EXPECT_FALSE(json["best"]["constraints"][0]["met"].get<bool>());
}

// S is set to 0 while only the lens varies, so not one point of the grid gives a figure. That
// differs from an infeasible search: there is no nearest design to show, and "best" is null.
TEST(OptimizeCommand, NoDesignThatCanBeComputedIsSaidWithStatusFiveAndNoResultsFile) {
  ProgramRun run;
  runProgram(run,
             "optimize --set S=0 --vary lens=0.015:0.14 --minimize minRadius --results x.res "
             "--json x.json");
  EXPECT_EQ(run.status, 5);
  EXPECT_NE(run.err.find("no design within the bounds could be computed"), std::string::npos)
      << run.err;
  // the input that makes no column is named after the report
  EXPECT_NE(run.err.find("divide by 0; S = 0 m: the gap between the cylinders makes a column only "
                         "above 0 m"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(run.exists("x.res"));
  const auto json = nlohmann::json::parse(run.file("x.json"));
  EXPECT_TRUE(json["best"].is_null());
  // Equal numbers mean that nothing was calculated after the grid, as there was no point to refine
  // from.
  EXPECT_EQ(json["grid"]["points"].size(), json["calculations"].get<std::size_t>());

  // the files of an earlier search stay as they were, and stderr says so of each
  ProgramRun earlier;
  // The folder is made before the run so that the earlier files can be put into it first.
  makeFolder(earlier);
  for (const char* name : {"x.res", "x.toml"}) {
    std::ofstream(earlier.folder / name) << "earlier\n";
  }
  runProgram(earlier,
             "optimize --set S=0 --vary lens=0.015:0.14 --minimize minRadius --results x.res "
             "--save-design x.toml");
  EXPECT_EQ(earlier.status, 5);
  EXPECT_EQ(earlier.file("x.res"), "earlier\n");
  EXPECT_EQ(earlier.file("x.toml"), "earlier\n");
  EXPECT_NE(earlier.err.find("no results file was written to x.res: no design was computed; what "
                             "was there is left as it was"),
            std::string::npos)
      << earlier.err;
  EXPECT_NE(earlier.err.find("no design was written to x.toml"), std::string::npos) << earlier.err;
}

// The name holds what a shell or an option parser could misread: a leading dash, a space and a
// single quote.
TEST(OptimizeCommand, AResultsFileNamedLikeAnOptionIsReproducedAsAPath) {
  ProgramRun run;
  runProgram(run, "optimize --vary lens=0.015:0.14 --minimize NI --results \"-a b'.res\"");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string command = reproducingCommand(run.out);
  // The "./" in front keeps the name from being read as an option. Inside single quotes a quote is
  // written as '\'' : close, an escaped quote, open again. The shell turns the whole back into
  // ./-a b'.res.
  EXPECT_NE(command.find("--results './-a b'\\''.res'"), std::string::npos) << command;
  // The command runs in a folder of its own, so the file compared below is one that it wrote
  // itself.
  ProgramRun again;
  makeFolder(again);
  runProgram(again, command);
  ASSERT_EQ(again.status, 0) << again.err;
  ASSERT_TRUE(run.exists("-a b'.res"));
  EXPECT_EQ(again.file("-a b'.res"), run.file("-a b'.res"));

  // - is standard output in run too: the command keeps it
  ProgramRun piped;
  runProgram(piped, "optimize --vary lens=0.015:0.14 --minimize NI --results -");
  ASSERT_EQ(piped.status, 0) << piped.err;
  // Here the results take standard output and the report moves to stderr, so the command is looked
  // for there.
  const std::string pipedCommand = reproducingCommand(piped.err);
  EXPECT_NE(pipedCommand.find("--results -"), std::string::npos) << pipedCommand;
  ProgramRun rerun;
  runProgram(rerun, pipedCommand);
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  // `run` must put exactly the same bytes on standard output, and must not create a file called
  // "-".
  EXPECT_EQ(rerun.out, piped.out);
  EXPECT_FALSE(rerun.exists("-"));
}

TEST(OptimizeCommand, DesignsThatEndInAnErrorAreInfeasibleAndCounted) {
  // S = 0 (no gap between the cylinders) divides by zero: run-time error M6103
  ProgramRun run;
  runProgram(
      run, "optimize --vary S=0:0.01 --vary lens=0.015:0.14 --minimize minRadius --json out.json");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" of them ended in an error, did not converge or found no waist"),
            std::string::npos)
      << run.out;
  const auto json = nlohmann::json::parse(run.file("out.json"));
  const auto& columns = json["grid"]["columns"];
  // Grid points are arrays without names, so a value is found through the position of its name in
  // "columns".
  auto column = [&](const char* name) {
    return std::find(columns.begin(), columns.end(), name) - columns.begin();
  };
  std::size_t errors = 0;
  for (const auto& point : json["grid"]["points"]) {
    if (point[column("outcome")] == "M6103") {
      ++errors;
      EXPECT_EQ(point[column("status")], 131);
      EXPECT_FALSE(point[column("feasible")].get<bool>());
      EXPECT_TRUE(point[column("minRadius")].is_null());
      EXPECT_EQ(point[column("S")].get<float>(), 0.0f);
    }
  }
  // S is varied first, so shape[1] is the number of lens positions. Each of them is combined once
  // with S = 0, and no other point may end in this error.
  EXPECT_EQ(errors, static_cast<std::size_t>(json["grid"]["shape"][1]));  // the row of S = 0
  EXPECT_GT(json["best"]["inputs"]["S"].get<float>(), 0.0f);
}

// There is a target but nothing to minimize, which is a complete problem with one variable. The
// lens is not varied and appears in the command at 0.1.
TEST(OptimizeCommand, TheWorkedDesignPutsTheWaistOnTheScreen) {
  // The start values with the screen 0.21 m behind the lens: the beam radius at the lens that
  // makes the computed throw equal Lscreen.
  ProgramRun run;
  runProgram(run, "optimize --vary Rx=0.005:0.06 --target throw=Lscreen --jobs 2");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string command = reproducingCommand(run.out);
  // Only the beginning is compared, so further digits of Rx may follow 0.05.
  EXPECT_EQ(command.rfind("run --lens 0.1 --set Rx=0.05", 0), 0u) << command;
  ProgramRun check;
  runProgram(check, command + " --json check.json");
  ASSERT_EQ(check.status, 0);
  const auto json = nlohmann::json::parse(check.file("check.json"));
  // The distance is worked out again from the JSON of `run`, screen position minus lens position,
  // so the check does not rely on what the search says of itself.
  const double throwDistance =
      json["results"]["screenZ"].get<double>() - json["lens"]["Z"].get<double>();
  EXPECT_NEAR(throwDistance, 0.21, 0.21e-3);
}

// A relative tolerance is a share of the target, and any share of 0 is 0, so a target of 0 could
// be met only by an exact hit. The program asks for --tolerance-abs instead of searching.
TEST(OptimizeCommand, ATargetOfZeroNeedsAnAbsoluteToleranceAndTheReportSaysWhichDecided) {
  {
    ProgramRun run;
    runProgram(run, "optimize --vary lens=0.015:0.14 --target minRadius=0 --json out.json");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("--tolerance-abs"), std::string::npos) << run.err;
    EXPECT_FALSE(run.exists("out.json"));
  }
  struct Case {
    const char* arguments;
    const char* said;     // in the report's line of the target
    const char* decided;  // the JSON's "tolerance"
  };
  // The larger allowance decides. For the last case the relative one is 0.01 x 9e-6 = 9e-8 m,
  // above the absolute 1e-9 m. In the first two the relative one is 0, so 1e-5 m decides, printed
  // as 10 µm or, with --si, in metres.
  const Case cases[] = {
      {"--target minRadius=0 --tolerance-abs 1e-5", "(absolute tolerance 10 \u00b5m)", "absolute"},
      {"--target minRadius=0 --tolerance-abs 1e-5 --si", "(absolute tolerance 1e-05 m)", "absolute"},
      // a relative tolerance that allows more than the absolute one decides
      {"--target minRadius=9e-6 --tolerance-abs 1e-9 --tolerance 0.01", "(relative tolerance 1 %)",
       "relative"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, std::string("optimize --vary lens=0.015:0.14 --json out.json ") + c.arguments);
    ASSERT_EQ(run.status, 0) << c.arguments << "\n" << run.err;
    EXPECT_NE(run.out.find(" met "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    const auto json = nlohmann::json::parse(run.file("out.json"));
    const auto& target = json["best"]["constraints"][0];
    EXPECT_TRUE(target["met"].get<bool>());
    EXPECT_EQ(target["tolerance"], c.decided);
    // Recomputes "met" from the numbers in the JSON, so the flag, the figure and the allowance
    // have to agree.
    EXPECT_LE(std::fabs(target["figure"].get<double>() - target["reference"].get<double>()),
              target["allowed"].get<double>());
  }
}

TEST(OptimizeCommand, EndedBySignalsItEndsAsTheOtherHeadlessCommands) {
  for (const testing::SignalEnd& c : testing::kSignalEnds) {
    ProgramRun run;
    testing::makeFolder(run);
    // A full pipe that nobody reads holds the program at its report.
    int ends[2];
    // The read end stays open until the program has ended. If it were closed sooner, the write
    // would fail at once instead of blocking, and there would be no moment at which to send the
    // signal.
    ASSERT_TRUE(testing::makeFullPipe(ends));
    const testing::Started started = testing::startProgram(
        run.folder,
        {"optimize", "--vary", "lens=0.015:0.14", "--minimize", "NI", "--json", "o.json"}, ends[1]);
    ::close(ends[1]);
    // Linux names in this file the kernel function a process sleeps in. "pipe_write" therefore
    // shows that the program has reached its report and is stuck there, which a fixed delay could
    // not guarantee.
    const std::string wchan = "/proc/" + std::to_string(started.pid) + "/wchan";
    // The wait is bounded: after 20 s the signal is sent anyway, and the checks below decide the
    // result.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (testing::readFile(wchan).find("pipe_write") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(started.pid, c.signal);
    EXPECT_EQ(started.wait(), c.status) << c.line;
    ::close(ends[0]);
    EXPECT_EQ(started.err(), c.line);
    // The JSON was asked for, but an interrupted run may not leave it behind.
    EXPECT_FALSE(run.exists("o.json"));
  }
}

TEST(OptimizeCommand, AReaderThatHasGoneIsNoFailureAndAFullDiskIsToldWithItsReason) {
  // the reader has gone before the report comes: no message, the status of the search
  ProgramRun closed;
  makeFolder(closed);
  // `true` exits without reading, which closes the pipe while the search is still at work. A
  // pipeline reports the status of its last command, so the program's own status is saved in
  // status.txt and printed after the pipeline has ended.
  const testing::CommandResult gone = testing::runCommand(
      "cd " + testing::shellQuoted(closed.folder.string()) + " && { " +
      testing::programCommand("optimize --vary lens=0.015:0.14 --minimize NI --json o.json") +
      "; echo \"status $?\" >status.txt; } | true; cat status.txt");
  EXPECT_EQ(gone.output, "status 0\n");
  EXPECT_TRUE(nlohmann::json::parse(closed.file("o.json"))["feasible"].get<bool>());
  ProgramRun full;
  runProgram(full, "optimize --vary lens=0.015:0.14 --minimize NI >/dev/full");
  EXPECT_EQ(full.status, 4);
  EXPECT_NE(full.err.find("cannot write the report on standard output: No space left on device"),
            std::string::npos)
      << full.err;
}

TEST(OptimizeCommand, AResultsPathThatIsNoTextIsWrittenInTheCommandAsShellEscapes) {
  ProgramRun run;
  // printf makes the bytes: \377 is 0xff, which never occurs in valid UTF-8, and \047 is a single
  // quote.
  runProgram(run, "optimize --vary lens=0.015:0.14 --minimize NI --results \"$(printf "
                  "'r\\377\\047x.res')\" --json o.json");
  ASSERT_EQ(run.status, 0) << run.err;
  // The parser rejects invalid UTF-8, so parsing succeeds only if the raw byte was not copied into
  // the JSON.
  const auto json = nlohmann::json::parse(run.file("o.json"));  // valid UTF-8
  const std::string command = json["best"]["command"].get<std::string>();
  EXPECT_NE(command.find("--results $'r\\xff\\'x.res'"), std::string::npos) << command;
  EXPECT_EQ("crtbeam " + reproducingCommand(run.out), command);
  // the line, given to bash, writes the same file
  ProgramRun again;
  makeFolder(again);
  // bash is named explicitly because the $'...' quoting is not understood by every sh. substr(8)
  // drops "crtbeam " so that programCommand can supply the program to run.
  const testing::CommandResult done =
      testing::runCommand("cd " + testing::shellQuoted(again.folder.string()) + " && bash -c " +
                          testing::shellQuoted(testing::programCommand(command.substr(8))));
  ASSERT_EQ(done.status, 0) << done.output;
  // In the literal the escape \xff ends at the quote, which is no hexadecimal digit.
  ASSERT_TRUE(again.exists("r\xff'x.res"));
  EXPECT_EQ(again.file("r\xff'x.res"), run.file("r\xff'x.res"));
}

// The lens position is fixed at a value the program rejects, so varying Ua cannot help and each
// design fails for the same reason. The message must give both the kind of failure and its detail.
TEST(OptimizeCommand, WhenNoDesignCanBeComputedTheMostCommonReasonIsSaidWithWhy) {
  ProgramRun run;
  runProgram(run, "optimize --lens 0.5 --vary Ua=800:2000 --minimize NI");
  EXPECT_EQ(run.status, 5);
  EXPECT_NE(run.err.find("the most common: lens positions rejected ("), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("the lens position 0.5 m matches no stored row"), std::string::npos)
      << run.err;
}

TEST(OptimizeCommand, TwoGridPointsALongLeaveTheRefinementItsSteps) {
  // A grid of 2 points a parameter once gave NLopt a first step as wide as the bounds, which
  // it refused (NLOPT_INVALID_ARGS), and the report said "0 in 1 refinement runs".
  ProgramRun run;
  runProgram(run,
             "optimize --vary lens=0.015:0.14 --vary U2=20000:60000 --grid 2 --minimize NI "
             "--json o.json");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(run.file("o.json"));
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(json["refinements"].empty());
  for (const auto& refinement : json["refinements"]) {
    // The text after << is evaluated only when the check fails, that is, when "failure" exists, so
    // the lookup never meets an absent key.
    EXPECT_FALSE(refinement.contains("failure")) << refinement["failure"];
    // A refinement that was refused at its start would have calculated nothing, so an entry in its
    // history shows that it really ran.
    EXPECT_FALSE(refinement["history"].empty());
  }
}

}  // namespace
}  // namespace crtbeam::commands

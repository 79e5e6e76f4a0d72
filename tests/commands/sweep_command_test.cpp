// `crtbeam sweep` as a user runs it: the records against single runs of `crtbeam run`, the
// same output for every number of threads, and the usage errors that write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "program_run.hpp"
#include "usage_error.hpp"
#include "reports/sweep_records.hpp"

namespace crtbeam::commands {
namespace {

using crtbeam::testing::ProgramRun;
using crtbeam::testing::runProgram;
using reports::JsonValue;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

float readFloat(const std::string& text) {
  float value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(result.ec == std::errc{} && result.ptr == text.data() + text.size()) << text;
  return value;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> result;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) result.push_back(field);
  if (!line.empty() && line.back() == ',') result.push_back("");
  return result;
}

std::vector<std::string> folderFiles(const ProgramRun& run) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(run.folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(SweepCommand, EveryPointEqualsTheRunOfTheSameInputs) {
  struct Case {
    const char* sweep;                // the grid
    const char* settings;             // for both commands
    std::vector<std::string> varied;  // the names of the grid's quantities
  };
  const Case cases[] = {
      // the lens at row 1, inside and behind the immersion lens, beyond the first pass
      {"--vary lens=0:0.16:9", "--set U2=30000", {"lens"}},
      {"--vary RkRa=1.9:2.3 --lens 0.06", "--set Ua=1200", {"RkRa"}},
      // run-time errors in the gun, the first pass and the second pass, beside completed points
      {"--vary S=0:0.008:3 --vary Rx=log:1e-30:0.011:3 --lens 0.1", "", {"S", "Rx"}},
      {"--vary Ua=-1100:1100:2 --lens 0.1", "--set R0=0.0011", {"Ua"}},
  };
  for (const Case& c : cases) {
    ProgramRun sweep;
    runProgram(sweep, std::string("sweep ") + c.sweep + " " + c.settings + " --json s.json");
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    const JsonValue records = JsonValue::parse(sweep.file("s.json"));
    ASSERT_TRUE(records.is_array());
    ASSERT_GE(records.size(), 2u);
    int completed = 0, failed = 0;
    for (const JsonValue& record : records) {
      std::string arguments = std::string("run --listing ") + c.settings + " --json r.json";
      if (std::find(c.varied.begin(), c.varied.end(), "lens") == c.varied.end()) {
        const std::string sweepText = c.sweep;
        arguments += " --lens " + sweepText.substr(sweepText.find("--lens ") + 7);
      }
      for (const std::string& name : c.varied) {
        // the value as the record has it: the shortest text of the float
        arguments += (name == "lens" ? " --lens " : " --set " + name + "=") + record[name].dump();
      }
      ProgramRun run;
      runProgram(run, arguments);
      EXPECT_EQ(run.status, record["status"].get<int>()) << arguments << "\n" << run.err;
      if (run.status == 3) {
        EXPECT_EQ(record["outcome"], "lensRejected") << arguments;
        ++failed;
        continue;
      }
      if (run.status != 0) {
        // a run-time error: its report is what the run wrote last on standard output
        EXPECT_EQ(record["outcome"], "mathError") << arguments;
        const std::string report = record["report"].get<std::string>();
        ASSERT_GE(run.out.size(), report.size()) << arguments;
        EXPECT_EQ(run.out.substr(run.out.size() - report.size()), report) << arguments;
        ++failed;
        continue;
      }
      ++completed;
      const JsonValue single = JsonValue::parse(run.file("r.json"));
      const JsonValue& results = single["results"];
      // the same floats to the bit
      EXPECT_EQ(bits(record["lensZ"].get<float>()), bits(single["lens"]["Z"].get<float>())) << arguments;
      for (const char* figure : {"screenZ", "minRadius", "beta", "lensPower", "NI", "Rk", "Ra"}) {
        EXPECT_EQ(bits(record[figure].get<float>()), bits(results[figure].get<float>()))
            << arguments << " " << figure;
      }
    }
    EXPECT_GT(completed, 0) << c.sweep;
    if (c.varied.size() == 2 || std::string(c.sweep).find("0.16") != std::string::npos ||
        std::string(c.sweep).find("Ua") != std::string::npos) {
      EXPECT_GT(failed, 0) << c.sweep;
    }
  }
}

TEST(SweepCommand, TheOutputIsTheSameForEveryNumberOfThreads) {
  std::string first_csv, first_json;
  for (const char* jobs : {"1", "2", "7"}) {
    ProgramRun run;
    runProgram(run, std::string("sweep --vary lens=0:0.16:41 --vary U2=log:20000:60000:7 "
                                "--set Ua=1200 --csv m.csv --json m.json --jobs ") + jobs);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string csv = run.file("m.csv");
    const std::string json = run.file("m.json");
    EXPECT_EQ(lines(csv).size(), 1u + 41 * 7);
    if (first_csv.empty()) {
      first_csv = csv;
      first_json = json;
      continue;
    }
    EXPECT_EQ(csv, first_csv) << "--jobs " << jobs;
    EXPECT_EQ(json, first_json) << "--jobs " << jobs;
  }
}

TEST(SweepCommand, CsvAndJsonHoldTheSameRecordsInGridOrder) {
  ProgramRun run;
  runProgram(run, "sweep --vary lens=0.05:0.2:4 --vary U2=20000:40000:3 --csv m.csv --json m.json");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> rows = lines(run.file("m.csv"));
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[0],
            "lens [m],U2 [V],status,outcome,step,report,lensZ [m],screenZ [m],throw [m],"
            "minRadius [m],beta [rad],lensPower [1/m],NI [A],Rk [m],Ra [m],firstPassConverged,"
            "secondPassConverged,warnings");
  const std::vector<std::string> header = fields(rows[0]);
  const JsonValue records = JsonValue::parse(run.file("m.json"));
  ASSERT_EQ(records.size(), 12u);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const std::vector<std::string> row = fields(rows[k + 1]);
    ASSERT_EQ(row.size(), header.size()) << rows[k + 1];
    const JsonValue& record = records[k];
    // the last axis varies fastest
    const float U2[] = {20000.0f, 30000.0f, 40000.0f};
    EXPECT_EQ(record["U2"].get<float>(), U2[k % 3]) << k;
    for (std::size_t column = 0; column < header.size(); ++column) {
      const std::string name = header[column].substr(0, header[column].find(" ["));
      const JsonValue& value = record[name];
      if (name == "warnings" || name == "report") continue;  // their own forms
      if (value.is_number_float()) {
        EXPECT_EQ(bits(readFloat(row[column])), bits(value.get<float>())) << "record " << k << ", " << name;
      } else if (value.is_null()) {
        EXPECT_EQ(row[column], "") << "record " << k << ", " << name;
      } else {
        EXPECT_EQ(row[column], value.is_string() ? value.get<std::string>() : value.dump())
            << "record " << k << ", " << name;
      }
    }
  }
  // 0.15 ends the first pass and 0.2 lies beyond it: those points are rejected, and counted
  // apart from failures
  EXPECT_EQ(records[9]["outcome"], "lensRejected");
  EXPECT_TRUE(records[9]["minRadius"].is_null());
  EXPECT_NE(run.err.find("6 of 12 points have no stored row at their lens position"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("failed"), std::string::npos) << run.err;
}

TEST(SweepCommand, PointsWithoutAWaistAreCountedOnStandardError) {
  // Two positions of the map of U2 and lens at Ua = 1200 V where the beam crosses the axis in
  // the second pass: completed, with a negative minimum radius and the noWaist warning.
  ProgramRun run;
  runProgram(run, "sweep --vary lens=0.07146464:0.07212121:2 --set U2=41010.1 --set Ua=1200 --json w.json");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "crtbeam: 2 of 2 points found no waist behind the lens (warning noWaist): their "
            "figures describe no focus\n");
  for (const JsonValue& record : JsonValue::parse(run.file("w.json"))) {
    EXPECT_EQ(record["outcome"], "done");
    EXPECT_LT(record["minRadius"].get<float>(), 0.0f);
  }
}

TEST(SweepCommand, FailedPointsAreCountedAndTheInputsOfTheFirstThatMakeNoColumnNamed) {
  // S from -0.004 to 0.004: a negative gap is computed (with its warning), no gap divides by 0
  ProgramRun run;
  runProgram(run, "sweep --vary S=-0.004:0.004:3 --csv s.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "crtbeam: 1 of 3 points failed (1 run-time error M6103); the first of them, point 1 "
            "of the grid; S = 0 m: the gap between the cylinders makes a column only above 0 m\n");
  // a failure that no input explains is counted alone
  ProgramRun rejected;
  runProgram(rejected, "sweep --vary j=7000:7e5:2 --csv s.csv");
  ASSERT_EQ(rejected.status, 0) << rejected.err;
  EXPECT_EQ(rejected.err.find("the first of them"), std::string::npos) << rejected.err;
  EXPECT_NE(rejected.err.find("1 of 2 points failed"), std::string::npos) << rejected.err;
}

TEST(SweepCommand, WithoutAnOutputTheTableGoesToStandardOutputAndNothingElseIsSaid) {
  ProgramRun run;
  runProgram(run, "sweep --vary lens=0.06:0.1:3");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out).size(), 4u);
  EXPECT_EQ(run.out.rfind("lens [m],status,", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(SweepCommand, QuietSaysNothingAndVerboseSaysWhatWasDone) {
  // a fine lens sweep has points without a stored row at their lens position, which a sweep
  // counts on stderr
  ProgramRun counted, quiet, verbose;
  runProgram(counted, "sweep --vary lens=0.01:0.15:40 --csv a.csv");
  runProgram(quiet, "sweep --vary lens=0.01:0.15:40 --csv a.csv -q");
  runProgram(verbose, "sweep --vary lens=0.01:0.15:40 --vary U2=30000:40000:2 --csv a.csv "
                      "--json - -v");
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_NE(counted.err.find(" of 40 points have no stored row"), std::string::npos) << counted.err;
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.file("a.csv"), counted.file("a.csv"));
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("crtbeam: 80 points (40 lens x 2 U2) in "), std::string::npos)
      << verbose.err;
  EXPECT_NE(verbose.err.find("crtbeam: CSV written to a.csv\n"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("crtbeam: JSON written to standard output\n"), std::string::npos)
      << verbose.err;
}

TEST(SweepCommand, UsageErrorsEndAtOnceAndWriteNoFile) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"--vary U2=1:2 --csv a.csv", "'U2=1:2:COUNT'"},
      {"--model physical --vary lens=0.1:0.2 --csv a.csv", "'lens=0.1:0.2:COUNT'"},
      {"--vary lens=0.1:0.2:0 --csv a.csv", "must be at least 1"},
      {"--vary Foo=1:2:3 --lens 0.1 --csv a.csv", "unknown quantity 'Foo'"},
      {"--vary U2=1:2:3 --lens 0.1 --set Foo=1 --csv a.csv", "unknown input parameter"},
      {"--vary lens=0.02:0.1:10000 --vary U2=1:2:1001 --csv a.csv", "larger than a sweep takes"},
      {"--vary lens=0.02:0.1:3 --csv a.csv --json a.csv", "--csv a.csv and --json a.csv name one file"},
      {"--vary lens=0.02:0.1:3 --csv a.png --plot ./a.png", "--csv a.png and --plot ./a.png name one file"},
      {"--vary lens=0.02:0.1:3 --csv - --json -", "--csv and --json both name standard output"},
      {"--vary lens=0.02:0.1:3 --plot a.txt", "PNG, SVG or PDF"},
      {"--vary lens=0.02:0.1:3 --csv stderr.txt", "standard error"},  // where the notices go
      {"--vary lens=0.02:0.1:3 --csv a.csv --columns-best 3", "--columns-best chooses the points --columns draws: it needs --columns FOLDER"},
      {"--vary lens=0.02:0.1:3 --csv a.csv --columns c --by size", "--by takes minRadius"},
      {"--vary lens=0.02:0.1:1001 --csv a.csv --columns c", "choose the best with --columns-best"},
      {"--vary lens=0.02:0.1:3 --csv a.csv --columns c --columns-best 0", "--columns-best"},
      // the cap on pictures holds for the best ones too
      {"--vary lens=0.02:0.1:3 --csv a.csv --columns c --columns-best 10000000", "at most 1000"},
      {"--vary lens=0.02:0.1:3 --plot p.png --shard 1/2", "--plot draws the whole sweep"},
      {"--vary lens=0.02:0.1:3 --csv a.csv --shard 3/2", "part 3 of 2 does not exist"},
      {"--vary lens=0.02:0.1:3 --csv - --shard 1/2", "a part's CSV needs a file of its own (--csv FILE)"},
      {"--vary lens=0.02:0.1:3 --csv a.csv --shard 1-2", "--shard takes K/N"},
      {"--vary lens=rows:0.3:0.4 --csv a.csv", "no stored row"},
      {"--vary lens=0.02:0.1:3 --csv a.csv --jobs 0", "--jobs"},
      {"--csv a.csv --lens 0.1", "sweep needs --vary NAME=FROM:TO[:COUNT]"},
      {"--vary lens=0.02:0.1:3 --csv a.json", "--csv writes CSV, but 'a.json' names JSON"},
      // a picture of --columns would replace another output
      {"--vary lens=0.02:0.1:3 --csv cc/column-0000.png --columns cc",
       "--csv 'cc/column-0000.png' lies in the folder of --columns 'cc'"},
      {"--vary lens=0.02:0.1:3 --plot ./cc/column-0002.png --columns cc/",
       "--plot './cc/column-0002.png' lies in the folder of --columns 'cc/'"},
      {"--vary lens=0.02:0.1:3 --csv \"\"", "--csv needs a file name"},
      {"--vary lens=0.02:0.1:3 --quiet --verbose", "--quiet and --verbose"},
      {"--vary lens=0.02:0.1:3 --lens 0.1 --csv a.csv", "--lens cannot fix it as well"},
      {"--vary lens=0.02:0.1:3 --set RkRa=2.1 --csv a.csv", "accepted keys are"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    testing::expectUsageError(run, std::string("sweep ") + c.arguments, c.message);
    EXPECT_TRUE(folderFiles(run).empty()) << c.arguments;
  }
}

TEST(SweepCommand, ThePlotIsWrittenInTheFormatOfItsExtension) {
  struct Case {
    const char* grid;
    const char* file;
    const char* start;  // the first bytes of the format
  };
  const Case cases[] = {
      {"--vary lens=0.02:0.14:30", "p.png", "\x89PNG"},
      {"--vary lens=0.02:0.08:8 --vary U2=20000:60000:6", "p.SVG", "<?xml"},
      {"--vary RkRa=2:3 --lens 0.1", "p.pdf", "%PDF"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, std::string("sweep ") + c.grid + " --plot " + c.file);
    ASSERT_EQ(run.status, 0) << c.grid << "\n" << run.err;
    const std::string picture = run.file(c.file);
    EXPECT_EQ(picture.rfind(c.start, 0), 0u) << c.file;
    EXPECT_GT(picture.size(), 1000u) << c.file;
    EXPECT_EQ(run.out, "") << c.file;  // a plot alone: no table on standard output
  }
}

TEST(SweepCommand, TheColumnsOfTheBestPointsAreDrawnByTheirPlaceInTheGrid) {
  struct Case {
    const char* grid;
    const char* figure;
    std::size_t column;  // of the figure in the CSV
    std::size_t digits;  // of the picture names
  };
  const Case cases[] = {
      {"--vary lens=0.02:0.16:8 --vary U2=20000:60000:3", "NI", 12, 4},
      // more points than a block of the sweep, the best in the second block, among many equal
      // figures: ties keep grid order
      {"--vary lens=0.145:0.02:70001", "NI", 11, 5},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, std::string("sweep ") + c.grid + " --csv m.csv --columns best --columns-best 2 --by " + c.figure);
    ASSERT_EQ(run.status, 0) << run.err;
    // the expectation from the records: the two smallest of the completed points with a waist
    const std::vector<std::string> rows = lines(run.file("m.csv"));
    std::vector<std::pair<float, std::size_t>> candidates;
    for (std::size_t k = 1; k < rows.size(); ++k) {
      const std::vector<std::string> row = fields(rows[k]);
      if (rows[k].find(",0,done,") == std::string::npos || rows[k].find("noWaist:2") != std::string::npos) continue;
      candidates.emplace_back(readFloat(row[c.column]), k - 1);
    }
    ASSERT_GE(candidates.size(), 2u);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < 2; ++k) {
      const std::string number = std::to_string(candidates[k].second);
      expected.push_back("column-" + std::string(c.digits - number.size(), '0') + number + ".png");
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> drawn;
    for (const auto& entry : std::filesystem::directory_iterator(run.folder / "best")) {
      drawn.push_back(entry.path().filename().string());
      EXPECT_EQ(crtbeam::testing::readFile(entry.path()).rfind("\x89PNG", 0), 0u);
    }
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, expected) << c.grid;
  }
}

TEST(SweepCommand, ColumnPicturesAloneWriteNoRecordsOnStandardOutput) {
  ProgramRun run;
  runProgram(run, "sweep --vary lens=0.02:0.1:5 --columns best --columns-best 2");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.folder / "best"),
                          std::filesystem::directory_iterator{}),
            2);
}

TEST(SweepCommand, AnOutputThatCannotBeWrittenEndsWithStatus4) {
  ProgramRun run;
  runProgram(run, "sweep --vary lens=0.06:0.1:3 --csv no/such/folder/a.csv");
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("no/such/folder/a.csv"), std::string::npos) << run.err;
}

TEST(SweepCommand, AReaderThatLeavesEndsOnlyItsOwnOutput) {
  // The records on a pipe whose reader takes a line and goes, or on a FIFO whose reader takes
  // a few bytes: the sweep goes on, writes its other outputs whole and ends as done.
  struct Case {
    const char* name;
    const char* command;  // the records' output is out; JSON and plot beside it
  };
  const Case cases[] = {
      {"a pipe", "{CRTBEAM} --csv - {REST} | head -1 > first.txt; echo ${PIPESTATUS[0]} > status"},
      {"a FIFO", "mkfifo out && { head -c 100 out > first.txt & } && "
                 "{CRTBEAM} --csv out {REST}; echo $? > status; wait"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    makeFolder(run);
    std::string command = c.command;
    const std::string sweep =
        crtbeam::testing::programCommand("sweep --vary lens=0.015:0.14:20000 -q");
    command.replace(command.find("{CRTBEAM}"), 9, sweep);
    command.replace(command.find("{REST}"), 6, "--json j.json --plot p.png");
    const auto result = crtbeam::testing::runCommand(
        "cd " + crtbeam::testing::shellQuoted(run.folder.string()) + " && bash -c " +
        crtbeam::testing::shellQuoted(command));
    EXPECT_EQ(run.file("status"), "0\n") << c.name << "\n" << result.output;
    EXPECT_EQ(run.file("first.txt").rfind("lens [m],status,", 0), 0u) << c.name;
    const JsonValue records = JsonValue::parse(run.file("j.json"));
    EXPECT_EQ(records.size(), 20000u) << c.name;
    EXPECT_EQ(run.file("p.png").rfind("\x89PNG", 0), 0u) << c.name;
  }
}

TEST(SweepCommand, AnInterruptedSweepLeavesTheFileThatWasThere) {
  // The records stream into a temporary file beside the target while the sweep runs; a signal
  // removes it and the earlier file stays.
  ProgramRun run;
  makeFolder(run);
  {
    std::FILE* file = std::fopen((run.folder / "out.csv").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("earlier\n", file);
    std::fclose(file);
  }
  const crtbeam::testing::Started started = crtbeam::testing::startProgram(
      run.folder, {"sweep", "--vary", "U2=20000:60000:1000000", "--lens", "0.1", "--jobs", "1",
                   "--csv", "out.csv", "-q"},
      -1);
  // wait until records have reached the temporary file
  bool streaming = false;
  for (int k = 0; k < 600 && !streaming; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& entry : std::filesystem::directory_iterator(run.folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".out.csv.", 0) == 0 && entry.file_size() > 0) streaming = true;
    }
  }
  EXPECT_TRUE(streaming);
  ::kill(started.pid, SIGTERM);
  EXPECT_EQ(started.wait(), 128 + SIGTERM);
  EXPECT_EQ(run.file("out.csv"), "earlier\n");
  std::vector<std::string> left = folderFiles(run);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"out.csv", "stderr.txt"})) << started.err();
}

TEST(SweepCommand, AFullDiskEndsThatOutputAndKeepsTheOthers) {
  // A limit on the size of files: the JSON outgrows it, the CSV does not.
  ProgramRun run;
  makeFolder(run);
  const crtbeam::testing::Started started = crtbeam::testing::startProgram(
      run.folder, {"sweep", "--vary", "lens=0.015:0.14:2000", "--csv", "out.csv", "--json",
                   "out.json", "-q"},
      -1, -1, 600 * 1024);
  EXPECT_EQ(started.wait(), 4);
  EXPECT_NE(started.err().find("cannot write out.json: File too large"), std::string::npos)
      << started.err();
  EXPECT_EQ(lines(run.file("out.csv")).size(), 2001u);
  EXPECT_FALSE(run.exists("out.json"));
  EXPECT_EQ(folderFiles(run).size(), 2u);  // out.csv, stderr.txt: no temporary left
}

TEST(SweepCommand, TooLittleAddressSpaceEndsWithAMessageAndNeverAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#else
  // Under limits from a few megabytes on: threads that cannot be had, windows of records that
  // cannot be allocated. The sweep completes or says so with status 4; nothing is left half
  // made.
  int refused = 0;
  for (const int megabytes : {12, 20, 28, 40, 64, 128}) {
    ProgramRun run;
    makeFolder(run);
    const auto result = crtbeam::testing::runCommand(
        "cd " + crtbeam::testing::shellQuoted(run.folder.string()) + " && (ulimit -v " +
        std::to_string(megabytes * 1024) + "; exec " +
        crtbeam::testing::programCommand(
            "sweep --vary lens=0.015:0.14:3000 --vary U2=20000:60000:30 --csv s.csv --json "
            "s.json -q --jobs 15") +
        ") 2>err.txt; echo $?");
    const std::string status = result.output.substr(0, result.output.find('\n'));
    ASSERT_TRUE(status == "0" || status == "4") << megabytes << " MB: " << result.output << run.file("err.txt");
    if (status == "4") {
      ++refused;
      EXPECT_NE(run.file("err.txt").find("crtbeam: out of memory"), std::string::npos)
          << megabytes << " MB: " << run.file("err.txt");
      EXPECT_FALSE(run.exists("s.csv") || run.exists("s.json")) << megabytes << " MB";
    }
    for (const std::string& name : folderFiles(run)) {
      EXPECT_NE(name.front(), '.') << megabytes << " MB: a temporary file is left: " << name;
    }
  }
  EXPECT_GT(refused, 0);
#endif
}

TEST(SweepCommand, LensRowsAreTheStoredRowsOfTheFirstPassEachAccepted) {
  ProgramRun rows, run;
  runProgram(rows, "sweep --vary lens=rows:0.02:0.1 --json r.json");
  ASSERT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(rows.err, "");  // no point without a stored row
  runProgram(run, "run --lens 0.06 --trajectory t.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  // the first pass's rows between the bounds, as the trajectory lists them
  std::vector<float> expected;
  for (const std::string& line : lines(run.file("t.csv"))) {
    const std::vector<std::string> row = fields(line);
    if (row.size() < 3 || row[0] != "1") continue;
    const float Z = readFloat(row[2]);
    if (Z >= 0.02f && Z <= 0.1f) expected.push_back(Z);
  }
  const JsonValue records = JsonValue::parse(rows.file("r.json"));
  ASSERT_EQ(records.size(), expected.size());
  ASSERT_GT(expected.size(), 50u);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(bits(records[k]["lens"].get<float>()), bits(expected[k])) << k;
    EXPECT_EQ(records[k]["outcome"], "done") << k;
  }
}

}  // namespace
}  // namespace crtbeam::commands

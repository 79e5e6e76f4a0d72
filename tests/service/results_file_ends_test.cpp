// What the results file holds when the program ends, by every kind of end: completed, a fatal
// mathematical error at each step that can have one, a rejected lens, a write error anywhere
// in the file, and a signal at any output of the calculation. The file must hold exactly the
// lines written before the end (the expected files are those of the program that wrote each
// line with a write of its own).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/classic/pipeline.hpp"
#include "files/results_file.hpp"
#include "platform/process_end.hpp"
#include "golden_files.hpp"
#include "program_run.hpp"
#include "temporary_folder.hpp"
#include "terminal/console.hpp"

namespace crtbeam::service {
namespace {

using JsonValue = nlohmann::json;

using crtbeam::testing::ProgramRun;
using crtbeam::testing::readFile;
using crtbeam::testing::runProgram;

const std::string kGolden = crtbeam::testing::goldenFolder();

// The first lines of a text whose lines end with CR LF.
std::string firstLines(const std::string& text, int lines) {
  std::size_t end = 0;
  for (int i = 0; i < lines && end != std::string::npos; ++i) {
    end = text.find("\r\n", end);
    if (end != std::string::npos) end += 2;
  }
  return end == std::string::npos ? text : text.substr(0, end);
}

TEST(ResultsFileEnds, EachEndOfARunLeavesTheLinesWrittenBeforeIt) {
  const std::string worked = readFile(kGolden + "default_run.res");
  struct Case {
    const char* arguments;
    int status;
    std::string expected;
  };
  auto ends = [](const char* name) { return readFile(kGolden + "ends/" + name + ".res"); };
  const Case cases[] = {
      {"run --results noname.res --lens 0.1", 0, worked},
      // the gun: nothing written
      {"run --results noname.res --lens 0.1 --set Ua=-1100", 1, ""},
      {"run --results noname.res --lens 0.1 --set j=700000", 1, ""},
      {"run --results noname.res --lens 0.1 --set Rx=0", 131, ""},
      // the first pass: the heading
      {"run --results noname.res --lens 0.1 --set S=0", 131, ends("first_pass_divide")},
      {"run --results noname.res --lens 0.1 --set S=10", 132, ends("first_pass_overflow")},
      {"run --results noname.res --lens 0.1 --set S=30", 1, ends("first_pass_cosh")},
      {"run --results noname.res --lens 0.1 --set R0=0", 129, ends("first_pass_invalid")},
      // a lens no row takes, and the second pass: the heading and the first listing
      {"run --results noname.res --lens 0.5", 3, firstLines(worked, 5 + 26)},
      {"run --results noname.res --lens 0.1 --set Rx=1e-30", 132, ends("second_pass_overflow")},
      // the final results: the second listing too, and the result lines before the radii
      {"run --results noname.res --lens 0.1 --set j=0", 1, ends("final_results_sqrt")},
      {"run --results noname.res --lens 0.03 --set j=0", 131, ends("radii_divide")},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.exists("noname.res") ? run.file("noname.res") : "<none>", c.expected)
        << c.arguments;
  }
}

TEST(ResultsFileEnds, AWriteErrorLeavesWhatFittedAndTheOtherOutputsAreWritten) {
  // A file size limit anywhere in the worked run's file: the file holds exactly the bytes up to
  // it; the calculation goes on, its listing and figures, its JSON summary and its trajectory
  // are written, stderr names the failure, and the run ends with status 4.
  const std::string worked = readFile(kGolden + "default_run.res");
  const std::string listing = readFile(kGolden + "default_run.stdout");
  const std::size_t heading = firstLines(worked, 5).size();
  const std::size_t firstListing = firstLines(worked, 5 + 26).size();
  const std::string error = "cannot write the results file noname.res: File too large";
  const std::vector<std::size_t> limits = {0,
                                           1,
                                           heading - 1,
                                           heading,
                                           heading + 1,
                                           (heading + firstListing) / 2,
                                           firstListing - 1,
                                           firstListing,
                                           firstListing + 1,
                                           worked.size() - 40,
                                           worked.size() - 1};
  const auto readAll = [](int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(fd);
    return text;
  };
  for (const std::size_t limit : limits) {
    ProgramRun run;
    testing::makeFolder(run);
    // the listing and the summary on pipes, which the limit does not cut (their few KB fit)
    int out[2], json[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(json), 0);
    const testing::Started started = testing::startProgram(
        run.folder, {"run", "--listing", "--results", "noname.res", "--lens", "0.1", "--json", "/dev/fd/3"}, out[1], json[1], limit);
    ::close(out[1]);
    ::close(json[1]);
    EXPECT_EQ(started.wait(), 4) << limit;
    const std::string shown = readAll(out[0]);
    const JsonValue summary = JsonValue::parse(readAll(json[0]));
    EXPECT_EQ(run.file("noname.res"), worked.substr(0, limit)) << limit;
    EXPECT_EQ(testing::listingPart(shown), listing) << limit;
    EXPECT_NE(shown.find("\nlensZ "), std::string::npos) << limit;
    EXPECT_EQ(summary["outcome"]["status"], 4) << limit;
    EXPECT_EQ(summary["outcome"]["calculation"], "done") << limit;
    EXPECT_EQ(summary["outcome"]["outputErrors"][0], error) << limit;
    // stderr.txt lies under the limit too; the start values' design warning follows
    const std::string said =
        "crtbeam: " + error +
        "\ncrtbeam: warning: in the first pass the beam slope reaches 0.24934669 rad at Z = 0 m: "
        "beyond 0.2 rad the paraxial model no longer holds\n";
    EXPECT_EQ(started.err(), said.substr(0, std::min(limit, said.size()))) << limit;
  }
  ProgramRun full;
  runProgram(full, "run -q --listing --lens 0.1 --results /dev/full --json j.json --trajectory t.csv");
  EXPECT_EQ(full.status, 4);
  EXPECT_EQ(full.err, "crtbeam: cannot write the results file /dev/full: No space left on device\n");
  EXPECT_EQ(testing::listingPart(full.out), listing);
  EXPECT_EQ(JsonValue::parse(full.file("j.json"))["outcome"]["status"], 4);
  EXPECT_EQ(full.file("t.csv").rfind("pass,row,Z (m)", 0), 0u);
}

// A console that counts its lines, and sends the program SIGTERM instead of taking line
// number `at` (counted from 0). Listing rows are the lines that begin with "Z=".
class SignallingConsole final : public terminal::Console {
 public:
  explicit SignallingConsole(int at) : at_(at) {}
  void writeLine(std::string_view text, bool leaveOpen = false) override {
    if (lines_ == at_) std::raise(SIGTERM);
    ++lines_;
    if (text.substr(0, 2) == "Z=") rowsBefore_.push_back(lines_);
    written_ = true;
    open_ = leaveOpen;
  }
  void clearScreen() override {}
  bool atLineStart() const override { return !open_; }
  bool anythingWritten() const override { return written_; }
  int lines() const { return lines_; }
  // The listing rows among the first `count` lines.
  int rowsAmongTheFirst(int count) const {
    int rows = 0;
    for (const int line : rowsBefore_) rows += line <= count;
    return rows;
  }

 private:
  int at_;
  int lines_ = 0;
  std::vector<int> rowsBefore_;
  bool written_ = false;
  bool open_ = false;
};

// The worked run with its progress marks, its listing and its results file, as the programs
// make it, on a console that may end it.
void workedRun(const std::string& path, SignallingConsole& console) {
  classic::CalculationState state;
  files::ResultsFile file;
  if (!file.open(path)) return;
  classic::startCalculation(state, file);
  classic::runFirstPass(state, console);
  classic::listFirstPass(state, console, file);
  classic::placeLens(state, 0.1f);
  classic::prepareSecondPass(state);
  classic::runSecondPass(state, console);
  classic::listSecondPass(state, file);
  classic::computeFinalResults(state, file);
}

TEST(ResultsFileEnds, ASignalAtAnyOutputLeavesTheLinesWrittenBeforeIt) {
  const testing::TemporaryFolder folder;
  const std::string path = (folder.path() / "run.res").string();
  const std::string worked = readFile(kGolden + "default_run.res");
  SignallingConsole counting(-1);
  workedRun(path, counting);
  ASSERT_EQ(readFile(path), worked);
  ASSERT_EQ(counting.rowsAmongTheFirst(counting.lines()), 26);
  // At every line of the console: the progress marks and end-of-pass signals of both passes,
  // every listed row and the empty line after them.
  for (int at = 0; at < counting.lines(); ++at) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDERR_FILENO);
      platform::installFatalSignalHandlers();
      platform::useHeadlessSignalEnds();
      SignallingConsole console(at);
      workedRun(path, console);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << at;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << at;
    // the heading, then the rows listed before the signal
    EXPECT_EQ(readFile(path), firstLines(worked, 5 + counting.rowsAmongTheFirst(at))) << at;
  }
}

}  // namespace
}  // namespace crtbeam::service

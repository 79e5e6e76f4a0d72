// The status flags against hardware traps. A forked child runs a calculation with traps for
// invalid operation, division by zero and overflow, as a program that ends at the first fault
// would; its SIGFPE handler reports the trap's si_code (or the failed elementary function, if
// one failed before it) and the step through a pipe. The parent runs the same calculation as
// the programs do, without traps, reading the status flags. Over thousands of random and
// hostile input sets the fault and its step must agree (which error comes first, and at which
// output the calculation stops), and so must the results file, the listing and the progress
// marks written up to it, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/classic/pipeline.hpp"
#include "files/results_file.hpp"
#include "platform/math_errors.hpp"
#include "platform/process_end.hpp"
#include "program_run.hpp"
#include "temporary_folder.hpp"
#include "terminal/console.hpp"

namespace crtbeam::classic {
namespace {

struct Point {
  formulas::InputParameters inputs;
  float lens;
};

std::string verdict(const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Done:
      return "done";
    case OutcomeKind::UnknownRkRa:
      return "unknownRkRa";
    case OutcomeKind::LensRejected:
      return "lensRejected";
    case OutcomeKind::MathError:
      break;
  }
  return std::string(outcome.code) + "@" + std::string(stepName(outcome.step));
}

// The calculation with all its outputs, as the headless run makes them: the results file, the
// listing and the progress marks (a stream console in place of the screen), into files named
// by prefix.
std::string calculate(CalculationState& state, float lens, const std::string& prefix) {
  files::ResultsFile file;
  if (!file.open(prefix + ".res")) return "no results file";
  const int listingFd = ::open((prefix + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int screenFd = ::open((prefix + ".screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  terminal::StreamConsole listing(listingFd);
  terminal::StreamConsole screen(screenFd);
  std::string result;
  Outcome outcome = classic::startCalculation(state, file);
  if (outcome.ok()) outcome = classic::runFirstPass(state, screen);
  if (!outcome.ok()) {
    result = verdict(outcome);
  } else {
    classic::listFirstPass(state, listing, file);
    if (!classic::placeLens(state, lens)) {
      result = "lensRejected";
    } else if (outcome = classic::runSecondPass(state, screen); !outcome.ok()) {
      result = verdict(outcome);
    } else {
      classic::listSecondPass(state, file);
      result = verdict(classic::computeFinalResults(state, file));
    }
  }
  ::close(listingFd);
  ::close(screenFd);
  return result;
}

// The child's view, for its signal handler (a test of its own, in a process of its own).
const CalculationState* gChildState = nullptr;
int gChildPipe = -1;

void writeText(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(gChildPipe, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void onTrap(int, siginfo_t* info, void*) {
  const platform::MathFailure& failure = gChildState->math.failure();
  if (failure.kind == platform::MathFailure::Kind::Function) {
    writeText(platform::functionCode(failure.function));  // it failed before the trap
  } else if (info->si_code == FPE_FLTDIV || info->si_code == FPE_INTDIV) {
    writeText("M6103");
  } else if (info->si_code == FPE_FLTOVF) {
    writeText("M6104");
  } else if (info->si_code == FPE_FLTINV) {
    writeText("M6101");
  } else {
    writeText("si_code ");
    const char digit[2] = {static_cast<char>('0' + info->si_code % 10), 0};
    writeText(digit);
  }
  writeText("@");
  writeText(stepName(gChildState->step));
  // as every end of the program does: the results file's lines held for the phase under way
  platform::writeHeldOutput();
  _exit(0);
}

std::string withTraps(const Point& point, const std::string& prefix) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    gChildPipe = fds[1];
    CalculationState state;
    state.inputs = point.inputs;
    gChildState = &state;
    struct sigaction action {};
    action.sa_sigaction = onTrap;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
    std::string result;
    {
      const platform::FloatingPointTraps traps;
      result = calculate(state, point.lens, prefix);
    }
    writeText(result);
    _exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[128];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status))
    text += " (child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  return text;
}

std::string withFlags(const Point& point, const std::string& prefix) {
  CalculationState state;
  state.inputs = point.inputs;
  return calculate(state, point.lens, prefix);
}

// A value for a parameter: mostly near its start value, often hostile.
float hostile(float start, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double p = unit(random);
  const double scale = 2 * unit(random) - 1;
  if (p < 0.50) return start;
  if (p < 0.70) return static_cast<float>(start * std::pow(10.0, 2 * scale));
  if (p < 0.76) return 0.0f;
  if (p < 0.81) return -start * static_cast<float>(std::pow(10.0, scale));
  if (p < 0.86) return static_cast<float>(std::pow(10.0, 24 + 14 * unit(random)));
  if (p < 0.91) return static_cast<float>(std::pow(10.0, -44 + 34 * unit(random)));
  if (p < 0.96) return static_cast<float>(start * std::pow(10.0, 6 * scale));
  return std::nextafter(start, 2 * start);
}

std::vector<Point> points(unsigned seed, int count) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Point> result;
  for (int i = 0; i < count; ++i) {
    Point point{};
    for (const auto& parameter : formulas::kInputParameterNames) {
      float& value = point.inputs.*(parameter.field);
      if (parameter.name == "RkRa") {
        const double p = unit(random);
        if (p < 0.85)
          value = formulas::LangmuirTable[random() % formulas::LangmuirTable.size()].RkRa;
        else if (p < 0.95)
          value = 2.8f;
        else
          value = static_cast<float>(1 + 5 * unit(random));
      } else {
        value = hostile(value, random);
      }
    }
    const double p = unit(random);
    point.lens = p < 0.55   ? static_cast<float>(0.16 * unit(random))
                 : p < 0.7  ? 0.0f
                 : p < 0.85 ? 0.1f
                            : static_cast<float>(-0.05 + 0.4 * unit(random));
    result.push_back(point);
  }
  return result;
}

// The start values with one or two parameters made hostile, the lens within the first pass:
// faults inside the passes and the final results rather than in the gun.
std::vector<Point> nearTheStartValues(unsigned seed, int count) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Point> result;
  for (int i = 0; i < count; ++i) {
    Point point{};
    // Half of the changes to the parameters the second pass and the final results meet.
    constexpr std::size_t kSecondPassParameters[] = {5, 6, 7, 8, 9, 11};  // Z0 Rc S U2 Rx Rm
    for (int changes = 1 + static_cast<int>(random() % 2); changes > 0; --changes) {
      const auto& parameter =
          formulas::kInputParameterNames[random() % 2 ? random() % 12
                                                     : kSecondPassParameters[random() % 6]];
      if (parameter.name == "RkRa") continue;
      float& value = point.inputs.*(parameter.field);
      const float start = value;
      while (value == start) value = hostile(start, random);
    }
    point.lens = static_cast<float>((random() % 2 ? 0.077 : 0.15) * unit(random));
    result.push_back(point);
  }
  return result;
}

// The cases named: each zero and huge value on its own, at a few lens positions.
std::vector<Point> namedCases() {
  std::vector<Point> result;
  const float specials[] = {0.0f, -1.0f, 1e-30f, 1e30f, 3e38f, 10.0f, 30.0f};
  for (const auto& parameter : formulas::kInputParameterNames) {
    if (parameter.name == "RkRa") continue;
    for (const float special : specials) {
      for (const float lens : {0.0f, 0.03f, 0.1f}) {
        Point point{};
        point.inputs.*(parameter.field) = special;
        point.lens = lens;
        result.push_back(point);
      }
    }
  }
  // The radius at the magnetic lens is what the second pass alone meets: from 1E-45 m to
  // 1E38 m, either sign, with the lens inside the field and behind it.
  for (int exponent = -45; exponent <= 38; exponent += 3) {
    for (const float sign : {1.0f, -1.0f}) {
      for (const float lens : {0.02f, 0.05f, 0.1f}) {
        Point point{};
        point.inputs.Rx = sign * static_cast<float>(std::pow(10.0, exponent));
        point.lens = lens;
        result.push_back(point);
      }
    }
  }
  return result;
}

// The error and its step, and every output written up to it, must agree.
void compare(const std::vector<Point>& cases, std::map<std::string, int>& seen) {
  const crtbeam::testing::TemporaryFolder folder;
  const std::string flagsPrefix = (folder.path() / "flags").string();
  const std::string trapsPrefix = (folder.path() / "traps").string();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string flags = withFlags(cases[i], flagsPrefix);
    const std::string traps = withTraps(cases[i], trapsPrefix);
    ++seen[flags];
    bool sameOutputs = true;
    for (const std::string output : {".res", ".out", ".screen"}) {
      const std::string withFlags = crtbeam::testing::readFile(flagsPrefix + output);
      std::string withTraps = crtbeam::testing::readFile(trapsPrefix + output);
      if (output == ".res" && flags.ends_with("@radii") && traps == flags &&
          withFlags.starts_with(withTraps)) {
        // The calculation computes the radii with the other final results, before the program
        // writes any result line; with traps the child ends there. The program itself writes
        // the result lines first and then ends at the radii, as a trap at that point would
        // have: the lines the flags add must be exactly the result lines.
        const std::string added = withFlags.substr(withTraps.size());
        EXPECT_NE(added.find("I*N="), std::string::npos) << "case " << i;
        EXPECT_NE(added.find("\r\nBETA="), std::string::npos) << "case " << i;
        EXPECT_EQ(added.find("Rk="), std::string::npos) << "case " << i;
        withTraps += added;
      }
      if (withFlags != withTraps) {
        sameOutputs = false;
        ADD_FAILURE() << "case " << i << ": the " << output << " files differ (" << flags << ")";
      }
    }
    ++seen[sameOutputs ? "sameOutputs" : "differentOutputs"];
    if (flags != traps) {
      std::string inputs;
      for (const auto& parameter : formulas::kInputParameterNames) {
        inputs += " " + std::string(parameter.name) + "=" +
                  std::to_string(cases[i].inputs.*(parameter.field));
      }
      ADD_FAILURE() << "case " << i << ": flags " << flags << ", traps " << traps << "; lens "
                    << cases[i].lens << inputs;
    }
  }
}

TEST(TrapDifferential, TheNamedZerosAndHugeValuesFailAsTrapsWouldHave) {
  std::map<std::string, int> seen;
  compare(namedCases(), seen);
  EXPECT_GT(seen["M6103@gun"] + seen["M6103@firstPass"], 10);
  EXPECT_GT(seen["M6103@radii"], 0);
  EXPECT_GT(seen["M6104@gun"], 5);
  EXPECT_GT(seen["M6201@gun"], 2);
  EXPECT_GT(seen["done"], 20);
  EXPECT_GT(seen["M6104@secondPass"], 3);
}

class RandomInputs : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomInputs, FailAtTheSameStepWithTheSameErrorAsTrapsWould) {
  std::map<std::string, int> seen;
  compare(points(GetParam(), 500), seen);
  std::string summary;
  int failures = 0;
  for (const auto& [what, count] : seen) {
    summary += " " + what + ":" + std::to_string(count);
    if (what.find('@') != std::string::npos) failures += count;
  }
  RecordProperty("outcomes", summary);
  // Hostile enough to fail often, in more than one way, but not always.
  EXPECT_GT(failures, 100) << summary;
  EXPECT_GT(seen["done"], 20) << summary;
  EXPECT_GE(seen.size(), 8u) << summary;
}

INSTANTIATE_TEST_SUITE_P(SixSeeds, RandomInputs, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

class NearTheStartValues : public ::testing::TestWithParam<unsigned> {};

TEST_P(NearTheStartValues, FailAtTheSameStepWithTheSameErrorAsTrapsWould) {
  std::map<std::string, int> seen;
  compare(nearTheStartValues(GetParam(), 500), seen);
  std::string summary;
  int inThePasses = 0;
  for (const auto& [what, count] : seen) {
    summary += " " + what + ":" + std::to_string(count);
    if (what.ends_with("Pass") || what.ends_with("Results") || what.ends_with("radii")) {
      inThePasses += count;
    }
  }
  RecordProperty("outcomes", summary);
  EXPECT_GT(inThePasses, 30) << summary;
}

INSTANTIATE_TEST_SUITE_P(ThreeSeeds, NearTheStartValues, ::testing::Values(11u, 12u, 13u));

}  // namespace
}  // namespace crtbeam::classic

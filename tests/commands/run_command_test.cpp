/*
 * Holds two readers of the run command's options against each other: a quick one that returns
 * nothing for a line it does not take, and the full parser. Whatever the quick one accepts, the
 * parser must accept too, with the same options. Two tables give lines that must be taken and
 * lines that must be left, and a random test looks for disagreement in between. Each line goes
 * through Arguments to become an argv, and expectSame compares the outcomes, so a new option needs
 * a place there and in the random lists.
 */
#include "commands/run_command.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace crtbeam::commands {
namespace {

// Owns the words of one command line. The pointers from argv() point into these strings, so the
// object must outlive them and its words must not change while they are in use.
struct Arguments {
  std::vector<std::string> words;
  std::vector<const char*> argv() const {
    // The command's name takes the place of the program name at index 0, and the options follow.
    // No null pointer ends the array; the readers are given its size.
    std::vector<const char*> pointers{"run"};
    for (const std::string& word : words) pointers.push_back(word.c_str());
    return pointers;
  }
  std::string text() const {
    std::string joined;
    // The brackets make empty words and blanks visible in a failure: --lens with an empty value
    // shows as [--lens][].
    for (const std::string& word : words) joined += "[" + word + "]";
    return joined;
  }
};

// Compares member by member without stopping, so one failure shows all the differences. A member
// not listed here could differ unnoticed.
void expectSame(const service::HeadlessOptions& a, const service::HeadlessOptions& b, const std::string& label) {
  EXPECT_EQ(a.model, b.model) << label;
  EXPECT_EQ(a.lens, b.lens) << label;
  EXPECT_EQ(a.settings, b.settings) << label;
  EXPECT_EQ(a.resultsPath, b.resultsPath) << label;
  EXPECT_EQ(a.jsonPath, b.jsonPath) << label;
  EXPECT_EQ(a.plotPath, b.plotPath) << label;
  EXPECT_EQ(a.trajectoryPath, b.trajectoryPath) << label;
  EXPECT_EQ(a.trajectoryJson, b.trajectoryJson) << label;
  EXPECT_EQ(a.columnPath, b.columnPath) << label;
  EXPECT_EQ(a.pictureSize, b.pictureSize) << label;
  EXPECT_EQ(a.verbose, b.verbose) << label;
  EXPECT_EQ(a.quiet, b.quiet) << label;
  EXPECT_EQ(a.designPath, b.designPath) << label;
  EXPECT_EQ(a.saveDesignPath, b.saveDesignPath) << label;
}

TEST(RunCommandLine, APlainCommandLineIsReadWithoutTheParserAsTheParserReadsIt) {
  const std::vector<std::vector<std::string>> plain = {
      {},
      {"--lens", "0.1"},
      {"--set", "Ua=1200", "RkRa=2.5", "--lens", "0.1", "--set", "S=0.005", "-q"},
      {"--json", "s.json", "--trajectory", "t.csv", "--quiet", "--design", "d.toml",
       "--save-design", "s.toml"},
      {"--lens", "0.1", "--results", "/dev/null"},
      {"--set", "Ua=1200", "--lens", ".09", "--set", "RkRa=2.5", "-v"},
      {"--lens", "0.1", "--json", "s.json", "--plot", "p.png", "--verbose", "--results", "a=b"},
      {"--lens", "abc", "--set", "j"},  // read as given; the run refuses the values
      {"--column", "c.svg", "--size", "800x600", "--lens", "0.1", "--trajectory", "t.csv",
       "--trajectory-json", "--json", "s.json"},
      {"--model", "classic", "--lens", "0.1"},
  };
  for (const auto& words : plain) {
    const Arguments arguments{words};
    const auto argv = arguments.argv();
    const auto fast = readPlainRunCommandLine(static_cast<int>(argv.size()), argv.data());
    // Must stop the test here, because the optional is dereferenced below.
    ASSERT_TRUE(fast.has_value()) << arguments.text();
    const RunCommandLine parsed = parseRunCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_FALSE(parsed.endStatus.has_value()) << arguments.text() << parsed.err;
    expectSame(*fast, parsed.options, arguments.text());
  }
}

// Only the quick reading is asked. Being left to the parser says nothing about whether a line is
// valid, just that the quick reader does not decide it.
TEST(RunCommandLine, AnythingElseIsLeftToTheParser) {
  const std::vector<std::vector<std::string>> others = {
      {"--help"},
      {"--lens"},
      {"--lens", "0.1", "--lens", "0.2"},
      {"--lens=0.1"},
      {"--lens", "-0.1"},
      {"--lens", ""},
      {"--lens", "0.1", "--bogus", "x"},
      {"--lens", "0.1", "extra"},
      {"--lens", "0.1", "-v", "-v"},
      {"--lens", "0.1", "-vv"},
      {"--lens", "0.1", "--model", "classic", "--model", "classic"},
      {"--lens", "0.1", "--json", "a", "--json", "b"},
      {"--lens", "0.1", "--trajectory-json", "--trajectory-json"},
      {"--lens", "0.1", "--size", "1x1", "--size", "2x2"},
  };
  for (const auto& words : others) {
    const Arguments arguments{words};
    const auto argv = arguments.argv();
    EXPECT_FALSE(readPlainRunCommandLine(static_cast<int>(argv.size()), argv.data()))
        << arguments.text();
  }
}

TEST(RunCommandLine, WhereverThePlainReadingAcceptsTheParserAgrees) {
  const std::vector<std::string> options = {"--lens",   "--set",    "--results",    "--json",
                                            "--plot",   "--trajectory", "--column", "--size",
                                            "--model",  "--design", "--save-design"};
  const std::vector<std::string> flags = {"--verbose", "-v", "--trajectory-json", "--quiet",
                                          "-q"};
  // Several values look like options or are empty, which tempts a reader to take a value for an
  // option or the other way round.
  const std::vector<std::string> values = {"0.1", "Ua=1200", "j",    "x.res", "a=b",
                                           "run", "1e39",    "-0.1", "",      "--",
                                           "-v",  "--lens",  "=",    "a b"};
  const std::vector<std::string> strays = {"--help",     "-h",        "--bogus", "-x",
                                           "--lens=0.1", "--set=j=1", "extra",   "--"};
  // A constant seed makes the generator repeat its sequence, so a failure can be run again.
  std::mt19937 random(9);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  std::uniform_int_distribution<int> length(0, 6), kind(0, 19);
  int accepted = 0;
  for (int n = 0; n < 20000; ++n) {
    Arguments arguments;
    const int steps = length(random);
    for (int k = 0; k < steps; ++k) {
      // Of 20 equally likely kinds, 0 to 14 give an option with a value, 15 an option alone, 16 to
      // 18 a flag and 19 a stray word. Six steps give at most twelve words.
      const int what = kind(random);
      if (what < 16) {
        arguments.words.push_back(pick(options));
        if (what < 15) arguments.words.push_back(pick(values));  // else its value is missing
      } else if (what < 19) {
        arguments.words.push_back(pick(flags));
      } else {
        arguments.words.push_back(pick(strays));
      }
    }
    const auto argv = arguments.argv();
    const auto fast = readPlainRunCommandLine(static_cast<int>(argv.size()), argv.data());
    // The agreement is required in one direction only: a line the quick reader leaves is no
    // failure, whatever the parser would make of it.
    if (!fast) continue;
    ++accepted;
    const RunCommandLine parsed = parseRunCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_FALSE(parsed.endStatus.has_value()) << arguments.text() << ": " << parsed.err;
    expectSame(*fast, parsed.options, arguments.text());
  }
  // Since lines that are left are skipped, a quick reader that refused everything would pass
  // without this count.
  EXPECT_GT(accepted, 500);  // enough accepted lines to compare
}

}  // namespace
}  // namespace crtbeam::commands

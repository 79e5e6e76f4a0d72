// Designs kept in files: a design file or a run's JSON summary read back as the same design
// (every float to the bit, so that a run of it writes the same results file), its mistakes
// named by file, line and key, and the command line over it.
#include "service/design_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "engine/classic_model.hpp"
#include "program_run.hpp"

namespace crtbeam::service {
namespace {

using crtbeam::testing::ProgramRun;
using crtbeam::testing::readFile;
using crtbeam::testing::runProgram;

const engine::Model& classic() { return engine::classicModel(); }

// The design goes to text with designFileText, through readDesignFileText to the texts of its
// settings, and through designOf back to numbers. A digit lost at any of these steps shows as a
// value that is no longer equal.
TEST(DesignFile, ReadsBackEveryValueOfTheDesignItWasWrittenFrom) {
  // random floats with all their digits: each comes back as the same float
  std::mt19937 random(17);
  // The factors reach from 0.3 to 3 times the start value. The seed is fixed, so one standard
  // library gives the same 200 designs at each run; another may give others, since the standard
  // does not fix the algorithm of the distribution.
  std::uniform_real_distribution<double> factor(0.3, 3.0);
  for (int n = 0; n < 200; ++n) {
    engine::Design design(classic());
    const auto inputs = classic().inputs();
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      // An input with keys takes only certain values, so a random multiple of its start value
      // would as a rule be none of them. It keeps its start value here and is still compared in
      // the loop below.
      if (inputs[k].hasKeys()) continue;
      design.set(k, inputs[k].start * factor(random));
    }
    // This puts the lens between 0.15 * 0.3 / 3 = 0.015 and 0.15 * 3 / 3 = 0.15.
    design.setLens(0.15 * factor(random) / 3);
    const std::string text = designFileText(design);
    // The result holds either the texts or, on failure, the message as a string. "d.toml" is only
    // the name that messages begin with; the test makes no such file.
    const auto read = readDesignFileText(text, "d.toml");
    // The message after << is evaluated only if the assertion fails. Were it evaluated on success,
    // std::get<std::string> would throw, because the variant then holds the texts.
    ASSERT_TRUE(std::holds_alternative<DesignTexts>(read)) << std::get<std::string>(read);
    const auto back = designOf(std::get<DesignTexts>(read));
    ASSERT_TRUE(std::holds_alternative<engine::Design>(back)) << std::get<std::string>(back);
    const engine::Design& again = std::get<engine::Design>(back);
    // EXPECT_EQ compares doubles exactly, with no tolerance. The right side is what the design
    // gives back, not the product handed to its setter, so a rounding done on setting stands on
    // both sides.
    EXPECT_EQ(again.lens(), design.lens()) << text;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      EXPECT_EQ(again.value(k), design.value(k)) << inputs[k].name << "\n" << text;
    }
    EXPECT_EQ(std::get<DesignTexts>(read).version, CRTBEAM_VERSION);
  }
}

TEST(DesignFile, TakesWhatAPersonWritesAndTheStartValuesForTheRest) {
  // A hand-written file may name no model, group digits with underscores and leave inputs out.
  const auto read = readDesignFileText(
      "# hand-written\nlens = 0.09\n[inputs]\nUa = 1_200   # volts\nS = 3.5e-3\n", "d.toml");
  ASSERT_TRUE(std::holds_alternative<DesignTexts>(read)) << std::get<std::string>(read);
  const DesignTexts& texts = std::get<DesignTexts>(read);
  EXPECT_EQ(texts.model, "");
  EXPECT_EQ(texts.lens, "0.09");
  // The order counts in this comparison: S comes before Ua although the file has Ua first. The
  // underscore of 1_200 is gone, while 3.5e-3 keeps the form it was written in.
  EXPECT_EQ(texts.settings, (std::vector<std::string>{"S=3.5e-3", "Ua=1200"}));
  const engine::Design design = std::get<engine::Design>(designOf(texts));
  EXPECT_EQ(design.value(*engine::findInput(classic(), "Ua")), 1200.0);
  // The file does not name j, so 7000 is its start value in the model.
  EXPECT_EQ(design.value(*engine::findInput(classic(), "j")), 7000.0);
  // numbers with their units, as a person types them: the same floats as their SI texts
  const auto units = readDesignFileText(
      "lens = \"90 mm\"\n[inputs]\nUa = \"1.2kV\"\nS = \"3.5 mm\"\nj = \"0.7 A/cm2\"\n", "d.toml");
  ASSERT_TRUE(std::holds_alternative<DesignTexts>(units)) << std::get<std::string>(units);
  const engine::Design typed = std::get<engine::Design>(designOf(std::get<DesignTexts>(units)));
  // The expected number is rounded to float and widened again, because the double 0.09 is not the
  // same number as 0.09f. 1200 and 7000 are exact in a float and need no cast.
  EXPECT_EQ(typed.lens(), static_cast<double>(0.09f));
  EXPECT_EQ(typed.value(*engine::findInput(classic(), "Ua")), 1200.0);
  EXPECT_EQ(typed.value(*engine::findInput(classic(), "S")), static_cast<double>(3.5e-3f));
  // 0.7 A/cm2 is 0.7 * 10000 = 7000 A/m2, which here equals the start value of j as well.
  EXPECT_EQ(typed.value(*engine::findInput(classic(), "j")), 7000.0);
  // no lens: the default position of every command
  const auto noLens = designOf(std::get<DesignTexts>(readDesignFileText("[inputs]\n", "d.toml")));
  EXPECT_EQ(std::get<engine::Design>(noLens).lens(), static_cast<double>(0.1f));
}

TEST(DesignFile, MistakesAreNamedByFileLineAndKey) {
  struct Case {
    const char* text;
    // Only the beginning of the message is given, so a row may stop where the rest of the wording
    // does not matter, as the first one does after the line number.
    const char* message;
  };
  // Messages come in two forms: file:line: key: for a value that was read but does not fit, and
  // file:line:column: for text refused by its form. Columns count from 1: in "lens = 0.1 0.2" the
  // second number starts at column 12. The range rows lie on both sides of a float: 1e39 is above
  // its largest value, about 3.4e38, and 1e-50 is below its smallest, about 1.4e-45. In a new row
  // mind that a \x escape swallows all hex digits after it; split the literal if a letter from a
  // to f follows.
  const Case cases[] = {
      {"lens = 0.1\n[inputs\n", "d.toml:2:"},
      {"lense = 0.1\n", "d.toml:1: unknown key 'lense' (did you mean lens?"},
      {"lens = true\n", "d.toml:1: lens: the lens position is a number in m, or a text with its unit"},
      {"lens = \"40 kV\"\n", "d.toml:1: lens: the lens position takes a length (m, mm, \u00b5m): '40 kV' is a voltage"},
      {"lens = 1e39\n", "d.toml:1: lens: the lens position '1e39' is out of the range of a float"},
      {"lens = inf\n", "d.toml:1: lens: the lens position '' is not a decimal number"},
      {"model = \"quantum\"\n", "d.toml:1: model: unknown model 'quantum'"},
      {"model = 3\n", "d.toml:1: model: a string is needed"},
      {"inputs = 3\n", "d.toml:1: inputs: a table of the inputs is needed"},
      {"\n[inputs]\nUaa = 3\n", "d.toml:3: inputs.Uaa: unknown input of the classic model 'Uaa' (did "
                               "you mean Ua?"},
      {"[inputs]\nUa = \"x\"\n", "d.toml:2: inputs.Ua: 'x' for Ua is not a decimal number"},
      {"[inputs]\nUa = \"1 mm\"\n", "d.toml:2: inputs.Ua: Ua takes a voltage (V, kV): '1 mm' is a length"},
      {"[inputs]\nUa = true\n", "d.toml:2: inputs.Ua: Ua is a number"},
      {"[inputs]\nj = 1e-50\n", "d.toml:2: inputs.j: '1e-50' for j is out of the range of a float"},
      {"[inputs]\nj = nan\n", "d.toml:2: inputs.j: j is not a finite decimal number"},
      {"[inputs]\n\nRkRa = 2.1\n", "d.toml:3: inputs.RkRa: Rk/Ra = 2.1 is not a key"},
      {"[inputs]\nR0 = 0x10\n", "d.toml:2: inputs.R0: R0 is not a finite decimal number"},
      // texts the TOML parser must never see (undefined behaviour, a failed assertion in it)
      {"\xc3\xbf = 1\n", "d.toml:1:1: a character beyond ASCII outside a comment"},
      {"lens = 0.1\n\xd2\x99x = 1\n", "d.toml:2:1: a character beyond ASCII outside a comment"},
      {"model = \"\\\xef\xba\xbf\"\n", "d.toml:1:11: a character beyond ASCII outside a comment"},
      {"[", "d.toml:1:1: the table header does not end on its line"},
      {"[inputs\nUa = 1\n", "d.toml:1:1: the table header does not end on its line"},
      {"[[", "d.toml:1:1: an array of tables"},
      {"lens = [", "d.toml:1:8: a value that a design file does not hold"},
      {"model = \"classic", "d.toml:1:9: a text that does not end on its line"},
      {"lens = 0.1\x01\n", "d.toml:1:11: a control character"},
      // found by the fuzz target: a header or a key that is no key, a value that is none
      {"[# ", "d.toml:1:1: the table header does not end on its line"},
      {"[.ts]\n", "d.toml:1:1: the table header holds no key"},
      {"a..b = 1\n", "d.toml:1:1: a line that is no key = value"},
      {"lens\n", "d.toml:1:1: a line that is no key = value"},
      {"l =[},],[].[s]\n", "d.toml:1:4: a value that a design file does not hold"},
      {"model = \"\"\"x\n\"\"\"\n", "d.toml:1:9: a text of several lines"},
      {"lens = 0.1 0.2\n", "d.toml:1:12: more after the value"},
  };
  for (const Case& c : cases) {
    const auto read = readDesignFileText(c.text, "d.toml");
    // A text that is read without complaint ends the test here, since the std::get below would
    // throw on it. A wrong message is only noted, and the remaining rows still run.
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
    // rfind with position 0 tries the match at the start alone, so it returns 0 exactly if the
    // message begins with the expected text.
    EXPECT_EQ(std::get<std::string>(read).rfind(c.message, 0), 0u)
        << c.text << ": " << std::get<std::string>(read);
  }
}

TEST(DesignFile, LettersBeyondAsciiAreReadInComments) {
  // The comments hold brackets and a lone quote as well as bytes beyond ASCII; none of them may be
  // taken for the start of a header, an array or a text. 'Ua' in quotes is the same key as Ua
  // without them.
  const auto read = readDesignFileText(
      "# \xd0\x9f\xd1\x83\xd1\x88\xd0\xba\xd0\xb0 [\n"
      "model = \"classic\" # \xc3\xbf\n[inputs] # ['\n'Ua' = 1200.0\n",
      "d.toml");
  ASSERT_TRUE(std::holds_alternative<DesignTexts>(read)) << std::get<std::string>(read);
  const engine::Design design = std::get<engine::Design>(designOf(std::get<DesignTexts>(read)));
  EXPECT_EQ(design.value(*engine::findInput(classic(), "Ua")), 1200.0);
}

TEST(DesignFile, ASummaryIsReadAsItsDesign) {
  struct Case {
    const char* text;
    const char* message;  // empty: read
  };
  // Each row with an empty message must describe a lens at 0.09 and Ua at 1200, because the loop
  // checks all of them for these two values. The number may be written 1200.0, 1200 or "1.2 kV".
  // Unlike a design file, a summary without its lens position is refused instead of taking the
  // default. Messages name the file and, where there is one, the key, but no line.
  const Case cases[] = {
      {R"({"model": "classic", "lensPosition": 0.09, "inputs": {"Ua": 1200.0, "S": 0.0035}})", ""},
      {R"({"lensPosition": 0.09, "inputs": {"Ua": 1200}})", ""},
      {R"({"inputs": {"Ua": 1200.0}})", "s.json: lensPosition: the summary holds no lens position"},
      {R"({"lensPosition": 0.09, "inputs": {"Uq": 1}})", "s.json: inputs.Uq: unknown input"},
      {R"({"lensPosition": 0.09, "inputs": {"Ua": "1.2 kV"}})", ""},
      {R"({"lensPosition": 0.09, "inputs": {"Ua": "1200 A"}})", "s.json: inputs.Ua: Ua takes a voltage"},
      {R"({"lensPosition": 0.09, "inputs": {"Ua": [1]}})", "s.json: inputs.Ua has the wrong type"},
      {R"({"lensPosition": 0.09})", "s.json: no inputs"},
      {R"({"lensPosition": 0.09, "inputs": )", "s.json is no JSON"},
      {R"({"model": "quantum", "lensPosition": 0.09, "inputs": {"Ua": 1}})",
       "s.json: model: unknown model 'quantum'"},
  };
  for (const Case& c : cases) {
    const auto read = readSummaryDesignText(c.text, "s.json");
    if (std::string(c.message).empty()) {
      ASSERT_TRUE(std::holds_alternative<DesignTexts>(read)) << std::get<std::string>(read);
      const engine::Design design = std::get<engine::Design>(designOf(std::get<DesignTexts>(read)));
      // The summary's 0.09 has to arrive as the float nearest to it, the same number that the
      // design file gives.
      EXPECT_EQ(design.lens(), static_cast<double>(0.09f));
      EXPECT_EQ(design.value(*engine::findInput(classic(), "Ua")), 1200.0);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
      EXPECT_EQ(std::get<std::string>(read).rfind(c.message, 0), 0u)
          << c.text << ": " << std::get<std::string>(read);
    }
  }
}

TEST(DesignFile, ARunOfASavedDesignWritesTheSameResultsFile) {
  // random designs, each run from the command line, saved, and run again from its file and
  // from its summary
  std::mt19937 random(2024);
  // The factors stay near 1, from 0.8 to 1.25, since these designs are really run and each run has
  // to succeed.
  std::uniform_real_distribution<double> factor(0.8, 1.25);
  for (int n = 0; n < 12; ++n) {
    char arguments[400];
    // Nine significant digits are enough to tell any two floats apart. The order in which the
    // arguments draw their random numbers is unspecified, so compilers may pair numbers and inputs
    // differently; the test holds for any pairing, and a failure prints the arguments used.
    std::snprintf(arguments, sizeof arguments,
                  "--lens %.9g --set Ua=%.9g U2=%.9g Rx=%.9g TK=%.9g S=%.9g Z0=%.9g",
                  0.1 * factor(random), 1100 * factor(random), 40000 * factor(random),
                  0.011 * factor(random), 1050 * factor(random), 0.004 * factor(random),
                  0.045 * factor(random));
    ProgramRun run;
    // The first run writes a.res, the summary and the design file; the two after it read these by
    // name. runProgram is given the arguments of the first command only, so each further one is
    // built by programCommand. With && a failed command stops the chain and its status is the one
    // checked below.
    runProgram(run, std::string("run -q --results a.res --json s.json --save-design d.toml ") +
                        arguments + " && " +
                        testing::programCommand("run -q --design d.toml --results b.res") +
                        " && " + testing::programCommand("run -q --design s.json --results c.res"));
    ASSERT_EQ(run.status, 0) << arguments << run.err;
    EXPECT_EQ(run.file("b.res"), run.file("a.res")) << arguments;
    EXPECT_EQ(run.file("c.res"), run.file("a.res")) << arguments;
  }
}

TEST(DesignFile, TheCommandLineOverridesTheDesign) {
  ProgramRun run;
  // The folder has to exist before the first run, because d.toml is written into it by hand.
  testing::makeFolder(run);
  {
    std::FILE* file = std::fopen((run.folder / "d.toml").c_str(), "w");
    std::fputs("lens = 0.09\n[inputs]\nUa = 1200.0\nU2 = 30000.0\n", file);
    // Closing the file writes out the buffered text; the program started below would otherwise not
    // be sure to find it.
    std::fclose(file);
  }
  // The runs form two pairs. In a.res --set replaces the file's U2 of 30000 by 35000 while lens
  // and Ua still come from the file; b.res has all three on the command line. In c.res --lens
  // replaces 0.09 by 0.07 and both inputs of the file stay, as d.res spells out.
  runProgram(run, "run -q --design d.toml --set U2=35000 --results a.res && " +
                      testing::programCommand("run -q --lens 0.09 --set Ua=1200 U2=35000 "
                                              "--results b.res") +
                      " && " + testing::programCommand("run -q --design d.toml --lens 0.07 "
                                                       "--results c.res") +
                      " && " + testing::programCommand("run -q --lens 0.07 --set Ua=1200 U2=30000 "
                                                       "--results d.res"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.file("a.res"), run.file("b.res"));
  EXPECT_EQ(run.file("c.res"), run.file("d.res"));
  // a sweep varies over the design, an input of the file that it varies included
  ProgramRun sweep;
  // The sweep works in the folder of the first run, where d.toml lies. The borrowed path is
  // cleared again after use, here and in the tests below, so that run alone goes on holding the
  // folder.
  sweep.folder = run.folder;
  // d.toml sets U2, the second command does not, yet both tables must be equal: the range given to
  // --vary takes the place of the file's value.
  runProgram(sweep, "sweep --design d.toml --vary U2=30000:40000:2 --csv a.csv && " +
                        testing::programCommand("sweep --lens 0.09 --set Ua=1200 --vary "
                                                "U2=30000:40000:2 --csv b.csv"));
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  EXPECT_EQ(sweep.file("a.csv"), sweep.file("b.csv"));
  sweep.folder.clear();
  // another model than the file's, and files that are none
  struct Case {
    const char* arguments;
    const char* message;
  };
  // No d.txt is ever made, and still the message is about the kind of file, not about a missing
  // one: the extension is judged first.
  const Case cases[] = {
      {"run --design d.toml --model quantum", "--model: unknown model 'quantum'"},
      {"run --design d.txt", "--design reads a design file (.toml) or the JSON summary of a run"},
      {"run --design missing.toml", "cannot read the design missing.toml: No such file"},
      {"optimize --design missing.json --vary lens=0.05:0.1 --minimize NI", "cannot read the design"},
      {"run --save-design d.json", "--save-design writes a design file: its file needs the extension .toml"},
  };
  for (const Case& c : cases) {
    ProgramRun refused;
    refused.folder = run.folder;
    runProgram(refused, c.arguments);
    EXPECT_EQ(refused.status, 2) << c.arguments;
    // Here the message may stand anywhere in stderr, not just at its start.
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << c.arguments << ": " << refused.err;
    refused.folder.clear();
  }
}

TEST(DesignFile, ADesignOfOneModelRunsInTheOtherWithTheInputsTheyShare) {
  ProgramRun run;
  testing::makeFolder(run);
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before any run reads it.
  std::ofstream(run.folder / "c.toml") << "lens = 0.09\n[inputs]\nUa = 1200.0\nRx = 0.012\n";
  std::ofstream(run.folder / "p.toml")
      << "model = \"physical\"\nlens = 0.09\n[inputs]\nUa = 1200.0\ncoil = \"solenoid\"\nRkRa = 2.05\n";
  struct Case {
    const char* design;  // with the file
    const char* plain;   // the same design on the command line
    const char* notice;  // on stderr
  };
  // The notice leaves out what the file or the command line sets: Ua is in none of the lists. The
  // plain command names only the inputs that the chosen model takes, so Rx is missing from the
  // first row but present for both models in the second, where just the start of the notice is
  // compared. The last row needs --set RkRa=2, since the classic model does not take the file's
  // 2.05.
  const Case cases[] = {
      {"run --design c.toml --model physical --json -", "run --model physical --lens 0.09 --set Ua=1200 --json -",
       "crtbeam: c.toml, a design of the classic model, runs in the physical model: j, R0, RkRa, "
       "TK, Z0, Rc, S, U2, Lscreen, Rm, coil, Lc, Tc, halfWidth, dE, cathodeField, apertureRadius, "
       "apertureZ, rays and focus stay at their start values; Rx, which the physical model has "
       "not, is ignored\n"},
      {"run --design c.toml --model both", "run --model both --lens 0.09 --set Ua=1200 Rx=0.012",
       "crtbeam: c.toml, a design of the classic model, runs in the physical model:"},
      {"run --design p.toml --model classic --set RkRa=2 --json -",
       "run --lens 0.09 --set Ua=1200 RkRa=2 --json -",
       "crtbeam: p.toml, a design of the physical model, runs in the classic model: j, R0, TK, Z0, "
       "Rc, S, U2, Rx, Lscreen and Rm stay at their start values; coil, which the classic model "
       "has not, is ignored\n"},
  };
  for (const Case& c : cases) {
    ProgramRun design, plain;
    design.folder = plain.folder = run.folder;
    runProgram(design, c.design);
    runProgram(plain, c.plain);
    EXPECT_EQ(design.status, 0) << c.design << design.err;
    EXPECT_EQ(design.out, plain.out) << c.design;
    EXPECT_EQ(design.err.rfind(c.notice, 0), 0u) << c.design << "\n" << design.err;
    // The notice is one line, so what follows the first line break must be what the plain run
    // says. Without any line break find gives npos, npos + 1 wraps to 0, and the whole of stderr
    // is compared.
    EXPECT_EQ(design.err.substr(design.err.find('\n') + 1), plain.err) << c.design;
    design.folder.clear();
    plain.folder.clear();
  }
  // a value the other model does not take is refused in its words; --quiet says no notice
  ProgramRun refused, quiet;
  refused.folder = quiet.folder = run.folder;
  // This is the last row above without its --set RkRa=2, so the file's 2.05 now reaches the
  // classic model.
  runProgram(refused, "run --design p.toml --model classic");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("Rk/Ra = 2.05 is not a key"), std::string::npos) << refused.err;
  runProgram(quiet, "run -q --design c.toml --model physical");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  refused.folder.clear();
  quiet.folder.clear();
}

TEST(DesignFile, OptimizeSavesItsBestDesign) {
  ProgramRun run;
  // The value of Rx is found by the search and appears nowhere on the command line, so best.toml
  // is the only way it reaches the second run.
  runProgram(run, "optimize --vary Rx=0.005:0.06 --target throw=Lscreen --grid 41 "
                  "--save-design best.toml --results best.res");
  ASSERT_EQ(run.status, 0) << run.err;
  ProgramRun again;
  again.folder = run.folder;
  runProgram(again, "run -q --design best.toml --results again.res");
  ASSERT_EQ(again.status, 0) << again.err;
  // The files agree only if the saved design gives back the very floats from which best.res was
  // computed.
  EXPECT_EQ(again.file("again.res"), run.file("best.res"));
  again.folder.clear();
}

}  // namespace
}  // namespace crtbeam::service

// `crtbeam run --model physical` and `--model both` as a user runs them: the figures and the spot
// budget on standard output, the summary, the trajectory, the report and the column picture,
// each against the column computed directly; the classic model's own options and inputs are
// usage errors that say so; refused inputs end with status 2 and their names.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/classic/batch.hpp"
#include "engine/figure_texts.hpp"
#include "service/model_pairs.hpp"
#include "engine/physical/column.hpp"
#include "program_run.hpp"

namespace crtbeam::commands {
namespace {

using testing::ProgramRun;
using testing::runProgram;

// The value printed after a name at the start of a line of text ("NI   4118.23 A").
std::string valueAfter(const std::string& text, const std::string& name) {
  // Leading blanks are skipped, so an indented line counts too, and the first line that fits wins.
  // The caller gets text, not a number, because the tests compare the words a user reads.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, name.size(), name) != 0) continue;
    const std::size_t value = line.find_first_not_of(' ', start + name.size());
    if (value == start + name.size()) continue;  // a longer name
    // Two blanks end the value, while the single blank before a unit belongs to it: "NI   4118.23
    // A  note" gives "4118.23 A". A layout that parted columns by one blank would make the value
    // run on into the next column.
    const std::size_t end = line.find("  ", value);
    return line.substr(value, end == std::string::npos ? std::string::npos : end - value);
  }
  // A name that was not found gives a text that equals no figure, so the failed comparison itself
  // says which line was absent.
  return "(no line " + name + ")";
}

// The design without traced rays: the envelope's column, which these runs compare.
physical::ColumnDesign envelopeOnly() {
  physical::ColumnDesign design;
  // The command lines below say --set rays=0 to match. If only one side dropped it, program and
  // direct computation would no longer work on the same design.
  design.rays = 0;
  return design;
}

// One coil described twice: settings for the program's command line, apply for the design computed
// here. The two must state the same values, or the comparison sets different columns against each
// other.
struct CoilCase {
  const char* what;
  const char* settings;
  void (*apply)(physical::ColumnDesign&);
  double lens;
};

// Each case computes the column in this process, then runs the program once with all its outputs
// and holds each output against that one result.
TEST(PhysicalRun, EachCoilGivesTheColumnsFiguresInEveryOutput) {
  const CoilCase cases[] = {
      {"loop", "", [](physical::ColumnDesign&) {}, 0.1},
      {"solenoid", "--set coil=solenoid --set Lc=0.03 --set Tc=0.012",
       [](physical::ColumnDesign& d) {
         d.coil = physical::CoilKind::Solenoid;
         d.Lc = 0.03;
         d.Tc = 0.012;
       },
       0.12},
      {"shrouded", "--set coil=shrouded --set halfWidth=0.015 --set U2=25000",
       [](physical::ColumnDesign& d) {
         d.coil = physical::CoilKind::Shrouded;
         d.halfWidth = 0.015;
         d.U2 = 25000;
       },
       0.09},
  };
  for (const CoilCase& c : cases) {
    physical::ColumnDesign design = envelopeOnly();
    c.apply(design);
    design.lens = c.lens;
    physical::ColumnOptions options;
    // The rows are needed only for their count, which the CSV must match further down.
    options.trajectory = true;
    const physical::ColumnResult want = physical::evaluateColumn(design, options);
    // The figures are optionals and some are dereferenced below without a test, so a case whose
    // column fails must stop here.
    ASSERT_TRUE(want.ok()) << c.what;

    ProgramRun run;
    // std::to_string writes six decimals: 0.12 goes out as "0.120000" and reads back as the same
    // double. A lens with more decimals would reach the program rounded, and the exact comparisons
    // below would fail.
    runProgram(run, "run --model physical --set rays=0 --lens " + std::to_string(c.lens) + " " + c.settings +
                        " --json s.json --trajectory t.csv --results r.txt --column c.png "
                        "--size 800x500");
    ASSERT_EQ(run.status, 0) << c.what << run.err;

    // standard output: every figure in a designer's unit, and the budget
    for (const physical::ColumnFigureName& name : physical::columnFigureNames()) {
      // The table of names holds pointers to members, so a figure added to it is compared here and
      // in the summary without a change to this test.
      const std::optional<double> value = want.figures.*(name.figure);
      // The table writes "1" for a figure without a unit, while designerText is given an empty
      // text for it.
      const std::string unit = name.unit == "1" ? "" : std::string(name.unit);
      EXPECT_EQ(valueAfter(run.out, std::string(name.name)),
                value ? engine::designerText(*value, unit) : "none")
          << c.what << " " << name.name;
    }
    EXPECT_EQ(valueAfter(run.out, "spherical"), engine::designerText(*want.figures.spotSpherical, "m"));
    // The screen's place counts from Z = 0, not from the lens: the lens position plus Lscreen.
    EXPECT_NE(run.out.find("spot budget on the screen at Z = " +
                           engine::designerText(design.lens + design.Lscreen, "m")),
              std::string::npos)
        << run.out;
    // This finds each expected kind on standard error but would not notice an extra one; the count
    // of the summary's warnings below covers that.
    for (const physical::ColumnWarning& warning : want.warnings) {
      EXPECT_NE(run.err.find(std::string(physical::columnWarningName(warning.kind)) + ": "),
                std::string::npos)
          << c.what;
    }

    // the summary: the figures in SI under their names
    const nlohmann::json summary = nlohmann::json::parse(run.file("s.json"));
    EXPECT_EQ(summary["model"], "physical");
    EXPECT_EQ(summary["inputs"]["coil"], physical::coilKindName(design.coil));
    for (const physical::ColumnFigureName& name : physical::columnFigureNames()) {
      const std::optional<double> value = want.figures.*(name.figure);
      const nlohmann::json& member = summary["results"][std::string(name.name)];
      if (value) {
        // Compared exactly, unlike the rounded text on standard output: the JSON must carry enough
        // digits to give back the same double.
        EXPECT_EQ(member.get<double>(), *value) << c.what << " " << name.name;
      } else {
        // A figure the column does not have stands in the summary as null under its own name, so a
        // reader can tell it from a figure that is zero.
        EXPECT_TRUE(member.is_null()) << c.what << " " << name.name;
      }
    }
    EXPECT_EQ(summary["warnings"].size(), want.warnings.size());
    EXPECT_EQ(summary["outcome"]["status"], 0);

    // the trajectory: its columns, every row of the continuous envelope
    const std::string csv = run.file("t.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "Z (m),R (m),dR/dZ,U (V),B (T)");
    // One line end for the header and one for each row, so the last row must end with a line break
    // as well.
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')),
              want.trajectory.size() + 1);
    std::istringstream rows(csv.substr(csv.find('\n') + 1));
    // Starting from 0 makes the first row subject to the same limit: it may lie at most 0.5 mm
    // from Z = 0. The 1e-12 leaves room for rounding in the difference of two positions.
    double last = 0;
    for (std::string row; std::getline(rows, row);) {
      const double Z = std::stod(row.substr(0, row.find(',')));
      EXPECT_LE(Z - last, 0.5e-3 + 1e-12) << c.what << " a gap before Z = " << Z;
      last = Z;
    }
    // Together with the limit on gaps this shows that the rows reach from the start of the column
    // to its screen.
    EXPECT_DOUBLE_EQ(last, design.lens + design.Lscreen);

    // the report: inputs, figures, budget, warnings
    const std::string report = run.file("r.txt");
    for (const char* part : {"inputs\n", "figures\n", "spot budget", "design warnings\n"}) {
      EXPECT_NE(report.find(part), std::string::npos) << c.what << " " << part;
    }
    EXPECT_EQ(valueAfter(report, "NI"), engine::designerText(*want.figures.NI, "A"));
    EXPECT_EQ(valueAfter(report, "coil"), physical::coilKindName(design.coil));

    // the picture: a PNG of the size asked for
    const std::string png = run.file("c.png");
    // The signature (8 bytes), the first chunk's length and type (4 each), and width and height (4
    // each) make 24 bytes. The reads below go up to index 23 and need this check first.
    ASSERT_GT(png.size(), 24u) << c.what;
    // The first byte of a PNG is not a letter, so the comparison starts at the second.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // PNG stores numbers with the highest byte first. For a width of 800 the bytes are 0, 0, 3,
    // 32, and 3 * 256 + 32 = 800. Without the casts a byte above 127 would be negative where char
    // is signed, and its sign bits would spoil the higher bytes.
    const auto big = [&](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) |
             (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(big(16), 800u);
    EXPECT_EQ(big(20), 500u);
  }
}

// Each refusal must end with status 2, leave standard output empty and name the cause on standard
// error. The expected parts are searched one by one, so the wording between them may change
// freely.
TEST(PhysicalRun, RefusedInputsAndTheClassicModelsOwnOptionsAreUsageErrors) {
  struct Case {
    const char* arguments;
    std::vector<const char*> said;  // in the message on stderr
  };
  const Case cases[] = {
      {"--set RkRa=7", {"RkRa = 7"}},
      {"--set R0=0.01", {"j = 7000", "R0 = 0.01", "Ua = 1100", "RkRa = 2.8"}},
      {"--set coil=solenoid --set Tc=0.2", {"Tc = 0.2", "Rm = 0.065"}},
      {"--set coil=helix", {"coil", "loop, solenoid, shrouded"}},
      {"--set dE=-1", {"dE = -1"}},
      {"--set Rx=0.011", {"'Rx' is an input of the classic model, not of the physical model"}},
      {"--plot p.png", {"--plot draws the classic model's trajectory plot", "--column"}},
      {"--column c.txt", {"c.txt"}},
      // a column's extent: the screen and the coil within 10 m (these asked for gigabytes)
      {"--set Lscreen=1e5 --trajectory-json", {"Lscreen = 1e+05", "from 0 (excluded) to 10 m"}},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    // The common part already gives --lens and --json, so a case adds only what is to be refused.
    runProgram(run, std::string("run --model physical --set rays=0 --lens 0.1 --json s.json ") + c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
    for (const char* part : c.said) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
  }
  // This run stands apart from the table because the table's command line has a lens position of
  // its own.
  ProgramRun far;
  runProgram(far, "run --model physical --set rays=0 --lens 96644 --trajectory t.csv");
  EXPECT_EQ(far.status, 2);
  EXPECT_NE(far.err.find("lens = 96644 lies outside what the physical model takes: from 0 to 10 m"),
            std::string::npos) << far.err;
  // The refusal must come without leaving a trajectory file behind, not even an empty one.
  EXPECT_FALSE(far.exists("t.csv"));
  // a refusal found by the column itself still writes its summary, which names the inputs
  ProgramRun refused;
  // Only R0 is given, yet four inputs are named: the refusal rests on R0 together with three
  // others at their start values.
  runProgram(refused, "run --model physical --set rays=0 --lens 0.1 --set R0=0.01 --json s.json");
  const nlohmann::json summary = nlohmann::json::parse(refused.file("s.json"));
  EXPECT_EQ(summary["outcome"]["status"], 2);
  // A list of plain strings becomes a JSON array, and arrays compare in order, so the names must
  // come in this sequence too.
  EXPECT_EQ(summary["outcome"]["inputs"], nlohmann::json({"j", "R0", "Ua", "RkRa"}));
  // A refused run has no results member at all, whereas a completed run has one with null for each
  // absent figure.
  EXPECT_FALSE(summary.contains("results"));
}

// A coil that is too weak is a warning, not a refusal: the run ends with status 0 and still prints
// an NI, the same one the direct computation gives.
TEST(PhysicalRun, ACoilTooWeakGivesTheBestNIWithItsWarning) {
  physical::ColumnDesign design = envelopeOnly();
  design.Rm = 50;
  const physical::ColumnResult want = physical::evaluateColumn(design);
  ProgramRun run;
  runProgram(run, "run --model physical --set rays=0 --lens 0.1 --set Rm=50 --json s.json");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("coilTooWeak: "), std::string::npos) << run.err;
  EXPECT_EQ(valueAfter(run.out, "NI"), engine::designerText(*want.figures.NI, "A"));
  const nlohmann::json summary = nlohmann::json::parse(run.file("s.json"));
  bool found = false;
  // The list is searched rather than read at one place, since other warnings may stand beside this
  // one. The comparison binds tighter than |=, so found stays true once a match was seen.
  for (const auto& warning : summary["warnings"]) found |= warning["kind"] == "coilTooWeak";
  EXPECT_TRUE(found);
}

TEST(PhysicalRun, AutoLeavesTheEnergySpreadToTheCathodesTemperature) {
  ProgramRun automatic, typed;
  runProgram(automatic, "run --model physical --set rays=0 --lens 0.1 --set TK=1500 --set dE=auto --json s.json");
  // Both runs have TK=1500, and the second is given the spread that this function returns for it.
  // If auto used another temperature, the two results would part.
  const double dE = physical::defaultEnergySpread(1500);
  // dump() writes a double so that it reads back unchanged; std::to_string would cut it to six
  // decimals and the results might differ.
  runProgram(typed, "run --model physical --set rays=0 --lens 0.1 --set TK=1500 --json s.json --set dE=" +
                        nlohmann::json(dE).dump());
  ASSERT_EQ(automatic.status, 0) << automatic.err;
  ASSERT_EQ(typed.status, 0) << typed.err;
  const auto a = nlohmann::json::parse(automatic.file("s.json"));
  const auto t = nlohmann::json::parse(typed.file("s.json"));
  // The summary records the number that was used, not the word auto, so its inputs are enough to
  // repeat the run.
  EXPECT_EQ(a["inputs"]["dE"].get<double>(), dE);
  EXPECT_EQ(a["results"], t["results"]);
}

TEST(PhysicalCommands, SweepAndOptimizeTakeTheModelAndItsFiguresByName) {
  struct Case {
    const char* what;
    const char* settings;
    physical::CoilKind coil;
    // Taken from a fresh design, so the cases that do not set a half width follow the program's
    // start value if that changes.
    double halfWidth = physical::ColumnDesign{}.halfWidth;
  };
  const Case cases[] = {
      {"loop", "", physical::CoilKind::Loop},
      {"solenoid", "--set coil=solenoid", physical::CoilKind::Solenoid},
      // a bell of 10 mm cannot refocus the immersion lens's crossover onto the screen
      {"shrouded", "--set coil=shrouded --set halfWidth=0.03", physical::CoilKind::Shrouded,
       0.03},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    // 0.08:0.12:3 is three lens positions, 0.08, 0.10 and 0.12, hence three records and pictures
    // numbered from 0 to 2.
    runProgram(run, std::string("sweep --model physical --set rays=0 --vary lens=0.08:0.12:3 -j 2 -q ") +
                        c.settings + " --json s.json --columns cols --columns-best 1");
    ASSERT_EQ(run.status, 0) << c.what << run.err;
    const nlohmann::json records = nlohmann::json::parse(run.file("s.json"));
    ASSERT_EQ(records.size(), 3u) << c.what;
    // the point of the smallest spot, drawn
    std::vector<std::string> drawn;
    for (const auto& entry : std::filesystem::directory_iterator(run.folder / "cols")) {
      drawn.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(drawn.size(), 1u) << c.what;
    EXPECT_EQ(run.file("cols/" + drawn[0]).substr(1, 3), "PNG") << c.what;
    // The strict comparison keeps the earlier point when two spots are equal.
    std::size_t best = 0;
    for (std::size_t k = 1; k < records.size(); ++k) {
      if (records[k]["spot"].get<double>() < records[best]["spot"].get<double>()) best = k;
    }
    // The number is the point's place in the grid, padded to four digits: the second point gives
    // column-0001.png. The three zeros written here suit only places below 10.
    EXPECT_EQ(drawn[0], "column-000" + std::to_string(best) + ".png") << c.what;
    for (const nlohmann::json& record : records) {
      physical::ColumnDesign design = envelopeOnly();
      design.coil = c.coil;
      design.halfWidth = c.halfWidth;
      // The lens is read from the record instead of being worked out again, so both sides start
      // from the same double and the figures can be compared exactly.
      design.lens = record["lens"].get<double>();
      const physical::ColumnResult want = physical::evaluateColumn(design);
      EXPECT_EQ(record["NI"].get<double>(), *want.figures.NI) << c.what;
      EXPECT_EQ(record["spot"].get<double>(), *want.figures.spot) << c.what;
      // Null exactly when the column has no such figure: both sides must agree on its absence as
      // well as on its presence.
      EXPECT_TRUE(record["NIBusch"].is_null() == !want.figures.NIBusch) << c.what;
    }
  }

  // the designer's question: where to put the coil and how high U2, for the smallest spot
  ProgramRun search;
  runProgram(search, "optimize --model physical --set rays=0 --vary lens=0.05:0.15 --vary U2=20000:60000 "
                     "--minimize spot --grid 9 -j 2 --json o.json");
  ASSERT_EQ(search.status, 0) << search.err;
  const nlohmann::json report = nlohmann::json::parse(search.file("o.json"));
  const nlohmann::json& best = report["best"];
  ASSERT_TRUE(best["feasible"].get<bool>());
  physical::ColumnDesign found = envelopeOnly();
  // The reported inputs are put into a design of its own, so the spot below is checked against a
  // fresh computation and not against the search's own word.
  found.lens = best["values"]["lens"].get<double>();
  found.U2 = best["values"]["U2"].get<double>();
  const physical::ColumnResult atBest = physical::evaluateColumn(found);
  EXPECT_EQ(best["figures"]["spot"].get<double>(), *atBest.figures.spot);
  // better than the worked design, and no corner of the bounds beats it
  EXPECT_LT(*atBest.figures.spot, *physical::evaluateColumn(envelopeOnly()).figures.spot);
  for (const double lens : {0.05, 0.15}) {
    for (const double U2 : {20000.0, 60000.0}) {
      physical::ColumnDesign corner = envelopeOnly();
      corner.lens = lens;
      corner.U2 = U2;
      // Less or equal, because the best point may itself be a corner of the bounds.
      EXPECT_LE(*atBest.figures.spot, *physical::evaluateColumn(corner).figures.spot)
          << lens << " " << U2;
    }
  }
  // The search also prints a run command, starting with the model and the lens, with which the
  // user can go on.
  EXPECT_NE(search.out.find("crtbeam run --model physical --lens "), std::string::npos);
}

// The columns of the line that starts with what, parted by runs of blanks.
std::vector<std::string> cellsOf(const std::string& text, const std::string& what) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The label must start the line and be followed by two blanks, so "beta" does not match a
    // longer label that merely begins with it. Unlike valueAfter, indented lines are passed over.
    if (line.rfind(what + "  ", 0) != 0) continue;
    std::vector<std::string> cells;
    std::size_t at = what.size();
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
      const std::size_t end = line.find("  ", at);
      cells.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
      // After the last cell this is npos, the next search from there finds nothing, and the loop
      // ends. "NI  5 A  6 A" gives the cells "5 A" and "6 A".
      at = end;
    }
    return cells;
  }
  return {"(no line " + what + ")"};
}

TEST(BothModels, ShowTheSameQuantitiesSideBySide) {
  // The classic model computes in float, hence 0.1f; the physical one computes in double.
  const classic::PointResult classic = classic::computePoint(formulas::InputParameters{}, 0.1f);
  ASSERT_TRUE(classic.outcome.ok());
  const physical::ColumnResult physical = physical::evaluateColumn(envelopeOnly());
  ProgramRun run;
  // U2 goes to both models, Rx to the classic one, coil to the physical one (their start values)
  runProgram(run, "run --model both --set rays=0 --lens 0.1 --set U2=40000 --set Rx=0.011 --set coil=loop "
                  "--json both.json");
  ASSERT_EQ(run.status, 0) << run.err;
  const classic::Figures& c = classic.figures;
  const physical::ColumnFigures& p = physical.figures;
  struct Line {
    const char* what;
    std::vector<std::string> cells;
  };
  // A quantity of one model only, such as beta or spotSpherical, has a single cell: the empty
  // column is just more blanks to cellsOf. The 0.31 is the lens at 0.1 plus the design's Lscreen
  // and has to follow a change of that start value.
  const Line lines[] = {
      {"coil's ampere-turns (NI)", {engine::designerText(c.NI, "A"), engine::designerText(*p.NI, "A")}},
      {"spot radius (minRadius, spot)", {engine::designerText(c.minRadius, "m"), engine::designerText(*p.spot, "m")}},
      {"screen Z (screenZ)", {engine::designerText(c.screenZ, "m"), engine::designerText(0.31, "m")}},
      {"beam radius at the lens (Rx, lensRadius)",
       {engine::designerText(0.011f, "m"), engine::designerText(*p.lensRadius, "m")}},
      {"cathode radius Rk (Rk)", {engine::designerText(c.Rk, "m"), engine::designerText(*p.Rk, "m")}},
      {"beta", {engine::designerText(c.beta, "rad")}},
      {"spotSpherical", {engine::designerText(*p.spotSpherical, "m")}},
  };
  for (const Line& line : lines) {
    EXPECT_EQ(cellsOf(run.out, line.what), line.cells) << run.out;
  }
  const nlohmann::json both = nlohmann::json::parse(run.file("both.json"));
  EXPECT_EQ(both["physical"]["model"], "physical");
  EXPECT_EQ(both["physical"]["results"]["NI"].get<double>(), *p.NI);
  // JSON numbers are read as double; cast back to float they must equal the classic model's float
  // exactly.
  EXPECT_EQ(static_cast<float>(both["classic"]["results"]["minRadius"].get<double>()), c.minRadius);
  EXPECT_NE(run.err.find("crtbeam: warning: physical: anodePotential: "), std::string::npos) << run.err;
  // then what each model means by each quantity they share, one line each
  const std::string meanings = run.out.substr(run.out.find("\nWhat the two models mean"));
  for (const service::QuantityPair& pair : service::modelPairs()) {
    // A quantity that has the same name in both models is listed once, otherwise as the classic
    // name, a comma and the physical name.
    const std::string names = pair.classic.name == pair.physical.name
                                  ? std::string(pair.classic.name)
                                  : std::string(pair.classic.name) + ", " + std::string(pair.physical.name);
    EXPECT_NE(meanings.find("\n  " + names + ": " + std::string(pair.differs) + "\n"), std::string::npos)
        << names << "\n" << meanings;
  }

  // With both models a single refusal ends the whole run, and standard output stays empty rather
  // than showing one model's half of the table.
  for (const char* arguments : {"--column c.png", "--results r.txt", "--trajectory t.csv",
                                "--set Qx=1", "--set RkRa=2.1", "--set RkRa=7"}) {
    ProgramRun refused;
    runProgram(refused, std::string("run --model both --set rays=0 --lens 0.1 ") + arguments);
    EXPECT_EQ(refused.status, 2) << arguments;
    EXPECT_EQ(refused.out, "") << arguments;
  }
}

}  // namespace
}  // namespace crtbeam::commands

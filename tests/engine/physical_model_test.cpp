// The physical model behind the door gives what its column gives when called directly: the
// figures by name, the warnings, the trajectory and the summary; its tables name every input
// and figure of the column with their units; inputs it cannot take are refused with the names
// of the inputs.
#include "engine/physical_model.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "engine/models.hpp"
#include "engine/physical/column.hpp"
#include "engine/physical/constants.hpp"

namespace crtbeam::engine {
namespace {

// Every test reaches the model through this reference, so physicalModel() must not return null
// here.
const Model& physical() { return *physicalModel(); }

// An unknown name is recorded as a failure, but the test goes on with index 0 instead of reading
// an empty optional. After a renamed input, look for this failure first: later expectations then
// speak about the model's first input.
std::size_t input(std::string_view name) {
  const auto found = findInput(physical(), name);
  EXPECT_TRUE(found) << name;
  return found.value_or(0);
}

// The start values without traced rays: the envelope's column, as most of these tests take it.
Design envelopeDesign() {
  Design design{physical()};
  // Has to match column.rays = 0 in envelopeColumn(): the two are compared for exact equality, so
  // turning the rays off on one side only would set an envelope against traced rays.
  design.set(input("rays"), 0);
  return design;
}

// The column's counterpart of envelopeDesign(), with its other inputs left at the column's own
// start values.
physical::ColumnDesign envelopeColumn() {
  physical::ColumnDesign column;
  column.rays = 0;
  return column;
}

// A design of the door and the same design of the column.
struct Pair {
  // Each member starts from its own side's start values. Comparing them makes sense only while
  // those agree, which the test of the tables checks for the inputs listed in columnInputNames().
  Design design = envelopeDesign();
  physical::ColumnDesign column = envelopeColumn();
};

// One input by its name at the door. Choices and counts are given as plain numbers too, e.g.
// {"coil", 1}, since the door takes every input as a double; designOf() casts them for the column.
struct Setting {
  const char* name;
  double value;
};

// Writes each setting to both sides, so that a case is stated once and cannot differ between them.
// The lens has its own argument because the door does not list it among its inputs. Nothing is
// range-checked here: cases meant to be refused are built the same way, and the refusal comes from
// evaluate().
Pair designOf(std::initializer_list<Setting> settings, double lens = 0.1) {
  Pair pair;
  pair.design.setLens(lens);
  pair.column.lens = lens;
  for (const Setting& s : settings) {
    pair.design.set(input(s.name), s.value);
    // The inputs named in these branches are assigned by hand; coil, cathodeField, rays and focus
    // also need a cast to the column's type. The cast relies on the door's choice number being the
    // enumerator's value.
    if (std::string_view(s.name) == "coil") {
      pair.column.coil = static_cast<physical::CoilKind>(static_cast<int>(s.value));
    } else if (std::string_view(s.name) == "dE") {
      pair.column.dE = s.value;
    } else if (std::string_view(s.name) == "apertureRadius") {
      pair.column.apertureRadius = s.value;
    } else if (std::string_view(s.name) == "cathodeField") {
      pair.column.cathodeField = static_cast<physical::CathodeField>(static_cast<int>(s.value));
    } else if (std::string_view(s.name) == "rays") {
      pair.column.rays = static_cast<int>(s.value);
    } else if (std::string_view(s.name) == "focus") {
      pair.column.focus = static_cast<physical::FocusBy>(static_cast<int>(s.value));
    } else {
      // The remaining inputs go through the table of member pointers. A name the door knows but
      // that has neither a branch above nor an entry here changes the design alone and leaves the
      // column at its start value, so a new input needs one of the two.
      for (const physical::ColumnInputName& name : physical::columnInputNames()) {
        if (name.name == s.name) pair.column.*(name.input) = s.value;
      }
    }
  }
  return pair;
}

// The column writes a pure number's unit as "1", the door as an empty string.
std::string unitOf(std::string_view columnUnit) {
  return columnUnit == "1" ? "" : std::string(columnUnit);
}

TEST(PhysicalModel, ItsTablesNameEveryInputAndFigureOfTheColumn) {
  // An assertion, not an expectation: physical() dereferences this pointer in the lines below.
  ASSERT_NE(physicalModel(), nullptr);
  EXPECT_EQ(std::get<const Model*>(findModel("physical")), physicalModel());
  EXPECT_EQ(physical().precision(), Precision::Double);
  for (const physical::ColumnInputName& name : physical::columnInputNames()) {
    if (name.name == "lens") continue;  // the design's lens position
    const auto k = findInput(physical(), name.name);
    ASSERT_TRUE(k) << name.name;
    const InputSpec& spec = physical().inputs()[*k];
    EXPECT_EQ(spec.unit, unitOf(name.unit)) << name.name;
    // Exact equality on purpose: a start value copied into the door's table by hand and later
    // changed on one side only fails here.
    EXPECT_EQ(spec.start, physical::ColumnDesign{}.*(name.input)) << name.name;
    EXPECT_TRUE(spec.accepts(spec.start)) << name.name;
  }
  // Neither may be found: "Rx" is no input at all, and the lens position is set by setLens(), not
  // by set().
  EXPECT_FALSE(findInput(physical(), "Rx"));
  EXPECT_FALSE(findInput(physical(), "lens"));
  const InputSpec& coil = physical().inputs()[input("coil")];
  ASSERT_EQ(coil.choices.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // The order matters as well as the names: choice k must be enumerator k, because the input's
    // number is cast straight to CoilKind.
    EXPECT_EQ(coil.choices[k].name, physical::coilKindName(static_cast<physical::CoilKind>(k)));
  }
  const InputSpec& dE = physical().inputs()[input("dE")];
  EXPECT_TRUE(dE.hasAutomatic());
  // A fresh design leaves the spread automatic instead of holding a number; the text for that
  // state is "auto".
  EXPECT_TRUE(isAutomatic(Design(physical()).value(input("dE"))));
  EXPECT_EQ(inputText(dE, kAutomatic), "auto");
  for (const physical::ColumnFigureName& name : physical::columnFigureNames()) {
    const auto k = findFigure(physical(), name.name);
    ASSERT_TRUE(k) << name.name;
    EXPECT_EQ(physical().figures()[*k].unit, unitOf(name.unit)) << name.name;
    EXPECT_FALSE(physical().figures()[*k].meaning.empty()) << name.name;
  }
  // The roles refer to figures by name, so a renamed figure has to be renamed there too.
  EXPECT_TRUE(findFigure(physical(), physical().roles().spot));
  EXPECT_TRUE(findFigure(physical(), physical().roles().excitation));
}

// Each value is tried on its own through checkInput(). Refusals that depend on several inputs
// together are in RefusedInputsEndWithAMessageThatNamesThem.
TEST(PhysicalModel, RangesRefuseWhatCannotMakeAColumn) {
  struct Case {
    const char* name;
    double value;
    bool accepted;
  };
  // Where a range has closed ends, the end itself and a value just past it are both listed: RkRa
  // takes 1.1 and 6.0 but not 1.09 or 6.01, and rays takes 10000 but neither 10001 nor the
  // fraction 2.5.
  const Case cases[] = {
      {"RkRa", 1.1, true},  {"RkRa", 6.0, true},   {"RkRa", 1.09, false}, {"RkRa", 6.01, false},
      {"RkRa", 2.1, true},  {"j", 0, false},       {"Ua", -1, false},     {"R0", 0, false},
      {"S", 0, true},       {"S", -1e-3, false},   {"TK", 0, true},       {"dE", 0, true},
      {"dE", -0.1, false},  {"coil", 2, true},     {"coil", 3, false},    {"Z0", -0.01, true},
      {"U2", 0, false},     {"Lscreen", 0, false}, {"halfWidth", 0, false},
      {"cathodeField", 1, true}, {"cathodeField", 2, false}, {"apertureRadius", 0, false},
      {"apertureRadius", 1e-4, true}, {"apertureZ", 0, true}, {"apertureZ", -1e-3, false},
      {"rays", 0, true},    {"rays", 2000, true},  {"rays", 10000, true}, {"rays", 10001, false},
      {"rays", -1, false},  {"rays", 2.5, false},  {"focus", 1, true},     {"focus", 2, false},
      // a column's extent: the screen within 10 m of the coil
      {"Lscreen", 10, true}, {"Lscreen", 10.001, false}, {"Lscreen", 1e5, false},
  };
  for (const Case& c : cases) {
    // The optional holds the refusal's message and is empty when the value is accepted, hence the
    // negation in the comparison.
    const std::optional<std::string> refused = physical().checkInput(input(c.name), c.value);
    EXPECT_EQ(!refused, c.accepted) << c.name << " = " << c.value;
    if (refused && std::string_view(c.name) != "coil" && std::string_view(c.name) != "cathodeField" &&
        std::string_view(c.name) != "focus") {
      // rfind with position 0 can match only at the very start, so this asks that the message
      // begin with, for example, "RkRa = ". The three choice inputs are left out of this check.
      EXPECT_EQ(refused->rfind(std::string(c.name) + " = ", 0), 0u) << *refused;
    }
  }
  EXPECT_TRUE(physical().inputs()[input("dE")].accepts(kAutomatic));
  // no aperture: the input left out, typed none
  const InputSpec& aperture = physical().inputs()[input("apertureRadius")];
  EXPECT_TRUE(aperture.accepts(kAutomatic));
  EXPECT_TRUE(isAutomatic(Design(physical()).value(input("apertureRadius"))));
  EXPECT_EQ(inputText(aperture, kAutomatic), "none");
  EXPECT_FALSE(physical().inputs()[input("TK")].accepts(kAutomatic));
  // and the coil within 10 m of the anode plane
  for (const auto& [lens, accepted] : std::vector<std::pair<double, bool>>{
           {0, true}, {10, true}, {-0.001, false}, {10.001, false}, {96644, false}, {1e30, false}}) {
    // Only the lens differs from the start design, so a refusal by checkDesign() can be put down
    // to the lens.
    Design design{physical()};
    design.setLens(lens);
    const auto refused = physical().checkLens(lens);
    EXPECT_EQ(!refused, accepted) << lens;
    EXPECT_EQ(!physical().checkDesign(design), accepted) << lens;
    if (refused) {
      EXPECT_EQ(refused->rfind("lens = ", 0), 0u) << *refused;
      EXPECT_NE(refused->find("from 0 to 10 m"), std::string::npos) << *refused;
      // evaluate() is called without heeding the refusal, as a careless caller might: it has to
      // refuse by itself, and the trajectory, though asked for, must be missing or have no rows.
      const Evaluation evaluation = physical().evaluate(design, {true, true});
      EXPECT_FALSE(evaluation.outcome.ok());
      EXPECT_TRUE(!evaluation.trajectory || evaluation.trajectory->rows() == 0);
    }
  }
}

TEST(PhysicalModel, TheTrajectoryIsBoundedWhateverTheDesign) {
  // the longest column the model takes: a row about every 2 mm instead of every 0.5 mm
  Design design = envelopeDesign();
  // Both lengths at their upper limits put the screen at 20 m. Rows about 2 mm apart make some 10
  // 000, inside the bounds of 8 000 and 20 000 below.
  design.setLens(10);
  design.set(input("Lscreen"), 10);
  // The first flag asks for the trajectory, the second for the summary.
  const Evaluation longest = physical().evaluate(design, {true, false});
  ASSERT_TRUE(longest.trajectory);
  const std::size_t rows = longest.trajectory->rows();
  EXPECT_GT(rows, 8000u);
  EXPECT_LT(rows, 20000u);
  // the usual column keeps its rows every 0.5 mm at most
  const Evaluation usual = physical().evaluate(envelopeDesign(), {true, false});
  ASSERT_TRUE(usual.trajectory);
  // 0.31 m in steps of 0.5 mm is 620 rows.
  EXPECT_GT(usual.trajectory->rows(), 0.31 / 0.5e-3);
}

// The door's evaluation against the column's, figure by figure.
void expectSameAsTheColumn(const Pair& pair, const std::string& what) {
  // Numbers are compared with no tolerance: the door has to hand the same inputs to the same
  // calculation, and even a unit conversion there and back could fail this. A failed assertion
  // leaves only this helper, so the caller's loop still goes on to its next case.
  physical::ColumnOptions options;
  options.trajectory = true;
  const physical::ColumnResult want = physical::evaluateColumn(pair.column, options);
  ASSERT_TRUE(want.ok()) << what;
  const Evaluation got = physical().evaluate(pair.design, {true, true});
  ASSERT_TRUE(got.outcome.ok()) << what << got.outcome.message;
  for (const physical::ColumnFigureName& name : physical::columnFigureNames()) {
    const std::optional<double> value = got.figure(*findFigure(physical(), name.name));
    const std::optional<double> wanted = want.figures.*(name.figure);
    // Whether a figure exists is compared before its value: a figure the column could not give
    // must be absent at the door, not 0.
    ASSERT_EQ(value.has_value(), wanted.has_value()) << what << " " << name.name;
    if (value) {
      EXPECT_EQ(*value, *wanted) << what << " " << name.name;
    }
  }
  // The screen's position is expected as a sum of two inputs, and the spot's plane, an enumerator
  // in the column, as a flag of 1 or 0.
  EXPECT_EQ(got.figure(*findFigure(physical(), "screenZ")),
            pair.column.lens + pair.column.Lscreen);
  ASSERT_TRUE(want.figures.spotPlane);
  EXPECT_EQ(got.figure(*findFigure(physical(), "spotAtImage")),
            *want.figures.spotPlane == physical::SpotPlane::Image ? 1.0 : 0.0);

  ASSERT_EQ(got.warnings.size(), want.warnings.size()) << what;
  for (std::size_t k = 0; k < want.warnings.size(); ++k) {
    // Warnings are matched by index, so the door has to keep the column's order.
    const Warning& w = got.warnings.items()[k];
    EXPECT_EQ(w.kind, physical::columnWarningName(want.warnings[k].kind)) << what;
    EXPECT_EQ(w.Z, want.warnings[k].Z);
    EXPECT_EQ(w.value, want.warnings[k].value);
    EXPECT_EQ(physical().describeWarning(w).rfind(std::string(w.kind) + ": ", 0), 0u);
  }
  // A coil too weak to focus is a result and not a failure: the outcome stays ok and only the
  // verdict changes to NoFocus.
  const bool weak = std::any_of(want.warnings.begin(), want.warnings.end(), [](const auto& w) {
    return w.kind == physical::ColumnWarningKind::CoilTooWeak;
  });
  EXPECT_EQ(got.verdict, weak ? Verdict::NoFocus : Verdict::Design) << what;

  // the trajectory: the continuous envelope, its five columns
  ASSERT_TRUE(got.trajectory);
  const Trajectory& t = *got.trajectory;
  ASSERT_EQ(t.columns.size(), 5u);
  std::string labels;
  for (const TrajectoryColumn& column : t.columns) labels += std::string(column.label) + ",";
  EXPECT_EQ(labels, "Z (m),R (m),dR/dZ,U (V),B (T),");
  ASSERT_EQ(t.rows(), want.trajectory.size());
  for (std::size_t row = 0; row < t.rows(); ++row) {
    const physical::TrajectoryPoint& p = want.trajectory[row];
    const double values[] = {p.Z, p.R, p.dR, p.U, p.B};
    for (std::size_t c = 0; c < 5; ++c) {
      // The door stores its table by column and then row, the column as one struct per row.
      ASSERT_EQ(t.values[c][row], values[c]) << row;
    }
  }
  ASSERT_EQ(t.parts.size(), 1u);
  // The end of a part is one past its last row, so a single part covers the whole table.
  EXPECT_EQ(t.parts[0].end, t.rows());

  // the summary: the model, every input, every figure in SI, each warning with its message
  ASSERT_TRUE(got.summary);
  const Json& s = *got.summary;
  EXPECT_EQ(s["model"], "physical");
  for (const InputSpec& spec : physical().inputs()) {
    EXPECT_TRUE(s["inputs"].contains(std::string(spec.name))) << spec.name;
  }
  // The summary gives the spread that was used, never "auto": without a given dE it is the default
  // that follows from the cathode's temperature.
  const double dE = pair.column.dE.value_or(physical::defaultEnergySpread(pair.column.TK));
  EXPECT_EQ(s["inputs"]["dE"].get<double>(), dE);
  EXPECT_EQ(s["inputs"]["coil"], physical::coilKindName(pair.column.coil));
  EXPECT_EQ(s["lens"]["Z"].get<double>(), pair.column.lens);
  for (std::size_t k = 0; k < physical().figures().size(); ++k) {
    const FigureSpec& figure = physical().figures()[k];
    const Json& member = s["results"][std::string(figure.name)];
    // A figure without a value stays in the results as null, so a reader finds the same keys for
    // every evaluated design.
    if (!got.figure(k)) {
      EXPECT_TRUE(member.is_null()) << figure.name;
    } else if (figure.kind == FigureKind::Flag) {
      EXPECT_EQ(member.get<bool>(), *got.figure(k) != 0) << figure.name;
    } else {
      EXPECT_EQ(member.get<double>(), *got.figure(k)) << figure.name;
    }
  }
  EXPECT_EQ(s["results"]["spotPlane"], physical::spotPlaneName(*want.figures.spotPlane));
  ASSERT_EQ(s["warnings"].size(), want.warnings.size());
  for (const Json& w : s["warnings"]) EXPECT_FALSE(w["message"].get<std::string>().empty());
  EXPECT_EQ(s["outcome"]["status"], 0);
  EXPECT_EQ(s["outcome"]["calculation"], "done");
}

TEST(PhysicalModel, EvaluatesAsTheColumnDoes) {
  struct Case {
    const char* what;
    std::initializer_list<Setting> settings;
    double lens;
  };
  // The cases cover each kind of coil, a given spread, the shielded cathode, an aperture and
  // traced rays. The ray case keeps to 12 rays, since equality with the column does not depend on
  // how many there are.
  const Case cases[] = {
      {"the worked design, a loop", {}, 0.1},
      {"a solenoid", {{"coil", 1}, {"Lc", 0.03}, {"Tc", 0.012}}, 0.12},
      {"a shrouded lens", {{"coil", 2}, {"halfWidth", 0.015}, {"U2", 25000}}, 0.09},
      {"a cold cathode, its spread given", {{"TK", 300}, {"dE", 0.5}}, 0.1},
      {"a loop too wide to focus", {{"Rm", 50}}, 0.1},
      {"a shielded gun", {{"cathodeField", 1}}, 0.1},
      {"an aperture in front of the coil", {{"apertureRadius", 3e-4}, {"apertureZ", 0.02}}, 0.1},
      {"a few traced rays at the envelope's focus", {{"rays", 12}, {"focus", 1}}, 0.1},
  };
  for (const Case& c : cases) {
    const Pair pair = designOf(c.settings, c.lens);
    expectSameAsTheColumn(pair, c.what);
  }
}

TEST(PhysicalModel, AnAutomaticEnergySpreadFollowsTheCathodesTemperature) {
  // dE is not among the settings, so it stays automatic on both sides.
  Pair hot = designOf({{"TK", 2000}});
  const Evaluation automatic = physical().evaluate(hot.design, {false, true});
  // 2.45 k TK / e at 2000 K is about 0.422 eV.
  EXPECT_DOUBLE_EQ((*automatic.summary)["inputs"]["dE"].get<double>(),
                   2.45 * physical::kBoltzmann * 2000 / physical::kElementaryCharge);
  hot.design.set(input("dE"), 2.45 * physical::kBoltzmann * 2000 / physical::kElementaryCharge);
  const Evaluation given = physical().evaluate(hot.design);
  const std::size_t chromatic = *findFigure(physical(), "spotChromatic");
  // Typing the automatic value in by hand must not change the figure, which shows that the
  // summary's number is the one the calculation used.
  EXPECT_EQ(given.figure(chromatic), automatic.figure(chromatic));
  // and differs from the start temperature's
  const Evaluation start = physical().evaluate(envelopeDesign());
  // The wide margin shows that the temperature reaches the spot figure itself and not only the
  // summary's text.
  EXPECT_GT(*automatic.figure(chromatic), 1.5 * *start.figure(chromatic));
}

TEST(PhysicalModel, RefusedInputsEndWithAMessageThatNamesThem) {
  struct Case {
    const char* what;
    std::initializer_list<Setting> settings;
    // The names as the summary lists them. They are compared as a whole vector, so their order
    // counts and no further name may appear; a refusal that comes from a combination names every
    // input listed here, such as Rm with Tc.
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {"RkRa beyond the table's range", {{"RkRa", 7}}, {"RkRa"}},
      {"no current density", {{"j", 0}}, {"j"}},
      {"a cap wider than the cathode", {{"R0", 0.01}}, {"j", "R0", "Ua", "RkRa"}},
      {"a solenoid wound through the axis", {{"coil", 1}, {"Tc", 0.2}}, {"Rm", "Tc"}},
      {"an aperture behind the coil", {{"apertureRadius", 3e-4}, {"apertureZ", 0.2}},
       {"lens", "apertureZ"}},
  };
  for (const Case& c : cases) {
    const Pair pair = designOf(c.settings);
    const Evaluation got = physical().evaluate(pair.design, {true, true});
    EXPECT_FALSE(got.outcome.ok()) << c.what;
    EXPECT_EQ(got.outcome.status, 2) << c.what;
    EXPECT_EQ(got.verdict, Verdict::Failed) << c.what;
    // A refused design has no figures; the first stands for them all.
    EXPECT_FALSE(got.figure(0)) << c.what;
    for (const std::string& name : c.inputs) {
      EXPECT_NE(got.outcome.message.find(name + " = "), std::string::npos) << got.outcome.message;
    }
    const Json& s = *got.summary;
    // For a refused design the results are left out altogether, unlike a single missing figure of
    // an evaluated one, which is null.
    EXPECT_FALSE(s.contains("results")) << c.what;
    EXPECT_EQ(s["outcome"]["status"], 2);
    EXPECT_EQ(s["outcome"]["inputs"].get<std::vector<std::string>>(), c.inputs) << c.what;
    EXPECT_EQ(s["outcome"]["message"], got.outcome.message);
  }
}

TEST(PhysicalModel, ABatchGivesEachDesignsOwnEvaluation) {
  std::vector<Design> designs;
  for (int k = 0; k < 6; ++k) {
    Design design = envelopeDesign();
    // Lens positions from 0.06 m to 0.135 m, all different, so that results returned in the wrong
    // order would show.
    design.setLens(0.06 + 0.015 * k);
    if (k == 3) design.set(input("RkRa"), 9);  // refused, among the others
    designs.push_back(design);
  }
  const std::vector<Evaluation> batch = evaluateAll(designs, 3);
  // Refused designs keep their place: the batch has one evaluation per design, which the indexing
  // below relies on.
  ASSERT_EQ(batch.size(), designs.size());
  for (std::size_t k = 0; k < designs.size(); ++k) {
    const Evaluation single = physical().evaluate(designs[k]);
    EXPECT_EQ(batch[k].outcome.kind, single.outcome.kind) << k;
    for (std::size_t f = 0; f < physical().figures().size(); ++f) {
      // Compares optionals: for the refused design both sides are empty, for the others the values
      // must be equal to the last digit.
      EXPECT_EQ(batch[k].figure(f), single.figure(f)) << k << " " << f;
    }
  }
}

}  // namespace
}  // namespace crtbeam::engine

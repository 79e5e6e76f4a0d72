// The door: the classic model behind it gives what its own calculation gives, to the bit, for
// single designs, batches and the requests of a trajectory and a summary; its tables describe
// its record; the registry answers for every name.
#include "engine/model.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/classic/batch.hpp"
#include "engine/classic_model.hpp"
#include "engine/models.hpp"

namespace crtbeam::engine {
namespace {

// Comparing bit patterns is stricter than ==: 0.0f and -0.0f count as different, and a NaN equals
// a NaN of the same bits.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

const Model& classic() { return classicModel(); }

// The evaluation equals the classic result: outcome, each figure of the table through its own
// field, the warnings.
void expectSame(const Evaluation& got, const classic::PointResult& want, const std::string& what) {
  // The evaluation holds the outcome's kind and step as names, so the classic enum values go
  // through their name functions before they are compared.
  EXPECT_EQ(got.outcome.kind, classic::outcomeName(want.outcome.kind)) << what;
  EXPECT_EQ(got.outcome.step, classic::stepName(want.outcome.step)) << what;
  EXPECT_EQ(got.outcome.status, want.outcome.status) << what;
  EXPECT_EQ(got.outcome.code, want.outcome.code) << what;
  EXPECT_EQ(got.outcome.report, want.outcome.report()) << what;
  const classic::Figures& f = want.figures;
  // The order here must be that of the model's figure table, since both are read with the same
  // index k. The nine floats take 0 to 8 and the two convergence flags follow at 9 and 10, so a
  // figure added to the table in between shifts everything after it.
  const float numbers[] = {f.lensZ, f.screenZ, f.throwDistance, f.minRadius, f.beta,
                           f.lensPower, f.NI, f.Rk, f.Ra};
  const auto figures = classic().figures();
  for (std::size_t k = 0; k < figures.size(); ++k) {
    const std::optional<double> value = got.figure(k);
    // A failed calculation must leave every figure empty rather than zero. The loop goes on to the
    // next figure, and the warnings below are still compared.
    if (!want.outcome.ok()) {
      EXPECT_FALSE(value) << what << " " << figures[k].name;
      continue;
    }
    ASSERT_TRUE(value) << what << " " << figures[k].name;
    if (k < std::size(numbers)) {
      // Casting back to float would hide a double that merely rounds to the right float. The exact
      // comparison on the next line rules that out, while this one tells the two zeros apart.
      EXPECT_EQ(bits(static_cast<float>(*value)), bits(numbers[k])) << what << " " << figures[k].name;
      EXPECT_EQ(*value, static_cast<double>(numbers[k])) << what;  // a float, widened
    } else {
      // The flags have no float of their own in the array above. They come out as 1.0 or 0.0,
      // index 9 for the first pass and 10 for the second.
      EXPECT_EQ(*value, (k == 9 ? f.firstPassConverged : f.secondPassConverged) ? 1.0 : 0.0);
    }
  }
  const auto wanted = want.warnings.items();
  // The loop below indexes both lists, so their sizes must agree first. A failed ASSERT leaves
  // only this helper; the calling test carries on with its next design.
  ASSERT_EQ(got.warnings.size(), wanted.size()) << what;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    const Warning& warning = got.warnings.items()[k];
    EXPECT_EQ(warning.kind, classic::warningName(wanted[k].kind)) << what;
    EXPECT_EQ(warning.pass, wanted[k].pass) << what;
    EXPECT_EQ(warning.Z, static_cast<double>(wanted[k].Z)) << what;
    EXPECT_EQ(warning.value, static_cast<double>(wanted[k].value)) << what;
    EXPECT_EQ(classic().describeWarning(warning), classic::describeWarning(wanted[k])) << what;
  }
}

// Random designs around the worked run, some of which fail (a gap of 0, a lens beyond the
// first pass, an Rk/Ra that is no key).
std::vector<Design> randomDesigns(std::size_t count, unsigned seed) {
  // The fixed seed makes a failure repeatable, and the index in the failure text then names the
  // same design on the next run.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::size_t S = *findInput(classic(), "S");
  const std::size_t U2 = *findInput(classic(), "U2");
  const std::size_t Rx = *findInput(classic(), "Rx");
  const std::size_t RkRa = *findInput(classic(), "RkRa");
  const auto keys = classic().inputs()[RkRa].keys;
  std::vector<Design> designs;
  for (std::size_t k = 0; k < count; ++k) {
    Design design(classic());
    // The lens lies between 0.01 and 0.17 m while the first pass ends near 0.15 m, so some of the
    // draws fall beyond it.
    design.setLens(0.01 + 0.16 * unit(random));
    design.set(U2, 20000 + 40000 * unit(random));
    design.set(Rx, 0.005 + 0.05 * unit(random));
    design.set(RkRa, keys[random() % keys.size()]);
    // These overrides must follow the regular values, or the random key would replace the bad one.
    // The gap is 0 at k = 5, 18, 31 and so on, the Rk/Ra is bad at k = 3, 20, 37 and so on; k =
    // 122 gets both, which only a list longer than 122 designs reaches.
    if (k % 13 == 5) design.set(S, 0);
    if (k % 17 == 3) design.set(RkRa, 2.1);
    designs.push_back(design);
  }
  return designs;
}

TEST(ClassicModelTables, DescribeTheRecordAndItsStartValues) {
  const auto inputs = classic().inputs();
  ASSERT_EQ(inputs.size(), formulas::kInputParameters.size());
  const formulas::InputParameters start;
  const Design design(classic());
  std::set<std::string_view> names;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    EXPECT_EQ(inputs[k].name, formulas::kInputParameterNames[k].name);
    // The expected value is read from a default-constructed record through the member pointer in
    // the name table, so no start value is repeated here.
    EXPECT_EQ(inputs[k].start, start.*(formulas::kInputParameterNames[k].field)) << inputs[k].name;
    EXPECT_EQ(design.value(k), inputs[k].start);
    EXPECT_EQ(inputs[k].precision, Precision::Float);
    EXPECT_FALSE(inputs[k].meaning.empty());
    // insert reports false for a name already in the set. Inputs are looked up by name, so each
    // name has to be unique.
    EXPECT_TRUE(names.insert(inputs[k].name).second);
  }
  // The start value is a float widened to double, about 0.1000000015, so a comparison with the
  // double 0.1 would fail.
  EXPECT_EQ(design.lens(), static_cast<double>(0.1f));
  // Rk/Ra takes the keys of the gun's table only
  const InputSpec& RkRa = inputs[*findInput(classic(), "RkRa")];
  ASSERT_EQ(RkRa.keys.size(), formulas::LangmuirTable.size());
  EXPECT_TRUE(RkRa.accepts(static_cast<double>(2.8f)));
  EXPECT_FALSE(RkRa.accepts(static_cast<double>(2.1f)));
  // Only an input with a list of keys is restricted to them; U2 has no range check here, and even
  // a large negative value is accepted.
  EXPECT_TRUE(inputs[*findInput(classic(), "U2")].accepts(-1e30));
  const auto units = [&](std::string_view name) { return inputs[*findInput(classic(), name)].unit; };
  EXPECT_EQ(units("j"), "A/m2");
  EXPECT_EQ(units("RkRa"), "");
  EXPECT_EQ(units("U2"), "V");
  EXPECT_EQ(figureNames(classic()),
            "lensZ, screenZ, throw, minRadius, beta, lensPower, NI, Rk, Ra, firstPassConverged, "
            "secondPassConverged");
  // The roles give figures by name, so each name must be found in the figure table.
  for (const FigureRoles roles = classic().roles(); const auto name : {roles.spot, roles.excitation}) {
    EXPECT_TRUE(findFigure(classic(), name)) << name;
  }
}

TEST(ClassicModelTables, ValuesAreKeptAsFloatsAndRefusedValuesNamed) {
  Design design(classic());
  const std::size_t U2 = *findInput(classic(), "U2");
  design.set(U2, 0.1);
  EXPECT_EQ(design.value(U2), static_cast<double>(0.1f));
  design.setLens(0.07);
  EXPECT_EQ(design.lens(), static_cast<double>(0.07f));
  // An empty result means that the design is accepted; otherwise it holds the message.
  EXPECT_FALSE(classic().checkDesign(design));
  design.set(*findInput(classic(), "RkRa"), 2.1);
  const auto message = classic().checkDesign(design);
  ASSERT_TRUE(message);
  // The design has rounded 2.1 to a float by now, so the expected message is built from 2.1f.
  EXPECT_EQ(*message, classic::unknownRkRaMessage(2.1f));
  // Both calls get the same widened float. The precision decides whether the text is the shortest
  // for the float or shows the digits that the double really has.
  EXPECT_EQ(numberText(Precision::Float, 0.1f), "0.1");
  EXPECT_EQ(numberText(Precision::Double, 0.1f), "0.10000000149011612");
}

TEST(ClassicModelDoor, EachDesignIsTheClassicCalculationToTheBit) {
  for (const Design& design : randomDesigns(120, 20)) {
    const classic::PointResult want =
        classic::computePoint(classicInputs(design), static_cast<float>(design.lens()));
    const std::string what = "lens " + numberText(Precision::Float, design.lens());
    expectSame(classic().evaluate(design), want, what);
    // the requests of a trajectory and a summary change nothing of the rest
    const Evaluation full = classic().evaluate(design, {true, true});
    expectSame(full, want, what + " with trajectory and summary");
    // The summary is dereferenced below, so this has to stop the test if either part is absent.
    ASSERT_TRUE(full.trajectory && full.summary);
    EXPECT_EQ((*full.summary)["outcome"]["status"], want.outcome.status) << what;
    if (want.outcome.kind == classic::OutcomeKind::LensRejected) {
      EXPECT_NE(full.outcome.message.find("0.9 %"), std::string::npos) << what;
      EXPECT_EQ((*full.summary)["outcome"]["message"], full.outcome.message) << what;
    }
  }
}

TEST(ClassicModelDoor, BatchesAreSingleEvaluationsOnAnyNumberOfThreads) {
  std::vector<Design> designs = randomDesigns(300, 21);
  // points that share their inputs and differ in the lens share a first pass
  for (std::size_t k = 0; k < 100; ++k) {
    // Only the lens differs from the start values, running from 0.02 to 0.1388 m, which stays
    // inside the first pass.
    Design design(classic());
    design.setLens(0.02 + 0.0012 * static_cast<double>(k));
    designs.push_back(design);
  }
  for (const int jobs : {1, 3}) {
    // The callback writes this plain variable, so the check expects calls that do not overlap, the
    // last one reporting the full count of 400.
    std::size_t lastProgress = 0;
    const std::vector<Evaluation> got =
        evaluateAll(designs, jobs, {}, [&](std::size_t done) { lastProgress = done; });
    ASSERT_EQ(got.size(), designs.size());
    EXPECT_EQ(lastProgress, designs.size());
    for (std::size_t k = 0; k < designs.size(); ++k) {
      // Each result is checked against the design at its own index, so the order of the batch must
      // survive the threads.
      expectSame(got[k],
                 classic::computePoint(classicInputs(designs[k]),
                                       static_cast<float>(designs[k].lens())),
                 "design " + std::to_string(k) + " on " + std::to_string(jobs) + " threads");
    }
  }
  EXPECT_TRUE(evaluateAll({}, 2).empty());
}

TEST(ClassicModelDoor, VerdictsSayWhatTheFiguresAreWorth) {
  struct Case {
    const char* what;
    const char* input;
    double value;
    double lens;
    Verdict verdict;
  };
  const Case cases[] = {
      {"the worked run", "U2", 40000, 0.1, Verdict::Design},
      {"a gap of 0: a run-time error", "S", 0, 0.1, Verdict::Failed},
      // no stored row there: no failure of the design, but no figures either
      {"beyond the first pass", "U2", 40000, 0.2, Verdict::NoLensPosition},
      {"between two stored rows", "U2", 40000, 0.0305, Verdict::NoLensPosition},
      {"almost no thermal spread: the second pass does not converge", "TK", 0.001, 0.03,
       Verdict::NotConverged},
      {"the beam crosses the axis: no waist", "U2", 41010.1, 0.07146464, Verdict::NoFocus},
  };
  for (const Case& c : cases) {
    Design design(classic());
    design.set(*findInput(classic(), c.input), c.value);
    // A case can change one input only, and the crossing beam needs Ua changed as well. It is
    // picked out by the word "axis" in its description, so rewording that text, or using the word
    // in another case, changes which design is run.
    if (std::string_view(c.what).find("axis") != std::string_view::npos) {
      design.set(*findInput(classic(), "Ua"), 1200);
    }
    design.setLens(c.lens);
    const Evaluation evaluation = classic().evaluate(design);
    EXPECT_EQ(evaluation.verdict, c.verdict) << c.what;
    // The text is empty for exactly two verdicts, Design and Failed; the other three must explain
    // themselves.
    EXPECT_EQ(classic().verdictText(c.verdict).empty(),
              c.verdict == Verdict::Design || c.verdict == Verdict::Failed)
        << c.what;
  }
}

TEST(ClassicModelDoor, TheTrajectoryHoldsBothPassesAndTheDrawnEnvelope) {
  Design design(classic());
  const Evaluation evaluation = classic().evaluate(design, {true, false});
  ASSERT_TRUE(evaluation.trajectory);
  const Trajectory& trajectory = *evaluation.trajectory;
  ASSERT_EQ(trajectory.columns.size(), trajectory.values.size());
  ASSERT_EQ(trajectory.parts.size(), 2u);
  const TrajectoryPart& first = trajectory.parts[0];
  const TrajectoryPart& second = trajectory.parts[1];
  EXPECT_EQ(first.section, "firstPass");
  EXPECT_EQ(second.section, "secondPass");
  // the first pass to 0.15 m, then the second from behind the lens
  const std::vector<double>& pass = trajectory.values[0];
  // Columns are addressed by position: 0 is the pass number and 2 is Z.
  const std::vector<double>& Z = trajectory.values[2];
  // The parts are half-open row ranges that join without a gap and together cover every row.
  EXPECT_EQ(first.begin, 0u);
  EXPECT_EQ(first.end, second.begin);
  EXPECT_EQ(second.end, trajectory.rows());
  for (std::size_t k = 0; k < trajectory.rows(); ++k) {
    EXPECT_EQ(pass[k], k < first.end ? 1 : 2) << k;
  }
  EXPECT_NEAR(Z[first.end - 1], 0.15, 0.002);
  // the drawn envelope goes up to the lens row, which holds the lens's Z
  const std::size_t lensZ = *findFigure(classic(), "lensZ");
  // drawnEnd is one past the last drawn row, so the row before it is the lens row. The match is
  // exact because both numbers are the same widened float.
  EXPECT_EQ(Z[first.drawnEnd - 1], *evaluation.figure(lensZ));
  // The first pass is stored on to 0.15 m, past the lens, so Z can step back where the second part
  // begins. A drawing has to stop at drawnEnd, not at end.
  EXPECT_GT(Z[second.begin], Z[first.drawnEnd - 1]);
  EXPECT_EQ(second.drawnEnd, second.end);

  // a rejected lens: only the first pass, drawn whole
  design.setLens(0.2);
  const Evaluation rejected = classic().evaluate(design, {true, false});
  EXPECT_EQ(rejected.trajectory->parts[0].drawnEnd, rejected.trajectory->parts[0].end);
  // The second part is still present for a rejected lens, only empty, so parts[1] can be indexed
  // either way.
  EXPECT_EQ(rejected.trajectory->parts[1].begin, rejected.trajectory->parts[1].end);
}

TEST(Models, EveryNameIsAnsweredAndTheDefaultIsClassic) {
  // Models are compared by address: the lookup must hand out the one shared object, not an equal
  // copy.
  EXPECT_EQ(&defaultModel(), &classicModel());
  EXPECT_EQ(modelEntries().front().name, "classic");
  const auto found = findModel("classic");
  ASSERT_TRUE(std::holds_alternative<const Model*>(found));
  EXPECT_EQ(std::get<const Model*>(found), &classicModel());
  const auto physical = findModel("physical");
  ASSERT_TRUE(std::holds_alternative<const Model*>(physical));
  EXPECT_EQ(std::get<const Model*>(physical)->name(), "physical");
  const auto unknown = findModel("both!");
  // An unknown name gives a message in place of a model pointer, and that message lists the names
  // that would have worked.
  ASSERT_TRUE(std::holds_alternative<std::string>(unknown));
  EXPECT_NE(std::get<std::string>(unknown).find("the models are classic, physical"),
            std::string::npos);
}

}  // namespace
}  // namespace crtbeam::engine

// The classic calculation as a value: its outcomes at every step, copies after the first pass, threads, the
// observer, and the floating-point flags of its caller.
#include "engine/classic/calculation.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/classic/pipeline.hpp"
#include "calculation_test_support.hpp"
#include "files/results_file.hpp"
#include "program_run.hpp"
#include "temporary_folder.hpp"
#include "terminal/console.hpp"

namespace crtbeam::classic {
namespace {

using testing::expectSameFigures;
using testing::expectSamePoint;
using testing::with;

// The same run is made twice, first step by step through the pipeline functions on one state, then
// in one call of computePoint, and the figures must agree to the bit. The fixed numbers below also
// catch a change that shifts both ways of running alike.
TEST(ClassicCalculation, TheWorkedRunGivesTheFiguresOfThePipelineWithItsOutputs) {
  classic::CalculationState state;
  files::ResultsFile file;
  // The listing steps need an open file, and /dev/null discards their text, so only the state is
  // left to compare.
  ASSERT_TRUE(file.open("/dev/null"));
  terminal::NullConsole console;
  ASSERT_TRUE(classic::startCalculation(state, file));
  ASSERT_TRUE(classic::runFirstPass(state, console));
  classic::listFirstPass(state, console, file);
  ASSERT_TRUE(classic::placeLens(state, 0.1f));
  ASSERT_TRUE(classic::runSecondPass(state, console));
  classic::listSecondPass(state, file);
  ASSERT_TRUE(classic::computeFinalResults(state, file));

  const PointResult point = computePoint(formulas::InputParameters{}, 0.1f);
  ASSERT_TRUE(point.outcome.ok());
  EXPECT_EQ(point.outcome.step, Step::Done);
  EXPECT_EQ(point.outcome.status, 0);
  EXPECT_EQ(point.outcome.report(), "");
  expectSameFigures(point.figures, figures(state), "worked run");
  // The tolerance is half a unit of the last digit given. The throw is the screen position less
  // the lens position, 0.1442 - 0.1000 = 0.0442, so both roundings add up in it and it gets
  // 0.0001.
  EXPECT_NEAR(point.figures.lensZ, 0.1000, 0.00005);
  EXPECT_NEAR(point.figures.screenZ, 0.1442, 0.00005);
  EXPECT_NEAR(point.figures.throwDistance, 0.0442, 0.0001);
  EXPECT_NEAR(point.figures.minRadius, 6.5E-6, 0.05E-6);
  EXPECT_NEAR(point.figures.beta, 0.2438, 0.0001);
  EXPECT_NEAR(point.figures.NI, 75.4, 0.05);
  EXPECT_NEAR(point.figures.Rk, 2.475E-3, 0.0005E-3);
  EXPECT_TRUE(point.figures.firstPassConverged);
  EXPECT_TRUE(point.figures.secondPassConverged);
}

// Each row changes one input or the lens position and names the step where the run must stop. In
// the M61xx rows the status is 128 plus the last two digits of the code, so M6103 gives 131; the
// M62xx rows give 1.
TEST(ClassicCalculation, EveryFailureComesBackWithItsStepCodeReportAndStatus) {
  struct Case {
    formulas::InputParameters inputs;
    float lens;
    OutcomeKind kind;
    Step step;
    int status;
    const char* report;
  };
  // A negative Ua has no real power 1.5, and a large j pushes the arcsine's argument above 1. R0 =
  // 1e20 is squared in the current, and 1e40 is beyond the largest float, about 3.4e38. S stands
  // in a divisor and, halved, in the cosh arguments of the lens potential, so 0, 10 and 30 give
  // three different faults in the same pass.
  const Case cases[] = {
      {with({{"RkRa", 2.1f}}), 0.1f, OutcomeKind::UnknownRkRa, Step::Gun, 2, ""},
      {with({{"Ua", -1100}}), 0.1f, OutcomeKind::MathError, Step::Gun, 1,
       "\nrun-time error M6201: MATH\n- pow: DOMAIN error\n"},
      {with({{"j", 700000}}), 0.1f, OutcomeKind::MathError, Step::Gun, 1,
       "\nrun-time error M6201: MATH\n- asin: DOMAIN error\n"},
      {with({{"Rx", 0}}), 0.1f, OutcomeKind::MathError, Step::Gun, 131,
       "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n"},
      {with({{"R0", 1e20f}}), 0.1f, OutcomeKind::MathError, Step::Gun, 132,
       "\nrun-time error M6104: MATH\n- floating-point error: overflow\n"},
      {with({{"S", 0}}), 0.1f, OutcomeKind::MathError, Step::FirstPass, 131,
       "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n"},
      {with({{"S", 10}}), 0.1f, OutcomeKind::MathError, Step::FirstPass, 132,
       "\nrun-time error M6104: MATH\n- floating-point error: overflow\n"},
      {with({{"S", 30}}), 0.1f, OutcomeKind::MathError, Step::FirstPass, 1,
       "\nrun-time error M6203: MATH\n- cosh: OVERFLOW error\n"},
      {with({{"R0", 0}}), 0.1f, OutcomeKind::MathError, Step::FirstPass, 129,
       "\nrun-time error M6101: MATH\n- floating-point error: invalid\n"},
      {with({}), 0.5f, OutcomeKind::LensRejected, Step::LensPlacement, 3, ""},
      {with({}), -0.01f, OutcomeKind::LensRejected, Step::LensPlacement, 3, ""},
      // no waist behind the lens: the screen stays at 0, before the lens, and the square root
      // of the ampere-turns meets a negative lens power
      {with({{"j", 0}}), 0.1f, OutcomeKind::MathError, Step::FinalResults, 1,
       "\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n"},
      // no current, no cone: the result lines are due, the radii divide by sin 0
      {with({{"j", 0}}), 0.03f, OutcomeKind::MathError, Step::Radii, 131,
       "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n"},
  };
  for (const Case& c : cases) {
    const PointResult point = computePoint(c.inputs, c.lens);
    const std::string where = std::string(c.report) + " lens " + std::to_string(c.lens);
    EXPECT_EQ(point.outcome.kind, c.kind) << where;
    EXPECT_EQ(point.outcome.step, c.step) << where << stepName(point.outcome.step);
    EXPECT_EQ(point.outcome.status, c.status) << where;
    EXPECT_EQ(point.outcome.report(), c.report) << where;
    EXPECT_FALSE(point.outcome.ok()) << where;
    if (c.kind == OutcomeKind::MathError) {
      // The newline and "run-time error " take 16 characters, so the five from index 16 are the
      // code, such as M6201.
      EXPECT_EQ(point.outcome.code, std::string_view(c.report).substr(16, 5)) << where;
    } else {
      // The other two kinds do not come from the mathematics library: they carry no code and no
      // report, and only kind, step and status tell them apart.
      EXPECT_EQ(point.outcome.code, "") << where;
    }
  }
}

// Both descriptors are pointed at a file, which catches output by any route, stdio, streams or
// direct writes. Reaching the checks at the end shows that a failing calculation does not end the
// process.
TEST(ClassicCalculation, NothingIsWrittenToStandardOutputOrErrorAndTheProcessGoesOn) {
  const crtbeam::testing::TemporaryFolder folder;
  const std::string captured = (folder.path() / "captured").string();
  const int capture = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(capture, 0);
  // Text already waiting in the stdio buffers goes out to its old target first; otherwise it would
  // land in the capture file and fail the test.
  std::fflush(nullptr);
  // The duplicates keep the real outputs open, since dup2 closes the descriptors it replaces.
  const int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
  ::dup2(capture, STDOUT_FILENO);
  ::dup2(capture, STDERR_FILENO);
  // Failures are only counted while the outputs are redirected, because a test message printed now
  // would go into the capture file.
  int failed = 0;
  for (const auto& inputs : {with({}), with({{"S", 0}}), with({{"S", 30}}), with({{"j", 0}}),
                             with({{"Rx", 0.3f}}), with({{"RkRa", 2.1f}})}) {
    for (const float lens : {0.03f, 0.1f, 0.5f}) failed += !computePoint(inputs, lens).outcome.ok();
  }
  // This flush must come before the descriptors are restored, or text still buffered by the
  // calculations would miss the file and the test would pass wrongly.
  std::fflush(nullptr);
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
  ::close(capture);
  EXPECT_EQ(crtbeam::testing::readFile(captured), "");
  // S = 0, S = 30 and RkRa = 2.1 fail before the lens is placed, so at all three positions, which
  // makes 9. The rows of the failure table add j = 0 at two positions and the start values at 0.5,
  // so at least 12 of the 18 points fail.
  EXPECT_GT(failed, 10);
}

// The vector moves its elements as it grows, and clear() destroys the outcome that was copied. The
// copy must therefore not depend on the storage of its source for the report or the function name.
TEST(ClassicCalculation, AnOutcomeCopiedKeepsItsReport) {
  std::vector<Outcome> outcomes;
  for (int i = 0; i < 20; ++i) outcomes.push_back(computePoint(with({{"S", 30}}), 0.1f).outcome);
  const Outcome copy = outcomes.front();
  outcomes.clear();
  EXPECT_EQ(copy.report(), "\nrun-time error M6203: MATH\n- cosh: OVERFLOW error\n");
  EXPECT_EQ(copy.mathFailure().functionName, "cosh");
}

// Lens positions across the first pass: the start, the field of the immersion lens, behind
// it, the last row, beyond the pass and before it.
std::vector<float> lensPositions() {
  std::vector<float> positions = {0.0f, -0.01f, 0.2f, 0.149f, 0.15f};
  // These run from 0.0035 to 0.14 and make 45 positions with the five above.
  for (int i = 1; i <= 40; ++i) positions.push_back(0.0035f * static_cast<float>(i));
  return positions;
}

// The second pass may depend only on the state after the first pass and on the lens position. That
// is what allows one first pass to serve many lens positions, each working on its own copy.
TEST(ClassicCalculation, ACopyAfterTheFirstPassGivesAFreshRunAtEveryLensPosition) {
  const formulas::InputParameters inputSets[] = {
      with({}),
      with({{"U2", 30000}, {"Rx", 0.02f}}),
      with({{"Ua", 1200}, {"RkRa", 2.5f}, {"Rm", 0.04f}}),
      with({{"j", 0}}),      // fails at the final results or the radii
      with({{"Rx", 0.3f}}),  // a second pass that fills the table
      with({{"RkRa", 1.3f}}),
  };
  for (const formulas::InputParameters& inputs : inputSets) {
    Calculation afterFirstPass(inputs);
    ASSERT_TRUE(afterFirstPass.computeGun());
    ASSERT_TRUE(afterFirstPass.runFirstPass());
    // This copy is the reference for the last check of the loop: no use of afterFirstPass may
    // write to its table.
    const Calculation untouched = afterFirstPass;
    for (const float lens : lensPositions()) {
      const std::string where = "U2 " + std::to_string(inputs.U2) + " lens " + std::to_string(lens);
      const PointResult fresh = computePoint(inputs, lens);
      const PointResult reused = computePointAfterFirstPass(afterFirstPass, lens);
      expectSamePoint(reused, fresh, where);

      // The trajectories too, row by row.
      Calculation freshCalculation(inputs);
      // The outcomes are not checked here, as the same inputs passed both steps above.
      freshCalculation.computeGun();
      freshCalculation.runFirstPass();
      Calculation copy = afterFirstPass;
      // If only one of the two accepts the lens, their tables cannot be compared and the next
      // position is taken. If both reject it, the run goes on and the tables must still match.
      if (freshCalculation.placeLens(lens) != copy.placeLens(lens)) {
        ADD_FAILURE() << where;
        continue;
      }
      freshCalculation.runSecondPass();
      copy.runSecondPass();
      const auto& a = freshCalculation.state().table;
      const auto& b = copy.state().table;
      ASSERT_EQ(a.rowCount, b.rowCount) << where;
      // Rows count from 1, so the last one sits at index rowCount and the block from index 0 holds
      // one float more: 222 for 221 rows.
      const auto bytes = sizeof(float) * static_cast<std::size_t>(a.rowCount + 1);
      // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
      EXPECT_EQ(std::memcmp(a.Z.data(), b.Z.data(), bytes), 0) << where;
      EXPECT_EQ(std::memcmp(a.R.data(), b.R.data(), bytes), 0) << where;
      EXPECT_EQ(std::memcmp(a.dRdZ.data(), b.dRdZ.data(), bytes), 0) << where;
    }
    // The calculation the copies came from is as it was.
    EXPECT_EQ(std::memcmp(&afterFirstPass.state().table, &untouched.state().table,
                          sizeof untouched.state().table),
              0);
  }
}

// Only a calculation standing right after a successful first pass can be reused. In each other
// state tried here the function must give the result of a full run from the inputs.
TEST(ClassicCalculation, ACalculationNotJustAfterItsFirstPassIsComputedAfresh) {
  const formulas::InputParameters inputs;
  const PointResult fresh = computePoint(inputs, 0.09f);

  const Calculation notStarted(inputs);
  expectSamePoint(computePointAfterFirstPass(notStarted, 0.09f), fresh, "not started");

  Calculation placed(inputs);
  placed.computeGun();
  placed.runFirstPass();
  // The lens is placed at 0.1 but asked for at 0.09 below, so anything kept from the first placing
  // would show as a difference.
  ASSERT_TRUE(placed.placeLens(0.1f));
  // a lens that matches nothing would keep the row placed before
  expectSamePoint(computePointAfterFirstPass(placed, 0.09f), fresh, "lens placed");
  expectSamePoint(computePointAfterFirstPass(placed, 0.5f), computePoint(inputs, 0.5f),
                  "lens placed, then rejected");

  placed.runSecondPass();
  expectSamePoint(computePointAfterFirstPass(placed, 0.09f), fresh, "after the second pass");

  // The fallback must also reproduce a failure, with the same step, code and report as a fresh
  // run.
  Calculation failed(with({{"S", 0}}));
  failed.computeGun();
  EXPECT_FALSE(failed.runFirstPass());
  expectSamePoint(computePointAfterFirstPass(failed, 0.09f), computePoint(with({{"S", 0}}), 0.09f),
                  "failed first pass");
}

// Points over a range of inputs and lens positions, some of them failing.
std::vector<std::pair<formulas::InputParameters, float>> mixedPoints(int count) {
  // The fixed seed repeats the same points from run to run. The standard fixes the engine's
  // numbers but not how the distribution maps them, so another library may give other points.
  std::mt19937 random(8080);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::pair<formulas::InputParameters, float>> points;
  for (int i = 0; i < count; ++i) {
    formulas::InputParameters inputs;
    inputs.U2 = static_cast<float>(20000 + 40000 * unit(random));
    inputs.Ua = static_cast<float>(900 + 600 * unit(random));
    inputs.Rx = static_cast<float>(0.005 + 0.03 * unit(random));
    // The three conditions overlap: point 0 meets all of them, point 77 has both S = 0 and j = 0.
    if (i % 7 == 0) inputs.S = 0;         // a division by zero in the first pass
    if (i % 11 == 0) inputs.j = 0;        // no current
    if (i % 13 == 0) inputs.RkRa = 2.1f;  // no key of the table
    // The range reaches past the last row of the first pass, near 0.149, so a lens can be rejected
    // as well.
    points.emplace_back(inputs, static_cast<float>(0.16 * unit(random)));
  }
  return points;
}

TEST(ClassicCalculation, CalculationsOnSeveralThreadsAtOnceEqualTheSerialResults) {
  const auto points = mixedPoints(240);
  std::vector<PointResult> serial;
  for (const auto& [inputs, lens] : points) serial.push_back(computePoint(inputs, lens));

  constexpr int kThreads = 6;
  // The full size is set before the threads start, so each one writes to its own elements and
  // nothing is reallocated under them.
  std::vector<PointResult> parallel(points.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and outlives them through the join.
    threads.emplace_back([&, t] {
      // Thread t takes points t, t + 6, t + 12 and so on, 40 of the 240 each, with no index
      // shared.
      for (std::size_t i = static_cast<std::size_t>(t); i < points.size(); i += kThreads) {
        parallel[i] = computePoint(points[i].first, points[i].second);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int failed = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    expectSamePoint(parallel[i], serial[i], "point " + std::to_string(i));
    failed += !serial[i].outcome.ok();
  }
  EXPECT_GT(failed, 30);  // the failures ran on the threads too
  EXPECT_LT(failed, 200);
}

// The arrays are indexed directly by the pass number, 1 or 2, hence three slots.
class CountingObserver final : public Observer {
 public:
  void progressMark(int pass) override { ++marks[pass]; }
  void rowStored(int pass, std::int32_t row) override {
    // A last row of 0 means that none was seen yet, so a pass may begin at any row; after that a
    // gap or a repeat counts as out of order.
    if (row != lastRow[pass] + 1 && lastRow[pass] != 0) ++outOfOrder;
    lastRow[pass] = row;
    ++rows[pass];
  }
  int marks[3] = {0, 0, 0};
  int rows[3] = {0, 0, 0};
  std::int32_t lastRow[3] = {0, 0, 0};
  int outOfOrder = 0;
};

TEST(ClassicCalculation, TheObserverSeesEveryProgressMarkAndEveryStoredRow) {
  Calculation calculation{formulas::InputParameters{}};
  CountingObserver observer;
  ASSERT_TRUE(calculation.computeGun());
  ASSERT_TRUE(calculation.runFirstPass(&observer));
  EXPECT_EQ(observer.marks[1], 50);
  EXPECT_EQ(observer.rows[1], 221);
  EXPECT_EQ(observer.lastRow[1], 221);
  ASSERT_TRUE(calculation.placeLens(0.1f));
  ASSERT_TRUE(calculation.runSecondPass(&observer));
  // Row 169 belongs to the first pass; the second stores rows 170 to 274, which is 105.
  EXPECT_EQ(observer.rows[2], 274 - 169);
  EXPECT_EQ(observer.lastRow[2], 274);
  EXPECT_GE(observer.marks[2], 2);
  EXPECT_LE(observer.marks[2], 4);
  EXPECT_EQ(observer.outOfOrder, 0);
}

TEST(ClassicCalculation, AFailedPassStopsBeforeItsNextMarkAndRow) {
  // S = 0: the first derivative evaluation inside the immersion lens divides by zero; the
  // rows before the lens window are stored, none inside it.
  Calculation calculation{with({{"S", 0}})};
  CountingObserver observer;
  ASSERT_TRUE(calculation.computeGun());
  const Outcome outcome = calculation.runFirstPass(&observer);
  EXPECT_EQ(outcome.code, "M6103");
  const auto& table = calculation.state().table;
  ASSERT_GT(table.rowCount, 10);
  EXPECT_EQ(observer.rows[1], table.rowCount);
  // The lens window begins at Z0 - 2 Rc = 0.045 - 2 * 0.016 = 0.013.
  EXPECT_LE(table.Z[table.rowCount], 0.013f);
  EXPECT_LT(observer.marks[1], 50);
}

TEST(ClassicCalculation, TheListedRowsAreThoseOfTheListings) {
  Calculation calculation{formulas::InputParameters{}};
  ASSERT_TRUE(calculation.computeGun());
  ASSERT_TRUE(calculation.runFirstPass());
  std::vector<std::int32_t> first;
  calculation.forEachFirstPassListedRow([&](std::int32_t row) { first.push_back(row); });
  // steps 32, 7, 5, 9 from rows 1, 65, 111, 144 to 221; a segment's end starts the next
  const std::vector<std::int32_t> expected = {1,   33,  65,  65,  72,  79,  86,  93,  100,
                                              107, 111, 116, 121, 126, 131, 136, 141, 144,
                                              153, 162, 171, 180, 189, 198, 207, 216};
  EXPECT_EQ(first, expected);
  // The four segments list 3, 7, 7 and 9 rows; row 65 ends one and starts the next, so it counts
  // twice.
  EXPECT_EQ(calculation.state().firstPass.listedRows, 26);
  ASSERT_TRUE(calculation.placeLens(0.1f));
  ASSERT_TRUE(calculation.runSecondPass());
  std::vector<std::int32_t> second;
  calculation.forEachSecondPassListedRow([&](std::int32_t row) { second.push_back(row); });
  ASSERT_EQ(second.size(), 22u);
  EXPECT_EQ(second.front(), 169);
  // Every fifth row from 169 ends exactly on the last row, 274.
  EXPECT_EQ(second.back(), 169 + 21 * 5);
}

TEST(ClassicCalculation, TheCallersFloatingPointFlagsAreNeitherTakenNorLost) {
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_DIVBYZERO | FE_OVERFLOW);
  const PointResult fine = computePoint(formulas::InputParameters{}, 0.1f);
  EXPECT_TRUE(fine.outcome.ok());  // the caller's flags are not the calculation's faults
  // The two flags of the caller must survive and FE_INVALID must not join them. The mask leaves
  // out FE_INEXACT, which ordinary rounding raises.
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT) & (FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID),
            FE_DIVBYZERO | FE_OVERFLOW);

  std::feclearexcept(FE_ALL_EXCEPT);
  const PointResult failed = computePoint(with({{"R0", 0}}), 0.1f);
  EXPECT_EQ(failed.outcome.code, "M6101");
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);  // nothing leaks
}

}  // namespace
}  // namespace crtbeam::classic

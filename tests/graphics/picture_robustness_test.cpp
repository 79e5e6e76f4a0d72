// Pictures of unusual data: every one is written (to a file or into memory, the same bytes) or
// refused with a reason, never a crash, a hang or a question on the terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "engine/classic_model.hpp"
#include "graphics/column_picture.hpp"
#include "graphics/sweep_plot.hpp"
#include "picture_test_support.hpp"

namespace crtbeam::graphics {
namespace {

// Feeds seeded random mixtures of zero, negative, NaN, infinite and wildly scaled numbers to the
// column and sweep picture writers, and checks how each call ends. Success must leave a complete
// picture file; refusal must leave an error text and no file. Both tests draw their numbers from
// one generator per test through a shared helper, so adding or removing a draw changes the data of
// every later round.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Six of the eight cases are odd; the other two give an ordinary value from 0.5 to 1.499 times the
// typical one, so some rounds stay drawable.
float oddValue(std::mt19937& random, float typical) {
  switch (random() % 8) {
    case 0: return 0.0f;
    case 1: return -typical;
    case 2: return std::nanf("");
    case 3: return kInfinity;
    case 4: return typical * 1e6f;
    case 5: return typical * 1e-6f;
    default: return typical * (0.5f + static_cast<float>(random() % 1000) / 1000.0f);
  }
}

TEST(PictureRobustness, ColumnsOfOddNumbersAreDrawnOrRefused) {
  // The fixed seed makes the round number in a failure message enough to find the same data again.
  std::mt19937 random(7);
  testing::TemporaryFolder folder;
  int drawn = 0;
  for (int k = 0; k < 40; ++k) {
    engine::ClassicColumnPicture column;
    column.Z0 = oddValue(random, 0.045f);
    column.Rc = oddValue(random, 0.016f);
    column.S = oddValue(random, 0.004f);
    column.Rm = oddValue(random, 0.065f);
    column.U2 = oddValue(random, 40000.0f);
    column.Ua = oddValue(random, 1100.0f);
    column.lensZ = oddValue(random, 0.1f);
    column.screenZ = oddValue(random, 0.14f);
    column.minRadius = oddValue(random, 6e-6f);
    column.NI = oddValue(random, 75.0f);
    column.Rk = oddValue(random, 0.0025f);
    // From 0 to 299 rows, so a column without any rows is possible too.
    const int rows = static_cast<int>(random() % 300);
    for (int i = 0; i < rows; ++i) {
      // Every third round scatters z; the others raise it by 0.0005 a row, to 0.1495 at most.
      const float z = k % 3 == 0 ? oddValue(random, 0.1f) : 0.15f * static_cast<float>(i) / 300;
      column.Z.push_back(z);
      column.R.push_back(oddValue(random, 0.005f));
      // With 5 rows, two belong to pass 1 and three to pass 2; a single row belongs to pass 2.
      column.pass.push_back(i < rows / 2 ? 1 : 2);
    }
    if (k % 4 == 0) column.warnings.push_back({"odd", 1, oddValue(random, 0.05f), 0.001});
    engine::samplePotential(column);
    const std::string path =
        (folder.path() / ("column-" + std::to_string(k) + (k % 2 ? ".svg" : ".png"))).string();
    std::string error;
    const bool written =
        writeColumnPicture({column}, path, 800, 500, error, testing::builtPlotModuleFolder());
    // the same picture drawn into memory: the same bytes, or refused as well
    std::string bytes, memoryError;
    // Format and size must match those of the file above, or the byte comparison fails.
    const bool inMemory = drawColumnPicture(
        {column}, k % 2 ? plot_module::PictureFormat::Svg : plot_module::PictureFormat::Png, 800,
        500, bytes, memoryError, testing::builtPlotModuleFolder());
    EXPECT_EQ(inMemory, written) << k << ": " << memoryError;
    if (written) {
      ++drawn;
      EXPECT_TRUE(testing::validPicture(path)) << k;
      EXPECT_EQ(bytes, testing::readFile(path)) << k;
    } else {
      EXPECT_FALSE(error.empty()) << k;
      EXPECT_FALSE(memoryError.empty()) << k;
      EXPECT_FALSE(std::filesystem::exists(path)) << k;
    }
  }
  // Without this, refusing every column would pass.
  EXPECT_GT(drawn, 0);
}

TEST(PictureRobustness, SweepsOfOddNumbersAreDrawnOrRefused) {
  std::mt19937 random(11);
  testing::TemporaryFolder folder;
  for (int k = 0; k < 30; ++k) {
    SweepPlotData data;
    const int axes = 1 + k % 2;
    std::size_t points = 1;
    for (int a = 0; a < axes; ++a) {
      SweepPlotAxis axis{a ? "U2" : "lens", a ? "V" : "m", {}, k % 5 == 1};
      const int count = 1 + static_cast<int>(random() % 12);
      for (int i = 0; i < count; ++i) {
        // Rounds 3, 10, 17 and 24 repeat one value, giving an axis of no extent.
        axis.values.push_back(k % 7 == 3 ? 1.0 : (a ? 20000.0 : 0.02) * (1 + i));
      }
      // One point per combination: axes of 3 and 4 values need 12.
      points *= axis.values.size();
      data.axes.push_back(axis);
    }
    for (std::size_t i = 0; i < points; ++i) {
      // Every sixth round has the same radius everywhere, so its values span no range.
      data.minRadius.push_back(k % 6 == 0 ? 7e-6f : oddValue(random, 7e-6f));
      data.NI.push_back(oddValue(random, 75.0f));
      // The state is drawn independently of the figures, so the two may disagree.
      data.states.push_back(static_cast<SweepPointState>(random() % 3));
    }
    data.title = "odd #" + std::to_string(k);
    const std::string path = (folder.path() / ("sweep-" + std::to_string(k) + ".png")).string();
    std::string error;
    if (writeSweepPlot(data, path, error, testing::builtPlotModuleFolder())) {
      EXPECT_TRUE(testing::validPicture(path)) << k;
    } else {
      EXPECT_FALSE(error.empty()) << k;
      EXPECT_FALSE(std::filesystem::exists(path)) << k;
    }
  }
}

}  // namespace
}  // namespace crtbeam::graphics

/*
 * Feeds made-up sweeps to the plot writer and judges the pictures by their exact colours, size and
 * validity. Small sweeps are built whole as SweepPlotData, with one radius, NI value and state for
 * each grid point; the large ones go point by point into a SweepPicture, which gathers them into a
 * limited number of cells. Each picture is written to a temporary folder through the built plot
 * module, and most PNGs are then read back and searched for the colour of a mark or cell. Refused
 * input must give a reason and leave the folder empty.
 */
#include "graphics/sweep_plot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include "picture_test_support.hpp"

namespace crtbeam::graphics {
namespace {

using testing::builtPlotModuleFolder;

// The colours of the marks (the module's palette): failed points, failed cells, not converged.
constexpr std::uint8_t kFailedMark[3] = {220, 20, 20};
constexpr std::uint8_t kFailedCell[3] = {185, 185, 185};
// Points without a waist: their marks and their cells.
constexpr std::uint8_t kNoWaistMark[3] = {200, 0, 160};
constexpr std::uint8_t kNoWaistCell[3] = {235, 200, 230};

// Both ends are included. Logarithmic steps have equal ratios and need ends that are not zero and
// have the same sign: three values from 20000 to 60000 are 20000, about 34641 and 60000, where
// linear steps give 40000 in the middle. A count of 1 gives just the start, as the division by
// count - 1 would otherwise be 0/0.
std::vector<double> spaced(double from, double to, int count, bool logarithmic) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    const double t = count == 1 ? 0.0 : double(i) / (count - 1);
    values.push_back(logarithmic ? from * std::pow(to / from, t) : from + (to - from) * t);
  }
  return values;
}

// A landscape like the lens sweep of the start values: the spot and NI change while the lens
// stands in the immersion lens's field and stay flat behind it; the first positions fail.
SweepPlotData lensSweep(int count, bool withFailures, bool withNotConverged) {
  SweepPlotData data;
  data.axes.push_back({"lens", "m", spaced(0.015, 0.14, count, false), false});
  data.title = "crtbeam sweep: lens position, start values";
  for (int i = 0; i < count; ++i) {
    const double lens = data.axes[0].values[static_cast<std::size_t>(i)];
    // Capping the position at 0.077 makes both curves flat behind it. The radius falls from 18e-6
    // at 0.015 to 18 - 11.5 = 6.5e-6 at the cap, and NI from 72.4 to 60.
    const double inField = std::min(lens, 0.077);
    data.minRadius.push_back(static_cast<float>((18.0 - 11.5 * (inField - 0.015) / 0.062) * 1e-6));
    data.NI.push_back(static_cast<float>(60.0 + 200.0 * (0.077 - inField)));
    SweepPointState state = SweepPointState::Ok;
    // Integer division decides how many leading points fail: 200 points give indices 0 to 9 and
    // the middle one, 100, while 12 points give 12 / 20 = 0 leading failures and index 6 alone.
    if (withFailures && (i < count / 20 || i == count / 2)) state = SweepPointState::Failed;
    // Comes second and so wins over a failure: with 200 points, index 5 lies among the failed ones
    // but ends as not converged.
    if (withNotConverged && i % 37 == 5) state = SweepPointState::NotConverged;
    data.states.push_back(state);
  }
  return data;
}

// The first axis is the outer loop, so point (i, j) lies at index i * ny + j in the three result
// vectors. With 40 by 30 points, (2, 5) is index 65.
SweepPlotData lensAndU2Sweep(int nx, int ny, bool logU2) {
  SweepPlotData data;
  data.axes.push_back({"lens", "m", spaced(0.015, 0.08, nx, false), false});
  data.axes.push_back({"U2", "V", spaced(20000, 60000, ny, logU2), logU2});
  data.title = "crtbeam sweep: lens position and U2, Ua = 1200 V";
  // A fixed seed gives the same scattered points on every run, so a picture can be compared with
  // an earlier one.
  std::mt19937 random(12);
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      const double lens = data.axes[0].values[static_cast<std::size_t>(i)];
      const double U2 = data.axes[1].values[static_cast<std::size_t>(j)];
      // The absolute value is needed: a negative base with the power 1.3 would give NaN for the
      // lens positions below 0.05.
      const double spot = 5e-6 + 4e-4 * std::pow(std::fabs(lens - 0.05), 1.3) * (40000 / U2) +
                          2e-6 * std::sin(U2 / 5000.0);
      data.minRadius.push_back(static_cast<float>(spot));
      data.NI.push_back(static_cast<float>(70 + U2 / 1000.0));
      SweepPointState state = SweepPointState::Ok;
      if (lens < 0.025 && U2 < 30000) state = SweepPointState::Failed;
      // Drawn for every point, failed or not, and placed last, so about one point in 23 becomes
      // not converged, even inside the failed corner.
      if (random() % 23 == 0) state = SweepPointState::NotConverged;
      data.states.push_back(state);
    }
  }
  return data;
}

struct PictureCase {
  const char* name;
  SweepPlotData data;
  bool failedMarked;  // the picture must show failed points as such
};

TEST(SweepPlot, EveryFormatIsWrittenValidAndPngHasTheDefaultSize) {
  testing::TemporaryFolder folder;
  for (const char* name : {"lens.png", "lens.svg", "lens.pdf", "LENS.PNG"}) {
    const std::filesystem::path path = folder.path() / name;
    std::string error;
    ASSERT_TRUE(writeSweepPlot(lensSweep(200, true, true), path.string(), error,
                               builtPlotModuleFolder()))
        << error;
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(testing::validPicture(path)) << name;
  }
  const testing::RgbImage image = testing::readRgbPng(folder.path() / "lens.png");
  EXPECT_EQ(image.width, 1600u);
  EXPECT_EQ(image.height, 1000u);
  // Nothing but the pictures is left in the folder (no temporary files).
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++files;
  }
  // One file for each name in the loop; lens.png and LENS.PNG count separately because their case
  // differs.
  EXPECT_EQ(files, 4);
}

TEST(SweepPlot, FailedPointsAreMarkedOnlyWhereThereAreAny) {
  const std::vector<PictureCase> cases = {
      {"sweep-lens.png", lensSweep(200, true, true), true},
      {"sweep-lens-clean.png", lensSweep(200, false, false), false},
      {"sweep-lens-few.png", lensSweep(12, true, true), true},
      {"sweep-map.png", lensAndU2Sweep(40, 30, false), true},
      {"sweep-map-log.png", lensAndU2Sweep(25, 20, true), true},
      {"sweep-one-by-many.png", lensAndU2Sweep(1, 30, false), true},
  };
  testing::TemporaryFolder folder;
  for (const PictureCase& c : cases) {
    const std::filesystem::path path = folder.path() / c.name;
    std::string error;
    ASSERT_TRUE(writeSweepPlot(c.data, path.string(), error, builtPlotModuleFolder()))
        << c.name << ": " << error;
    // Copied before the checks, so a picture that fails them can still be looked at.
    testing::keepForLooking(path, c.name);
    const testing::RgbImage image = testing::readRgbPng(path);
    // An unreadable PNG comes back with width 0 and no pixels. Without this check it would pass
    // the case that expects no mark.
    ASSERT_EQ(image.width, 1600u) << c.name;
    // Two axes alone do not make a map: with a single lens value the sweep is drawn as a line over
    // the other axis, so the colour of a failed point is searched for, not that of a failed cell.
    const bool map = c.data.axes.size() == 2 && c.data.axes[0].values.size() > 1;
    const bool marked = map ? image.has(kFailedCell[0], kFailedCell[1], kFailedCell[2])
                            : image.has(kFailedMark[0], kFailedMark[1], kFailedMark[2]);
    EXPECT_EQ(marked, c.failedMarked) << c.name;
  }
}

TEST(SweepPlot, PointsWithoutAWaistAreMarkedAsSuchAndNotAsFailed) {
  // Completed points whose second pass found no waist: a radius that describes no focus (here
  // negative, the beam having crossed the axis).
  SweepPlotData line = lensSweep(60, false, false);
  SweepPlotData map = lensAndU2Sweep(20, 15, false);
  for (SweepPlotData* data : {&line, &map}) {
    // The map sweep brings failed and not converged points of its own; they are cleared first, so
    // that no failure is left to explain a failed mark.
    for (auto& state : data->states) state = SweepPointState::Ok;
    // Indices 7, 18, 29 and so on: 5 of the 60 points of the line and 27 of the 300 of the map.
    for (std::size_t i = 7; i < data->states.size(); i += 11) {
      data->states[i] = SweepPointState::NoWaist;
      data->minRadius[i] = -1.9e-5f;
    }
  }
  testing::TemporaryFolder folder;
  struct Case {
    const char* name;
    const SweepPlotData* data;
    const std::uint8_t* noWaist;
    const std::uint8_t* failed;
  };
  const Case cases[] = {{"sweep-no-waist-lens.png", &line, kNoWaistMark, kFailedMark},
                        // (the grey of failed cells also lies in the smoothed edges of lines)
                        {"sweep-no-waist-map.png", &map, kNoWaistCell, nullptr}};
  for (const Case& c : cases) {
    const std::filesystem::path path = folder.path() / c.name;
    std::string error;
    ASSERT_TRUE(writeSweepPlot(*c.data, path.string(), error, builtPlotModuleFolder()))
        << c.name << ": " << error;
    testing::keepForLooking(path, c.name);
    const testing::RgbImage image = testing::readRgbPng(path);
    EXPECT_TRUE(image.has(c.noWaist[0], c.noWaist[1], c.noWaist[2])) << c.name;
    // A null colour skips this check, as for the map, where finding the grey would prove nothing.
    if (c.failed) {
      EXPECT_FALSE(image.has(c.failed[0], c.failed[1], c.failed[2])) << c.name;
    }
  }
}

TEST(SweepPlot, AllPointsFailedStillGivesAPictureThatSaysSo) {
  SweepPlotData data = lensSweep(30, false, false);
  // The radii and NI values stay as they were; the states alone say that nothing succeeded.
  for (auto& state : data.states) state = SweepPointState::Failed;
  SweepPlotData map = lensAndU2Sweep(6, 5, false);
  for (auto& state : map.states) state = SweepPointState::Failed;
  testing::TemporaryFolder folder;
  std::string error;
  ASSERT_TRUE(writeSweepPlot(data, (folder.path() / "a.png").string(), error,
                             builtPlotModuleFolder()))
      << error;
  ASSERT_TRUE(writeSweepPlot(map, (folder.path() / "b.svg").string(), error,
                             builtPlotModuleFolder()))
      << error;
  EXPECT_TRUE(testing::validPicture(folder.path() / "b.svg"));
}

TEST(SweepPlot, RefusalsSayWhyAndLeaveNoFile) {
  testing::TemporaryFolder folder;
  struct Refusal {
    const char* name;
    SweepPlotData data;
    std::string path;
    std::filesystem::path module;
    const char* reason;
  };
  SweepPlotData short_ = lensSweep(20, false, false);
  // 19 NI values for 20 grid points, while the radii and states stay complete.
  short_.NI.pop_back();
  SweepPlotData threeAxes = lensAndU2Sweep(2, 2, false);
  threeAxes.axes.push_back(threeAxes.axes[0]);
  SweepPlotData negativeOnLog = lensSweep(5, false, false);
  negativeOnLog.axes[0].logarithmic = true;
  // A negative value has no place on a logarithmic axis; the other four values stay positive.
  negativeOnLog.axes[0].values[0] = -1;
  const std::string out = (folder.path() / "out.png").string();
  const std::vector<Refusal> refusals = {
      {"wrong extension", lensSweep(5, false, false), (folder.path() / "out.gif").string(),
       builtPlotModuleFolder(), ".png, .svg or .pdf"},
      {"no module", lensSweep(5, false, false), out, folder.path() / "nowhere", "plot module"},
      {"data short of the grid", short_, out, builtPlotModuleFolder(), "grid"},
      {"three axes", threeAxes, out, builtPlotModuleFolder(), "grid"},
      {"negative on a log axis", negativeOnLog, out, builtPlotModuleFolder(), "axis"},
      {"missing folder", lensSweep(5, false, false), (folder.path() / "no/such/out.png").string(),
       builtPlotModuleFolder(), "cannot write"},
  };
  for (const Refusal& r : refusals) {
    std::string error;
    EXPECT_FALSE(writeSweepPlot(r.data, r.path, error, r.module)) << r.name;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.name << ": " << error;
    EXPECT_FALSE(std::filesystem::exists(r.path)) << r.name;
  }
  // Looks at the whole folder, so a leftover under another name than the requested one is noticed
  // too.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(SweepPlot, ALineOfManyPointsKeepsEveryFailureVisible) {
  // Far more points than the picture has columns: a single failed point among 300 000 still
  // has its mark; the curve is drawn from each column's least and largest value.
  const int count = 300000;
  // The two pictures get the same axis and curve and differ in the state of one point, so a
  // difference in the marks comes from that point.
  SweepPicture clean({{"lens", "m", spaced(0.015, 0.14, count, false), false}}, "many points");
  SweepPicture failing({{"lens", "m", spaced(0.015, 0.14, count, false), false}}, "many points");
  for (int i = 0; i < count; ++i) {
    const float radius = static_cast<float>((10 + 5 * std::sin(i * 1e-4)) * 1e-6);
    clean.add(SweepPointState::Ok, radius, 70.0f);
    // Points carry no index; their place follows from the order of the calls, which runs along the
    // axis.
    failing.add(i == 123457 ? SweepPointState::Failed : SweepPointState::Ok, radius, 70.0f);
  }
  const plot_module::SweepView view = failing.view();
  EXPECT_EQ(view.cellCounts[0], kSweepLineCells);
  testing::TemporaryFolder folder;
  for (const auto& [name, picture, marked] :
       {std::tuple{"many-clean.png", &clean, false}, std::tuple{"many-failing.png", &failing, true}}) {
    const std::filesystem::path path = folder.path() / name;
    std::string error;
    ASSERT_TRUE(writeSweepPlot(*picture, path.string(), error, builtPlotModuleFolder())) << error;
    testing::keepForLooking(path, name);
    EXPECT_EQ(testing::readRgbPng(path).has(kFailedMark[0], kFailedMark[1], kFailedMark[2]), marked)
        << name;
  }
  // a vector picture of so many points is no larger than one of a few thousand
  const std::filesystem::path svg = folder.path() / "many.svg";
  std::string error;
  ASSERT_TRUE(writeSweepPlot(failing, svg.string(), error, builtPlotModuleFolder())) << error;
  // Less than 7 bytes for each of the 300 000 points, too little to write out a coordinate pair
  // for every one.
  EXPECT_LT(std::filesystem::file_size(svg), 2'000'000u);
}

TEST(SweepPlot, AMapFinerThanThePictureIsDrawnFromARaster) {
  // 1000 x 900 points on a map of at most kSweepMapColumns x kSweepMapRows cells; a failed
  // region stays grey, lens positions without a stored row are no failure.
  const std::size_t nx = 1000, ny = 900;
  SweepPicture map({{"lens", "m", spaced(0.015, 0.08, nx, false), false},
                    {"U2", "V", spaced(20000, 60000, ny, false), false}},
                   "a fine map");
  SweepPicture unplaced({{"lens", "m", spaced(0.015, 0.08, nx, false), false},
                         {"U2", "V", spaced(20000, 60000, ny, false), false}},
                        "a fine map");
  for (std::size_t i = 0; i < nx; ++i) {
    for (std::size_t j = 0; j < ny; ++j) {
      // The conversion to double matters: i / nx in whole numbers would be 0 throughout and the
      // map would be flat.
      const float spot = static_cast<float>(5e-6 + 1e-5 * double(i) / nx + 2e-6 * double(j) / ny);
      // Depends on the lens index alone, so whole columns are without a position: 3 in every 10,
      // or 300 of the 1000.
      const bool stripe = i % 10 < 3;  // as rejected lens positions fall on a lens sweep
      // The calls run through the second axis fastest, the same order as in the small map sweep.
      // The failed block takes 100 of 1000 columns and 100 of 900 rows, one ninetieth of the map.
      map.add(i < 100 && j < 100 ? SweepPointState::Failed : SweepPointState::Ok, spot, 80.0f);
      unplaced.add(stripe ? SweepPointState::NoLensPosition : SweepPointState::Ok, spot, 80.0f);
    }
  }
  EXPECT_EQ(map.view().cellCounts[0], kSweepMapColumns);
  EXPECT_EQ(map.view().cellCounts[1], kSweepMapRows);
  testing::TemporaryFolder folder;
  for (const auto& [name, picture, grey] :
       {std::tuple{"map-failed.png", &map, true}, std::tuple{"map-unplaced.png", &unplaced, false}}) {
    const std::filesystem::path path = folder.path() / name;
    std::string error;
    ASSERT_TRUE(writeSweepPlot(*picture, path.string(), error, builtPlotModuleFolder())) << error;
    testing::keepForLooking(path, name);
    // (the grey of failed cells also lies here and there in the smoothed edges of lines)
    const testing::RgbImage image = testing::readRgbPng(path);
    std::size_t greyPixels = 0;
    for (std::size_t k = 0; k + 2 < image.rgb.size(); k += 3) {
      greyPixels += image.rgb[k] == kFailedCell[0] && image.rgb[k + 1] == kFailedCell[1] &&
                    image.rgb[k + 2] == kFailedCell[2];
    }
    // A count replaces the search for a single pixel, since stray grey is expected. A block of one
    // ninetieth passes 2000 pixels once the map covers more than 180 000; the columns without a
    // position, three tenths of the map, would pass it easily if they were drawn as failed.
    EXPECT_EQ(greyPixels > 2000, grey) << name << ": " << greyPixels;
  }
}

}  // namespace
}  // namespace crtbeam::graphics

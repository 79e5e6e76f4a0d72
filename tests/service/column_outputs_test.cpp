// crtbeam run --trajectory, --trajectory-json and --column, through the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../graphics/picture_test_support.hpp"
#include "../support/program_run.hpp"
#include "engine/classic/console_writers.hpp"
#include "engine/classic/number_format.hpp"

namespace crtbeam {
namespace {

using testing::ProgramRun;
using testing::runProgram;

std::vector<std::string> splitLines(const std::string& text, char end = '\n') {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line, end)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) out.push_back(field);
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

float readFloat(const std::string& text) {
  float value = std::nanf("");
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(result.ec, std::errc{}) << text;
  EXPECT_EQ(result.ptr, text.data() + text.size()) << text;
  return value;
}

std::string shortest(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

struct CsvRow {
  int pass, row;
  float Z, R, dRdZ, U, D2U;
  std::string halvings;
  bool listed;
  bool stepBack;
};

std::vector<CsvRow> readTrajectory(const std::string& text) {
  const std::vector<std::string> lines = splitLines(text);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return {};
  EXPECT_EQ(lines[0], "pass,row,Z (m),R (m),dR/dZ,U (V),D2U (V/m^2),halvings,listed,stepBack");
  std::vector<CsvRow> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = fields(lines[i]);
    EXPECT_EQ(f.size(), 10u) << lines[i];
    if (f.size() != 10) continue;
    // Each float is its shortest exact text.
    for (std::size_t k = 2; k <= 6; ++k) EXPECT_EQ(shortest(readFloat(f[k])), f[k]) << lines[i];
    EXPECT_TRUE(f[8] == "true" || f[8] == "false") << lines[i];
    EXPECT_TRUE(f[9] == "true" || f[9] == "false") << lines[i];
    rows.push_back({std::stoi(f[0]), std::stoi(f[1]), readFloat(f[2]), readFloat(f[3]),
                    readFloat(f[4]), readFloat(f[5]), readFloat(f[6]), f[7], f[8] == "true",
                    f[9] == "true"});
  }
  return rows;
}

// The trajectory lines of a results file (code page 866 text, but these lines are ASCII).
std::multiset<std::string> resultsTrajectoryLines(const std::string& results) {
  std::multiset<std::string> lines;
  for (const std::string& line : splitLines(results)) {
    if (line.rfind(" Z=", 0) == 0) lines.insert(line);
  }
  return lines;
}

std::string trajectoryText(const CsvRow& row) {
  classic::Line line;
  classic::trajectoryLine(line, row.Z, row.R, row.dRdZ, row.U, row.D2U);
  // The results file puts one blank in front.
  return " " + std::string(line.view());
}

TEST(TrajectoryOutput, BothPassesInOrderWithTheListedRowsOfTheResultsFile) {
  const char* settings[] = {"", "--set Rm=0.07 --set U2=30000", "--set Z0=0.06 --set Rc=0.012"};
  for (const char* setting : settings) {
    for (const char* lens : {"0.1", "0.03"}) {
      ProgramRun run;
      runProgram(run, std::string("run --results noname.res --lens ") + lens +
                          " --trajectory path.csv --json s.json " + setting);
      ASSERT_EQ(run.status, 0) << setting << lens << run.err;
      const std::vector<CsvRow> rows = readTrajectory(run.file("path.csv"));
      const nlohmann::json summary = nlohmann::json::parse(run.file("s.json"));
      const int firstRows = summary["firstPass"]["rows"];
      const int lensRow = summary["lens"]["row"];
      const int lastRow = summary["secondPass"]["lastRow"];
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(firstRows + lastRow - lensRow));
      // The whole first pass from row 1, then the second pass from the row after the lens.
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool first = i < static_cast<std::size_t>(firstRows);
        EXPECT_EQ(rows[i].pass, first ? 1 : 2);
        EXPECT_EQ(rows[i].row, first ? int(i) + 1 : lensRow + 1 + int(i) - firstRows);
        if (i > 0 && rows[i].pass == rows[i - 1].pass && !rows[i].stepBack) {
          EXPECT_GT(rows[i].Z, rows[i - 1].Z);
        }
      }
      EXPECT_EQ(rows.front().Z, 0.0f);
      EXPECT_EQ(rows[static_cast<std::size_t>(firstRows)].Z,
                summary["secondPass"]["startZ"].get<float>());
      EXPECT_EQ(rows.back().Z, summary["secondPass"]["lastZ"].get<float>());
      EXPECT_EQ(rows[static_cast<std::size_t>(firstRows)].R, summary["inputs"]["Rx"].get<float>());
      // The listed rows are exactly the rows of the results file's listings.
      std::set<std::string> listed;
      for (const CsvRow& row : rows) {
        if (row.listed) listed.insert(trajectoryText(row));
      }
      const std::multiset<std::string> inFile = resultsTrajectoryLines(run.file("noname.res"));
      EXPECT_EQ(listed, std::set<std::string>(inFile.begin(), inFile.end())) << setting << lens;
      EXPECT_EQ(summary["firstPass"]["listedRows"].get<int>() +
                    summary["secondPass"]["listedRows"].get<int>(),
                static_cast<int>(inFile.size()));
    }
  }
}

TEST(TrajectoryOutput, ZIncreasesInEachPassButAtTheRowsThatStepBack) {
  // The last double step of a pass, cut to end at its bound, can be shorter than the float
  // spacing of Z there: its middle point lies below the row before it, its end at that row's Z.
  // The results file keeps them, as the integrator made them; the trajectory says which.
  ProgramRun known;
  runProgram(known, "run --lens 0.06588740851346718 --set TK=1666.9940976636467 "
                    "--trajectory t.csv --results a.res");
  ASSERT_EQ(known.status, 0) << known.err;
  std::vector<int> back;
  for (const CsvRow& row : readTrajectory(known.file("t.csv"))) {
    if (row.stepBack) back.push_back(row.row);
  }
  EXPECT_EQ(back, (std::vector<int>{212, 213}));
  ProgramRun plain;
  plain.folder = known.folder;
  runProgram(plain, "run --lens 0.06588740851346718 --set TK=1666.9940976636467 --results b.res");
  EXPECT_EQ(plain.file("b.res"), known.file("a.res"));
  plain.folder.clear();
  // over many cathode temperatures: the other rows increase strictly, these never pass the
  // largest Z before them
  std::mt19937 random(13);
  std::uniform_real_distribution<double> temperature(300, 2500);
  int flagged = 0;
  for (int n = 0; n < 40; ++n) {
    ProgramRun run;
    runProgram(run, "run -q --lens 0.0659 --set TK=" + std::to_string(temperature(random)) +
                        " --trajectory t.csv --results /dev/null");
    ASSERT_EQ(run.status, 0) << run.err;
    float farthest = -1;
    int pass = 0;
    for (const CsvRow& row : readTrajectory(run.file("t.csv"))) {
      if (row.pass != pass) farthest = -1;
      pass = row.pass;
      EXPECT_EQ(row.stepBack, !(row.Z > farthest)) << row.pass << " " << row.row;
      farthest = std::max(farthest, row.Z);
      flagged += row.stepBack;
    }
  }
  EXPECT_GT(flagged, 0);  // the sample holds some
}

TEST(TrajectoryOutput, TheJsonSummaryCarriesTheSameRowsOnRequest) {
  ProgramRun run;
  runProgram(run,
             "run --lens 0.1 --trajectory path.csv --json s.json --trajectory-json");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<CsvRow> rows = readTrajectory(run.file("path.csv"));
  const nlohmann::json summary = nlohmann::json::parse(run.file("s.json"));
  const nlohmann::json& trajectory = summary["trajectory"];
  ASSERT_EQ(trajectory.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const nlohmann::json& row = trajectory[i];
    EXPECT_EQ(row["pass"], rows[i].pass);
    EXPECT_EQ(row["row"], rows[i].row);
    EXPECT_EQ(row["Z"].get<float>(), rows[i].Z);
    EXPECT_EQ(row["R"].get<float>(), rows[i].R);
    EXPECT_EQ(row["dRdZ"].get<float>(), rows[i].dRdZ);
    EXPECT_EQ(row["U"].get<float>(), rows[i].U);
    EXPECT_EQ(row["D2U"].get<float>(), rows[i].D2U);
    EXPECT_EQ(row["listed"], rows[i].listed);
    EXPECT_EQ(row["stepBack"], rows[i].stepBack);
    EXPECT_EQ(row["halvings"].is_null(), rows[i].halvings.empty());
  }
  // Without the flag the summary stays as it was.
  ProgramRun plain;
  runProgram(plain, "run --lens 0.1 --json s.json");
  EXPECT_FALSE(nlohmann::json::parse(plain.file("s.json")).contains("trajectory"));
}

TEST(TrajectoryOutput, ARejectedLensStillGivesTheFirstPass) {
  ProgramRun run;
  runProgram(run, "run --lens 0.5 --trajectory path.csv --column column.svg");
  EXPECT_EQ(run.status, 3);
  const std::vector<CsvRow> rows = readTrajectory(run.file("path.csv"));
  ASSERT_FALSE(rows.empty());
  for (const CsvRow& row : rows) EXPECT_EQ(row.pass, 1);
  EXPECT_NEAR(rows.back().Z, 0.15f, 1e-6f);
  EXPECT_FALSE(run.exists("column.svg"));
  EXPECT_NE(run.err.find("no column picture"), std::string::npos) << run.err;
}

TEST(TrajectoryOutput, EveryRowCarriesTheHalvingCountOfItsStep) {
  ProgramRun run;
  runProgram(run, "run --lens 0.1 --trajectory path.csv --json s.json");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<CsvRow> rows = readTrajectory(run.file("path.csv"));
  std::set<int> counts;
  for (const CsvRow& row : rows) {
    ASSERT_FALSE(row.halvings.empty());
    const int count = std::stoi(row.halvings);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 10);
    counts.insert(count);
  }
  // The step control halves at the lens and the waist: the counts are not all alike.
  EXPECT_GT(counts.size(), 3u);
}

// A calculation that ends in a fatal error keeps, as the results file does, every row computed
// before it; the rows of a listing that was not written are not listed.
TEST(TrajectoryOutput, AFatalErrorKeepsTheRowsComputedBeforeIt) {
  struct Case {
    const char* setting;
    int status;
    bool firstPassComplete;  // the first pass ran to 0.15 m and was listed
  };
  const Case cases[] = {
      {"S=0", 131, false},      // a division by zero inside the first pass
      {"S=30", 1, false},       // cosh overflows inside the first pass
      {"Rx=1e-30", 132, true},  // an overflow at the start of the second pass
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, std::string("run --results noname.res --lens 0.1 --trajectory path.csv "
                                "--column c.png --set ") +
                        c.setting);
    EXPECT_EQ(run.status, c.status) << c.setting;
    EXPECT_FALSE(run.exists("c.png")) << c.setting;
    EXPECT_NE(run.err.find("no column picture: the calculation ended"), std::string::npos)
        << run.err;
    const std::vector<CsvRow> rows = readTrajectory(run.file("path.csv"));
    ASSERT_FALSE(rows.empty()) << c.setting;
    EXPECT_EQ(rows.front().Z, 0.0f);
    int listed = 0;
    for (const CsvRow& row : rows) {
      EXPECT_EQ(row.pass, 1) << c.setting;
      listed += row.listed;
    }
    if (c.firstPassComplete) {
      EXPECT_NEAR(rows.back().Z, 0.15f, 1e-6f) << c.setting;
      std::set<std::string> listedLines;
      for (const CsvRow& row : rows) {
        if (row.listed) listedLines.insert(trajectoryText(row));
      }
      const std::multiset<std::string> inFile = resultsTrajectoryLines(run.file("noname.res"));
      EXPECT_EQ(listedLines, std::set<std::string>(inFile.begin(), inFile.end())) << c.setting;
    } else {
      EXPECT_LT(rows.back().Z, 0.15f) << c.setting;
      EXPECT_EQ(listed, 0) << c.setting;
    }
  }
}

TEST(ColumnPicture, EachFormatIsValidAndThePngHasItsSize) {
  struct Case {
    const char* arguments;
    const char* file;
    unsigned width, height;
  };
  const Case cases[] = {
      {"--column column.png", "column.png", 1600, 1000},
      {"--column column.png --size 800x500", "column.png", 800, 500},
      {"--column column.png --size 1200X1200", "column.png", 1200, 1200},
      {"--column column.png --size 640×480", "column.png", 640, 480},
      {"--column column.svg", "column.svg", 0, 0},
      {"--column column.pdf", "column.pdf", 0, 0},
      {"--column COLUMN.SVG", "COLUMN.SVG", 0, 0},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, std::string("run --lens 0.1 --results noname.res ") + c.arguments);
    ASSERT_EQ(run.status, 0) << c.arguments << run.err;
    EXPECT_TRUE(testing::validPicture(run.folder / c.file)) << c.arguments;
    if (c.width) {
      const testing::RgbImage image = testing::readRgbPng(run.folder / c.file);
      EXPECT_EQ(image.width, c.width) << c.arguments;
      EXPECT_EQ(image.height, c.height) << c.arguments;
    }
    // Only the picture and the results file are left.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(run.folder)) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 2) << c.arguments;
  }
}

TEST(ColumnPicture, UsageErrorsComeBeforeAnyOutput) {
  const char* arguments[] = {
      "run --lens 0.1 --column column.gif",
      "run --lens 0.1 --column column",
      "run --lens 0.1 --column column.png --size 1600",
      "run --lens 0.1 --column column.png --size 0x100",
      "run --lens 0.1 --column column.png --size 20000x1000",
      "run --lens 0.1 --column column.png --size 16OOx1000",
      "run --lens 0.1 --trajectory-json",
  };
  for (const char* a : arguments) {
    ProgramRun run;
    runProgram(run, a);
    EXPECT_EQ(run.status, 2) << a;
    EXPECT_FALSE(run.err.empty()) << a;
    EXPECT_TRUE(std::filesystem::is_empty(run.folder)) << a;
  }
}

TEST(ColumnPicture, AnOutputThatCannotBeWrittenLeavesTheResultsFileIntact) {
  ProgramRun reference;
  runProgram(reference, "run --lens 0.1 --listing --results noname.res");
  ProgramRun run;
  runProgram(run, "run --lens 0.1 --listing --results noname.res --column missing/column.svg "
                  "--trajectory missing/path.csv");
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("missing/column.svg"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("missing/path.csv"), std::string::npos) << run.err;
  EXPECT_EQ(run.file("noname.res"), reference.file("noname.res"));
  EXPECT_EQ(run.out, reference.out);
}

TEST(ColumnPicture, APictureFromAnEarlierRunStaysAsItWasWhenNoneIsDrawn) {
  const char* failures[] = {"--lens 0.5", "--lens 0.1 --set S=0"};
  for (const char* failure : failures) {
    ProgramRun run;
    testing::makeFolder(run);
    const std::string earlier = "an earlier picture";
    std::ofstream(run.folder / "column.svg", std::ios::binary) << earlier;
    runProgram(run, std::string("run ") + failure + " --column column.svg");
    EXPECT_NE(run.status, 0) << failure;
    EXPECT_EQ(run.file("column.svg"), earlier) << failure;
    EXPECT_NE(run.err.find("no column picture"), std::string::npos) << run.err;
  }
}

TEST(ColumnPicture, AProgramWithoutItsPlotModuleSaysSoWithStatus4) {
  // A copy of the program in a tree without lib/crtbeam.
  ProgramRun run;
  testing::makeFolder(run);
  std::filesystem::create_directories(run.folder / "tree/bin");
  std::filesystem::copy_file(CRTBEAM_BINARY, run.folder / "tree/bin/crtbeam");
  testing::runProgramFile(run, run.folder / "tree/bin/crtbeam", "run --lens 0.1 --results noname.res --column c.png");
  EXPECT_EQ(run.status, 4);
  const std::string err = run.err;
  EXPECT_NE(err.find("plot module"), std::string::npos) << err;
  EXPECT_NE(err.find("plplot-driver-cairo"), std::string::npos) << err;
  EXPECT_FALSE(run.exists("c.png"));
  EXPECT_TRUE(run.exists("noname.res"));
}

// The filled and stroked paths of an SVG picture by colour, as boxes in the picture's
// coordinates (y down).
struct Box {
  double x0, x1, y0, y1;
  double cx() const { return (x0 + x1) / 2; }
  double cy() const { return (y0 + y1) / 2; }
};

struct SvgPaths {
  double width = 0, height = 0;
  std::map<std::string, std::vector<Box>> filled, stroked;  // by "r,g,b" in per cent text
};

std::string svgColour(int r, int g, int b) {
  auto percent = [](int v) {
    char buffer[32];
    const double p = v * 100.0 / 255.0;
    std::snprintf(buffer, sizeof buffer, "%.6f", p);
    std::string text = buffer;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + "%";
  };
  return "rgb(" + percent(r) + "," + percent(g) + "," + percent(b) + ")";
}

// The text of attribute name="..." inside element, or empty.
std::string attribute(std::string_view element, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const auto start = element.find(key);
  if (start == std::string_view::npos) return {};
  const auto from = start + key.size();
  const auto end = element.find('"', from);
  return std::string(element.substr(from, end - from));
}

// The value of property name:... inside a style attribute, or empty.
std::string styleValue(const std::string& style, const std::string& name) {
  const std::string key = name + ":";
  std::size_t start = 0;
  while ((start = style.find(key, start)) != std::string::npos) {
    if (start == 0 || style[start - 1] == ';') {
      const auto end = style.find(';', start);
      return style.substr(start + key.size(), end == std::string::npos ? std::string::npos
                                                                        : end - start - key.size());
    }
    start += key.size();
  }
  return {};
}

std::vector<double> numbersIn(const std::string& text) {
  std::vector<double> values;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
      double value = 0;
      const auto result = std::from_chars(p, end, value);
      if (result.ec == std::errc{}) {
        values.push_back(value);
        p = result.ptr;
        continue;
      }
    }
    ++p;
  }
  return values;
}

// Parsed by hand: the path data of glyphs are too long for std::regex's recursion.
SvgPaths readSvg(const std::string& svg) {
  SvgPaths paths;
  const auto svgStart = svg.find("<svg");
  if (svgStart != std::string::npos) {
    const std::string_view element(svg.data() + svgStart, svg.find('>', svgStart) - svgStart);
    paths.width = std::atof(attribute(element, "width").c_str());
    paths.height = std::atof(attribute(element, "height").c_str());
  }
  std::size_t at = 0;
  while ((at = svg.find("<path ", at)) != std::string::npos) {
    const std::size_t close = svg.find('>', at);
    const std::string_view element(svg.data() + at, close - at);
    at = close;
    const std::string style = attribute(element, "style");
    const std::vector<double> values = numbersIn(attribute(element, "d"));
    const std::string transform = attribute(element, "transform");
    if (values.size() < 4) continue;
    // Cairo writes y upwards with transform="matrix(1,0,0,-1,0,H)".
    double flip = 0;
    const bool flipped = transform.rfind("matrix(1,0,0,-1,0,", 0) == 0;
    if (flipped) flip = numbersIn(transform.substr(18)).at(0);
    Box box{1e300, -1e300, 1e300, -1e300};
    for (std::size_t k = 0; k + 1 < values.size(); k += 2) {
      const double x = values[k], y = flipped ? flip - values[k + 1] : values[k + 1];
      box = {std::min(box.x0, x), std::max(box.x1, x), std::min(box.y0, y), std::max(box.y1, y)};
    }
    const std::string fill = styleValue(style, "fill");
    const std::string stroke = styleValue(style, "stroke");
    if (fill.rfind("rgb(", 0) == 0) {
      paths.filled[fill].push_back(box);
    } else if (stroke.rfind("rgb(", 0) == 0) {
      paths.stroked[stroke].push_back(box);
    }
  }
  return paths;
}

// The parts of the column picture, each in its own colour of the module's palette.
const std::string kElectrode = svgColour(90, 90, 100);
const std::string kFieldWindow = svgColour(255, 220, 120);
const std::string kCoil = svgColour(184, 100, 40);
const std::string kScreen = svgColour(20, 150, 40);
const std::string kCathode = svgColour(110, 60, 20);

TEST(ColumnPicture, ElectrodesLensAndScreenStandWhereTheInputsPutThem) {
  struct Case {
    const char* name;
    const char* arguments;
  };
  const Case cases[] = {
      {"worked", "--lens 0.1"},
      {"short throw", "--lens 0.02"},
      {"decelerating", "--lens 0.1 --set U2=600"},
      {"moved lens", "--lens 0.12 --set Z0=0.06 --set Rc=0.012 --set S=0.006 --set Rm=0.04"},
      {"wide gap", "--lens 0.09 --set S=0.01 --set Rm=0.03 --set Rx=0.006"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, std::string("run ") + c.arguments + " --column column.svg --json s.json");
    ASSERT_EQ(run.status, 0) << c.name << run.err;
    const nlohmann::json summary = nlohmann::json::parse(run.file("s.json"));
    const double Z0 = summary["inputs"]["Z0"].get<float>() * 1e3;
    const double Rc = summary["inputs"]["Rc"].get<float>() * 1e3;
    const double S = summary["inputs"]["S"].get<float>() * 1e3;
    const double Rm = summary["inputs"]["Rm"].get<float>() * 1e3;
    const double lensZ = summary["lens"]["Z"].get<float>() * 1e3;
    const double screenZ = summary["results"]["screenZ"].get<float>() * 1e3;

    const SvgPaths svg = readSvg(run.file("column.svg"));
    ASSERT_GT(svg.width, 0) << c.name;
    // The panels lie in the left part of the page; the legend and the inset to their right.
    auto inPanels = [&](const std::vector<Box>& boxes) {
      std::vector<Box> out;
      for (const Box& b : boxes) {
        if (b.x1 < 0.72 * svg.width) out.push_back(b);
      }
      return out;
    };
    // The field window Z0 +- 2 Rc, shaded in both panels, gives the picture's Z scale.
    const std::vector<Box> windows = inPanels(svg.filled.at(kFieldWindow));
    ASSERT_EQ(windows.size(), 2u) << c.name;
    const Box window = windows[0];
    EXPECT_NEAR(windows[1].x0, window.x0, 0.01) << c.name;
    EXPECT_NEAR(windows[1].x1, window.x1, 0.01) << c.name;
    const double perMm = (window.x1 - window.x0) / (4 * Rc);
    auto zOf = [&](double x) { return Z0 - 2 * Rc + (x - window.x0) / perMm; };
    const double tolerance = 0.004 * 4 * Rc + 0.5 / perMm;  // a sliver of the window and a point

    // Two cylinders, one on either side of the axis each: the gap S centred at Z0.
    std::vector<Box> walls = inPanels(svg.filled.at(kElectrode));
    ASSERT_EQ(walls.size(), 4u) << c.name;
    std::sort(walls.begin(), walls.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
    const double gapStart = zOf(std::max(walls[0].x1, walls[1].x1));
    const double gapEnd = zOf(std::min(walls[2].x0, walls[3].x0));
    EXPECT_NEAR((gapStart + gapEnd) / 2, Z0, tolerance) << c.name;
    EXPECT_NEAR(gapEnd - gapStart, S, tolerance) << c.name;
    EXPECT_NEAR(zOf(walls[0].x0), 0, tolerance) << c.name;  // the first from the anode
    // The axis lies half-way between the walls; their inner faces stand at +-Rc.
    std::sort(walls.begin(), walls.end(), [](const Box& a, const Box& b) { return a.y0 < b.y0; });
    const double innerTop = walls[0].y1, innerBottom = walls[3].y0;  // y grows downwards
    const double axis = (innerTop + innerBottom) / 2;
    const double perMmR = (innerBottom - innerTop) / (2 * Rc);

    // The coil: one cross-section on either side, centred at the lens and at radius Rm.
    const std::vector<Box> coil = inPanels(svg.filled.at(kCoil));
    ASSERT_EQ(coil.size(), 2u) << c.name;
    for (const Box& b : coil) {
      EXPECT_NEAR(zOf(b.cx()), lensZ, tolerance) << c.name;
      EXPECT_NEAR(std::fabs(b.cy() - axis) / perMmR, Rm, 0.02 * Rm) << c.name;
    }
    // The screen at the waist, in both panels.
    const std::vector<Box> screens = inPanels(svg.stroked.at(kScreen));
    ASSERT_EQ(screens.size(), 2u) << c.name;
    for (const Box& b : screens) EXPECT_NEAR(zOf(b.cx()), screenZ, tolerance) << c.name;
    // The cathode at Z = 0, on the axis.
    const std::vector<Box> cathode = inPanels(svg.stroked.at(kCathode));
    ASSERT_EQ(cathode.size(), 1u) << c.name;
    EXPECT_NEAR(zOf(cathode[0].x1), 0, tolerance) << c.name;
    EXPECT_NEAR(cathode[0].cy(), axis, 0.5) << c.name;
    testing::keepForLooking(run.folder / "column.svg", std::string("column-") + c.name + ".svg");
  }
}

}  // namespace
}  // namespace crtbeam

// `crtbeam params`: the inputs of the model's table with their symbol, unit, start value, the
// values the model accepts and their meaning; the lens and the figures; the same tables as JSON.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/classic_model.hpp"
#include "program_run.hpp"

namespace crtbeam::commands {
namespace {

using crtbeam::testing::ProgramRun;
using crtbeam::testing::runProgram;

// The words of the line of the table that begins with name.
std::vector<std::string> rowOf(const std::string& table, std::string_view name) {
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    if (!row.empty() && row.front() == name) return row;
  }
  return {};
}

TEST(ParamsCommand, ListsEveryInputOfTheModelsTable) {
  ProgramRun run;
  runProgram(run, "params");
  ASSERT_EQ(run.status, 0) << run.err;
  const engine::Model& model = engine::classicModel();
  for (const engine::InputSpec& input : model.inputs()) {
    const std::vector<std::string> row = rowOf(run.out, input.name);
    ASSERT_GE(row.size(), 6u) << input.name << "\n" << run.out;
    EXPECT_EQ(row[1], input.symbol);
    EXPECT_EQ(row[2], input.unit.empty() ? "-" : std::string(input.unit));
    EXPECT_EQ(row[3], engine::inputText(input, input.start));
    EXPECT_NE(run.out.find(std::string(input.meaning)), std::string::npos) << input.name;
  }
  EXPECT_EQ(rowOf(run.out, "RkRa")[4], "a");  // "a key", the keys listed below
  EXPECT_NE(run.out.find("RkRa takes the keys of the gun's table: 1.1 1.2 "), std::string::npos);
  EXPECT_EQ(rowOf(run.out, "lens")[3], "0.1");
  // what a column needs: S above 0, Z0 also above 2 Rc
  EXPECT_EQ(rowOf(run.out, "S")[6] + " " + rowOf(run.out, "S")[7], "above 0");
  EXPECT_NE(run.out.find("above 0, above 2 Rc  distance to the centre"), std::string::npos);
  for (const engine::FigureSpec& figure : model.figures()) {
    EXPECT_FALSE(rowOf(run.out, figure.name).empty()) << figure.name;
  }
}

TEST(ParamsCommand, WritesTheModelsTablesAsJson) {
  ProgramRun run;
  runProgram(run, "params --json -");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["name"], "classic");
  ASSERT_EQ(json["inputs"].size(), engine::classicModel().inputs().size());
  EXPECT_EQ(json["inputs"][1]["name"], "R0");
  EXPECT_EQ(json["inputs"][1]["start"], 0.0011);
  EXPECT_EQ(json["inputs"][1]["column"]["low"], 0);
  EXPECT_EQ(json["inputs"][1]["column"]["lowIncluded"], false);
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"params --model nope", "crtbeam: --model: unknown model 'nope'"},
      {"params --modle classic", "crtbeam: unknown option '--modle' (did you mean --model?)"},
      {"params --json t.csv", "crtbeam: --json writes JSON, but 't.csv' names CSV"},
      {"parmas", "crtbeam: unknown command 'parmas' (did you mean params?"},
  };
  for (const Case& c : cases) {
    ProgramRun refused;
    runProgram(refused, c.arguments);
    EXPECT_EQ(refused.status, 2) << c.arguments;
    EXPECT_EQ(refused.err.rfind(c.message, 0), 0u) << c.arguments << ": " << refused.err;
  }
}

}  // namespace
}  // namespace crtbeam::commands

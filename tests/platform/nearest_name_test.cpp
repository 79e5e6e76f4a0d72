/*
 * Pins down with tables of examples how many edits separate two names and which option is
 * suggested for a mistyped one.
 */
#include "platform/nearest_name.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace crtbeam::platform {
namespace {

TEST(NearestName, CountsEditsWithoutCase) {
  struct Case {
    std::string_view a, b;
    std::size_t distance;
  };
  // A swap of neighbouring letters is one edit, as in "lnes" and "lens", where plain insertions,
  // deletions and substitutions would need two.
  const Case cases[] = {
      {"", "", 0},          {"", "abc", 3},         {"minradius", "minRadius", 0},
      {"--colum", "--column", 1}, {"Uaa", "Ua", 1}, {"Rcx", "Rc", 1},
      {"lnes", "lens", 1},  {"sweep", "swepe", 1},  {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    // Both orders are tried because the distance must be symmetric.
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

TEST(NearestName, SuggestsOnlyANameNearEnough) {
  constexpr std::string_view options[] = {"--column", "--columns", "--columns-best", "--json",
                                          "--lens", "--set"};
  struct Case {
    std::string_view typed, nearest;
  };
  // "--colum" is one edit from "--column" and two from "--columns", so the shorter option must
  // win.
  const Case cases[] = {
      {"--colum", "--column"}, {"--coulmns", "--columns"}, {"--jsno", "--json"},
      {"--col", "--column"},   {"--lense", "--lens"},      {"--sett", "--set"},
      {"--bogus", ""},         {"-x", ""},                  {"", ""},
      {"--trajectory", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(nearestName(c.typed, options), c.nearest) << c.typed;
}

}  // namespace
}  // namespace crtbeam::platform

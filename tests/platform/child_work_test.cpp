// Work on helper processes: every item done once, failures and helpers that end told, the
// work shared among the helpers.
#include "platform/child_work.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace crtbeam::platform {
namespace {

TEST(ChildWork, EveryItemIsToldOnceWithItsFailure) {
  struct Case {
    std::size_t count;
    int jobs;
  };
  for (const Case c : {Case{1, 4}, Case{7, 1}, Case{40, 4}, Case{3, 16}}) {
    std::vector<std::string> failures;
    std::size_t last = 0;
    const pid_t parent = ::getpid();
    const bool done = runInChildren(
        c.count, c.jobs,
        [&](std::size_t item) {
          // every third item fails; the message says which, and where it ran
          if (item % 3 != 2) return std::string();
          return "item " + std::to_string(item) + (::getpid() == parent ? " here" : " helper");
        },
        [&](std::size_t finished, const std::string& failure) {
          EXPECT_EQ(finished, last + 1);
          last = finished;
          if (!failure.empty()) failures.push_back(failure);
        });
    EXPECT_EQ(last, c.count) << c.count << " on " << c.jobs;
    EXPECT_EQ(done, c.count < 3) << c.count << " on " << c.jobs;
    std::set<std::string> items;
    for (const std::string& failure : failures) items.insert(failure.substr(0, failure.find(' ', 5)));
    EXPECT_EQ(items.size(), c.count / 3) << "each failure told once";
    for (const std::string& failure : failures) {
      // more than one helper's worth of work runs in helpers
      const bool helpers = c.jobs > 1 && c.count > 1;
      EXPECT_NE(failure.find(helpers ? " helper" : " here"), std::string::npos) << failure;
    }
  }
}

TEST(ChildWork, AHelperThatEndsHasItsItemFailedAndTheRestDone) {
  std::vector<std::string> failures;
  std::size_t told = 0;
  const bool done = runInChildren(
      12, 3,
      [](std::size_t item) {
        if (item == 5) ::raise(SIGKILL);
        return std::string();
      },
      [&](std::size_t finished, const std::string& failure) {
        told = finished;
        if (!failure.empty()) failures.push_back(failure);
      });
  EXPECT_FALSE(done);
  EXPECT_EQ(told, 12u);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("helper process ended by signal"), std::string::npos) << failures[0];
}

}  // namespace
}  // namespace crtbeam::platform

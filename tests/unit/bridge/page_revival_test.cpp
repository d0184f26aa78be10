// The rule for a page whose process ends: reload, unless it ended less than 30 s
// before.

#include "bridge/page_revival.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::bridge {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(PageRevival, ASecondEndWithinThirtySecondsOfThePreviousGetsTheFailurePage) {
  constexpr Revival R = Revival::reload;
  constexpr Revival S = Revival::stand_in;
  const struct {
    const char* name;
    std::vector<PageRevival::Clock::duration> ends;  // since the start
    std::vector<Revival> expected;
  } table[] = {
      {"a first end", {seconds(0)}, {R}},
      {"a second soon after", {seconds(0), seconds(10)}, {R, S}},
      {"just inside", {seconds(0), seconds(30) - milliseconds(1)}, {R, S}},
      {"thirty seconds on", {seconds(0), seconds(30)}, {R, R}},
      {"long apart", {seconds(0), seconds(31), seconds(100)}, {R, R, R}},
      // Judged against the previous end, not the first: a page that keeps ending
      // never gets loaded again by itself.
      {"a third soon after the second", {seconds(0), seconds(20), seconds(45)}, {R, S, S}},
      {"quiet again", {seconds(0), seconds(20), seconds(51)}, {R, S, R}},
  };
  const PageRevival::Clock::time_point start{seconds(1000)};
  for (const auto& row : table) {
    PageRevival rule;
    std::vector<Revival> seen;
    for (const auto end : row.ends) seen.push_back(rule.on_end(start + end));
    EXPECT_EQ(seen, row.expected) << row.name;
  }
}

}  // namespace
}  // namespace kelvo::bridge

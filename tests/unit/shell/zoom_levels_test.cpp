#include "shell/zoom_levels.h"

#include <gtest/gtest.h>

namespace kelvo::shell {
namespace {

TEST(ZoomLevels, StepsAndBounds) {
  const struct {
    double from;
    double in;
    double out;
  } table[] = {
      {1.0, 1.1, 0.9},
      {0.5, 0.67, 0.5},    // smallest stays
      {3.0, 3.0, 2.5},     // largest stays
      {1.2, 1.25, 1.1},    // between two steps
      {1.0999, 1.25, 1.0},  // rounded by the engine: counts as its step
      {9.0, 3.0, 3.0},     // beyond the range: back inside
      {0.1, 0.5, 0.5},
  };
  for (const auto& row : table) {
    EXPECT_DOUBLE_EQ(zoom_in(row.from), row.in) << row.from;
    EXPECT_DOUBLE_EQ(zoom_out(row.from), row.out) << row.from;
  }
}

TEST(ZoomLevels, InThenOutComesBack) {
  EXPECT_DOUBLE_EQ(zoom_out(zoom_in(kDefaultZoom)), kDefaultZoom);
  EXPECT_DOUBLE_EQ(zoom_in(zoom_out(kDefaultZoom)), kDefaultZoom);
}

}  // namespace
}  // namespace kelvo::shell

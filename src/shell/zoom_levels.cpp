#include "shell/zoom_levels.h"

#include <array>

namespace kelvo::shell {
namespace {

constexpr std::array kSteps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels in between (set elsewhere, or rounded by the engine) step to their neighbour.
constexpr double kSlack = 0.001;

}  // namespace

double zoom_in(double current) {
  for (const double step : kSteps) {
    if (step > current + kSlack) return step;
  }
  return kSteps.back();
}

double zoom_out(double current) {
  for (auto step = kSteps.rbegin(); step != kSteps.rend(); ++step) {
    if (*step < current - kSlack) return *step;
  }
  return kSteps.front();
}

}  // namespace kelvo::shell

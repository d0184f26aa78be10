#pragma once
// The steps of Ctrl+plus and Ctrl+minus, as desktop browsers take them.

namespace kelvo::shell {

inline constexpr double kDefaultZoom = 1.0;

// The next step up from `current` (the largest step stays).
double zoom_in(double current);
// The next step down from `current` (the smallest step stays).
double zoom_out(double current);

}  // namespace kelvo::shell

#pragma once
// When the page's web process ends without being asked to, the page is loaded again
// at once; a second end soon after the first means loading it again would likely
// end the same way, and the failure page stands in for it instead.

#include <chrono>
#include <optional>

namespace kelvo::bridge {

enum class Revival {
  reload,     // load the page that was shown again
  stand_in,   // show the failure page in its place
};

class PageRevival {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends closer together than this are one failing page.
  static constexpr Clock::duration kWindow = std::chrono::seconds(30);

  // The page's process ended at `now`.
  Revival on_end(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_end_;
};

}  // namespace kelvo::bridge

/*
 * Each end replaces the stored one; an end within thirty seconds of it gets the failure page.
 */
#include "bridge/page_revival.h"

namespace kelvo::bridge {

Revival PageRevival::on_end(Clock::time_point now) {
  const std::optional<Clock::time_point> previous = last_end_;
  last_end_ = now;
  return previous && now - *previous < kWindow ? Revival::stand_in : Revival::reload;
}

}  // namespace kelvo::bridge

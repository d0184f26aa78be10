/*
 * Keeps one Discord link across update calls and turns a status into an activity request. update
 * runs under connection_mutex_, opens a link on demand and drops it whenever a write fails, so the
 * next call reconnects. shutdown cancels through the LinkCancel shared by every link it creates.
 */
#include "presence/presence.h"

#include <algorithm>
#include <utility>

namespace kelvo::presence {

json::Json activity_record(PresenceStatus status, std::int64_t start) {
  return {
      {"details", std::string(details_text(status))},
      {"timestamps", {{"start", start}}},
      {"assets", {{"large_image", "kelvo"}, {"large_text", "Kelvo, a zero-knowledge password manager"}}},
  };
}

// An empty id passes, as no character fails the test.
bool is_valid_application_id(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Presence::Presence() : Presence(LinkOptions{}) {}

namespace {

// Guarantees a LinkCancel, so shutdown() and update() can dereference cancel directly, and every
// link made from these options shares it.
LinkOptions cancellable(LinkOptions options) {
  if (!options.cancel) options.cancel = std::make_shared<LinkCancel>();
  return options;
}

}  // namespace

Presence::Presence(LinkOptions link_options, WallClock clock)
    : link_options_(cancellable(std::move(link_options))), clock_(std::move(clock)) {}

void Presence::shutdown() { link_options_.cancel->cancel(); }

bool Presence::has_link() const {
  const std::lock_guard lock(connection_mutex_);
  return connection_.has_value();
}

std::optional<std::int64_t> Presence::activity_start() const {
  const std::lock_guard lock(activity_start_mutex_);
  return activity_start_;
}

std::int64_t Presence::now_seconds() const {
  const auto since_epoch = clock_().time_since_epoch();
  // A clock set before 1970 gives a start of 0 rather than a negative value.
  if (since_epoch < decltype(since_epoch)::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

bool Presence::update(std::optional<PresenceStatus> status) {
  // Held for the whole call: calls are served one at a time.
  const std::lock_guard connection_lock(connection_mutex_);
  if (link_options_.cancel->cancelled()) return false;

  if (!status) {
    // A failed hide drops the link; either way the start is forgotten, so the next shown status
    // begins a new timer, and the call returns false.
    if (connection_ && !connection_->hide_activity()) connection_.reset();
    const std::lock_guard start_lock(activity_start_mutex_);
    activity_start_.reset();
    return false;
  }

  if (!is_valid_application_id(link_options_.application_id)) return false;

  if (!connection_) {
    DiscordLink link(link_options_);
    if (!link.open()) return false;
    connection_.emplace(std::move(link));
  }

  std::int64_t start = 0;
  {
    const std::lock_guard start_lock(activity_start_mutex_);
    // Switching from one status to another keeps the earlier start, so Discord's elapsed time runs
    // on.
    if (!activity_start_) activity_start_ = now_seconds();
    start = *activity_start_;
  }

  if (connection_->show_activity(activity_record(*status, start))) return true;
  connection_.reset();
  return false;
}

}  // namespace kelvo::presence

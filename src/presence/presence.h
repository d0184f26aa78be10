#pragma once
// The process's presence state and the `set_presence` command.

#include "presence/discord_link.h"
#include "presence/presence_status.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace kelvo::presence {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The Discord activity object for a key, running since `start` (Unix seconds).
json::Json activity_record(PresenceStatus status, std::int64_t start);

// Every character an ASCII digit.
bool is_valid_application_id(std::string_view id);

// Carries the open Discord link and the activity start from one call to the next.
// Lock order: `connection`, then `activity_start`.
class Presence {
 public:
  Presence();
  explicit Presence(LinkOptions link_options, WallClock clock = std::chrono::system_clock::now);

  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // Shows the activity for `status`, or clears it when there is none. True only
  // when an activity request was written to Discord during this call.
  bool update(std::optional<PresenceStatus> status);

  // For quitting, from any thread: a call in flight returns false at once (its
  // socket is shut down, whether it is connecting, in the handshake or writing),
  // and every later call returns false without reaching Discord. Cannot be undone.
  void shutdown();

  [[nodiscard]] bool has_link() const;
  [[nodiscard]] std::optional<std::int64_t> activity_start() const;

 private:
  std::int64_t now_seconds() const;

  const LinkOptions link_options_;
  const WallClock clock_;

  mutable std::mutex connection_mutex_;
  std::optional<DiscordLink> connection_;

  mutable std::mutex activity_start_mutex_;
  std::optional<std::int64_t> activity_start_;
};

}  // namespace kelvo::presence

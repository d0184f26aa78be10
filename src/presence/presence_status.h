#pragma once
// The activity keys a page may report, and the reading of the `status` argument.

#include "base/result.h"
#include "json/json.h"

#include <array>
#include <optional>
#include <string_view>

namespace kelvo::presence {

// Declaration order is the order the keys are listed in the unknown-key message.
enum class PresenceStatus {
  locked,
  browsing,
  security,
  breach_check,
  codes,
  importing,
  settings,
};

inline constexpr std::array kAllStatuses = {
    PresenceStatus::locked,       PresenceStatus::browsing, PresenceStatus::security,
    PresenceStatus::breach_check, PresenceStatus::codes,    PresenceStatus::importing,
    PresenceStatus::settings,
};

// The key as the page spells it ("breach-check").
std::string_view status_key(PresenceStatus status);

// The line Discord shows as the activity's details.
std::string_view details_text(PresenceStatus status);

// Exact, case-sensitive match of a key.
std::optional<PresenceStatus> status_from_key(std::string_view key);

// Reads a present, non-null `status` argument: a key, or the map form {"<key>": null}.
// Errors are the reason the page is told after the bridge's invalid-arguments prefix.
Result<PresenceStatus> read_status(const json::Json& value);

}  // namespace kelvo::presence

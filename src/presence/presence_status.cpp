/*
 * Maps each PresenceStatus to the key a page sends and the details line shown in Discord, and
 * reads the status argument in string or single-key map form. kStatusInfo is indexed by the enum's
 * value, so its rows must follow the enum's declaration order.
 */
#include "presence/presence_status.h"

#include <string>

namespace kelvo::presence {

namespace {

struct StatusInfo {
  std::string_view key;
  std::string_view details;
};

constexpr std::array<StatusInfo, kAllStatuses.size()> kStatusInfo = {{
    {"locked", "Vault locked"},
    {"browsing", "Managing their vault"},
    {"security", "Running a security check"},
    {"breach-check", "Checking for breached passwords"},
    {"codes", "Grabbing a 2FA code"},
    {"importing", "Moving into Kelvo"},
    {"settings", "Tweaking settings"},
}};

const StatusInfo& info(PresenceStatus status) {
  // Indexes by underlying value: breach_check is 3, the fourth row.
  return kStatusInfo[static_cast<std::size_t>(status)];
}

std::string unknown_key_detail(std::string_view value) {
  // For "foo" this gives: unknown variant `foo`, expected one of `locked`, `browsing`, and so on
  // up to `settings`.
  std::string out = "unknown variant `";
  out += value;
  out += "`, expected one of ";
  bool first = true;
  for (const StatusInfo& entry : kStatusInfo) {
    if (!first) out += ", ";
    first = false;
    out += '`';
    out += entry.key;
    out += '`';
  }
  return out;
}

}  // namespace

std::string_view status_key(PresenceStatus status) { return info(status).key; }

std::string_view details_text(PresenceStatus status) { return info(status).details; }

std::optional<PresenceStatus> status_from_key(std::string_view key) {
  for (PresenceStatus status : kAllStatuses) {
    if (info(status).key == key) return status;
  }
  return std::nullopt;
}

Result<PresenceStatus> read_status(const json::Json& value) {
  if (value.is_string()) {
    const auto& key = value.get_ref<const std::string&>();
    if (auto status = status_from_key(key)) return *status;
    return Error{unknown_key_detail(key)};
  }
  if (value.is_object()) {
    // The enum form: {"<key>": null}.
    if (value.size() != 1) return Error{"invalid value: map, expected map with a single key"};
    const auto only = value.begin();
    const auto status = status_from_key(only.key());
    if (!status) return Error{unknown_key_detail(only.key())};
    if (!only.value().is_null()) return Error{json::invalid_type(only.value(), "unit")};
    return *status;
  }
  return Error{json::invalid_type(value, "string or map")};
}

}  // namespace kelvo::presence

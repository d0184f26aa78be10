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
  return kStatusInfo[static_cast<std::size_t>(status)];
}

std::string unknown_key_detail(std::string_view value) {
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

Error invalid_status(std::string_view detail) {
  std::string text = "invalid args `status` for command `set_presence`: ";
  text += detail;
  return Error{std::move(text)};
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

Result<std::optional<PresenceStatus>> resolve_status(const bridge::InvokeBody& body) {
  if (std::holds_alternative<bridge::RawBytes>(body)) {
    return Error{"command set_presence expected a value for key status but the IPC call used a bytes payload"};
  }
  const json::Json& args = std::get<json::Json>(body);
  // Anything but an object carries no named arguments: the same as a call without any.
  if (!args.is_object()) return std::optional<PresenceStatus>{};
  const auto member = args.find("status");
  if (member == args.end() || member->is_null()) return std::optional<PresenceStatus>{};

  const json::Json& value = *member;
  if (value.is_string()) {
    const auto& key = value.get_ref<const std::string&>();
    if (auto status = status_from_key(key)) return std::optional<PresenceStatus>{*status};
    return invalid_status(unknown_key_detail(key));
  }
  if (value.is_object()) {
    // The enum form: {"<key>": null}.
    if (value.size() != 1) return invalid_status("invalid value: map, expected map with a single key");
    const auto only = value.begin();
    const auto status = status_from_key(only.key());
    if (!status) return invalid_status(unknown_key_detail(only.key()));
    if (!only.value().is_null()) return invalid_status(json::invalid_type(only.value(), "unit"));
    return std::optional<PresenceStatus>{*status};
  }
  return invalid_status(json::invalid_type(value, "string or map"));
}

}  // namespace kelvo::presence

#pragma once
// The permission registry: which page may call which command.

#include "base/env.h"
#include "base/result.h"
#include "bridge/assets/packaged_config.h"
#include "shell/shell.h"

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::bridge {

// The shell's page-event commands and the default set that allows all four.
inline constexpr char kEventListen[] = "event:listen";
inline constexpr char kEventUnlisten[] = "event:unlisten";
inline constexpr char kEventEmit[] = "event:emit";
inline constexpr char kEventEmitTo[] = "event:emit_to";
inline constexpr char kDefaultPageEventSet[] = "event:default";

// "allow-" / "deny-" and the command name with "_" turned into "-".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// A named grant of permissions to pages of given windows.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;       // window labels
  std::vector<std::string> webviews;      // single web views besides whole windows
  bool packaged_pages = false;            // applies to packaged pages
  std::vector<std::string> remote_urls;   // patterns such as "https://host/*"
  std::vector<std::string> permissions;   // identifiers, or kDefaultPageEventSet
  std::vector<Platform> platforms;        // empty: every platform
};

// The permissions of the shell's default page-event set, in order.
std::vector<std::string> default_page_event_permissions();

// The built-in set as the packaged configuration holds it.
PermissionSet permission_set_from_config(const PermissionSetConfig& config);

// Checks that every permission is known (the packaged catalogue's, or the shell's
// page-event permissions) and every remote pattern parses.
Status validate_permission_set(const PermissionSet& set);

// "kelvo-server-" and the origin with every character but an ASCII letter or digit
// turned into "-".
std::string server_set_identifier(std::string_view origin);

// The set that `grant_server_origin` adds for one origin.
PermissionSet server_set(std::string_view origin);

class PermissionRegistry {
 public:
  // Starts with the given sets; a set that fails validation is left out.
  explicit PermissionRegistry(const std::vector<PermissionSet>& initial,
                              Platform platform = current_platform());

  // Adds a set; refused when it does not validate.
  Status add(const PermissionSet& set);

  // True when some set covering the caller allows the command and none covering it
  // denies it. A set covers packaged pages only in the top frame.
  [[nodiscard]] bool allows(const shell::Caller& caller, std::string_view command) const;

 private:
  struct Pattern {
    std::string origin;
    std::string path_glob;
  };
  struct CompiledSet {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool packaged_pages = false;
    std::vector<Pattern> patterns;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
  };
  static Result<CompiledSet> compile(const PermissionSet& set);
  friend Status validate_permission_set(const PermissionSet& set);

  Platform platform_;
  mutable std::mutex mutex_;
  std::vector<CompiledSet> sets_;
};

// Adds the server set for `origin` (scheme://host[:port]), and its security-key set
// (security_key_commands.h). A refusal is dropped.
void grant_server_origin(PermissionRegistry& registry, std::string_view origin);

}  // namespace kelvo::bridge

/*
 * Turns permission sets into compiled rules and answers whether a calling frame may run a command.
 * compile resolves each permission identifier, against the packaged catalogue or the shell's event
 * permissions, into lists of allowed and denied commands, and splits remote URL patterns into an
 * origin and a path glob. The registry keeps compiled sets under a mutex. allows checks every set
 * that covers the caller by window or webview label and by page origin and path; a deny in any of
 * them wins over any allow. server_set and security_key_set build the two sets granted to a stored
 * server origin.
 */
#include "bridge/permissions.h"

#include "bridge/security_key_commands.h"

#include "url/url.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

namespace kelvo::bridge {
namespace {

// The shell event commands, used both to resolve their allow-/deny- identifiers and to expand
// kDefaultPageEventSet.
constexpr std::array<std::string_view, 4> kEventCommands = {kEventListen, kEventUnlisten, kEventEmit,
                                                            kEventEmitTo};

// Permission identifiers spell commands with dashes: set_presence becomes set-presence.
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The shell's own permissions carry its "event:" prefix before allow-/deny-.
std::string event_permission(std::string_view kind, std::string_view command) {
  // The command is taken to begin with "event:"; a command event:x_y with kind allow gives
  // event:allow-x-y.
  const std::string_view name = command.substr(std::string_view("event:").size());
  return "event:" + std::string(kind) + "-" + dashed(name);
}

struct Resolved {
  std::string command;
  bool allow;
};

// Maps a permission identifier to the command it names; nothing when unknown. The
// program's own permissions are the packaged catalogue's, the one list of commands.
std::optional<Resolved> resolve(std::string_view permission) {
  for (const Permission& known : packaged_config().permissions) {
    // The first catalogue entry with a matching identifier decides both the command and allow or
    // deny.
    if (permission == known.identifier) return Resolved{std::string(known.command), known.allow};
  }
  for (std::string_view command : kEventCommands) {
    if (permission == event_permission("allow", command)) return Resolved{std::string(command), true};
    if (permission == event_permission("deny", command)) return Resolved{std::string(command), false};
  }
  return std::nullopt;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// "*" matches any run of characters, "/" included; everything else matches itself.
bool glob_match(std::string_view glob, std::string_view text) {
  // Matching is greedy with one backtrack point: after a mismatch that follows a star, the star
  // takes one more text character and matching resumes just after it.
  std::size_t g = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      star_text = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g;
      ++t;
    } else if (star) {
      // Example: glob "/a*c" on "/abxc": the star first takes nothing and fails at 'b', then takes
      // "b", then "bx", and matches once 'c' lines up.
      g = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + dashed(command); }

std::string deny_permission(std::string_view command) { return "deny-" + dashed(command); }

std::vector<std::string> default_page_event_permissions() {
  std::vector<std::string> out;
  for (std::string_view command : kEventCommands) out.push_back(event_permission("allow", command));
  return out;
}

PermissionSet permission_set_from_config(const PermissionSetConfig& config) {
  const auto strings = [](std::span<const std::string_view> views) {
    // The config's views become owned strings, so the set no longer refers to the config's
    // storage.
    return std::vector<std::string>(views.begin(), views.end());
  };
  PermissionSet set;
  set.identifier = config.identifier;
  set.description = config.description;
  set.windows = strings(config.windows);
  set.webviews = strings(config.webviews);
  set.packaged_pages = config.packaged_pages;
  set.remote_urls = strings(config.remote_patterns);
  set.permissions = strings(config.permissions);
  return set;
}

std::string server_set_identifier(std::string_view origin) {
  std::string key;
  // Walk by character, not byte: a multi-byte character becomes one "-".
  for (std::size_t i = 0; i < origin.size(); ++i) {
    const auto byte = static_cast<unsigned char>(origin[i]);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      key += static_cast<char>(byte);
      continue;
    }
    key += '-';
    // A lead byte (0xC0 and up) swallows the continuation bytes after it, so the whole character
    // gives a single dash; a stray continuation byte gives its own dash.
    if (byte >= 0xC0) {
      while (i + 1 < origin.size() && (static_cast<unsigned char>(origin[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return "kelvo-server-" + key;
}

PermissionSet server_set(std::string_view origin) {
  PermissionSet set;
  set.identifier = server_set_identifier(origin);
  set.windows = {shell::kMainWindowLabel};
  set.packaged_pages = true;
  // Covers every path of the origin, since the glob's star also crosses slashes.
  set.remote_urls = {std::string(origin) + "/*"};
  // kDefaultPageEventSet is not resolved like the others: compile expands it into the event
  // commands.
  set.permissions = {kDefaultPageEventSet, allow_permission("set_screen_protection"),
                     allow_permission("open_in_browser"), allow_permission("set_presence")};
  return set;
}

PermissionSet security_key_set(std::string_view origin) {
  PermissionSet set;
  // Reuses the server key without its prefix, so both sets of one origin carry the same origin
  // part.
  set.identifier = "kelvo-security-keys-" + server_set_identifier(origin).substr(std::string_view("kelvo-server-").size());
  set.windows = {shell::kMainWindowLabel};
  // Unlike the server set, this set gives packaged pages no security-key commands.
  set.packaged_pages = false;
  set.remote_urls = {std::string(origin) + "/*"};
  set.permissions = {allow_permission("webauthn_create"), allow_permission("webauthn_get"),
                     allow_permission("webauthn_cancel")};
  return set;
}

Result<PermissionRegistry::CompiledSet> PermissionRegistry::compile(const PermissionSet& set) {
  CompiledSet out;
  out.windows = set.windows;
  out.webviews = set.webviews;
  out.packaged_pages = set.packaged_pages;
  for (const std::string& pattern : set.remote_urls) {
    const std::optional<url::Url> parsed = url::parse(pattern);
    // Only patterns with a real origin and nothing after the path can be matched
    // by origin and path.
    if (!parsed || parsed->origin() == "null" || parsed->query() || parsed->fragment()) {
      // One bad pattern or unknown permission fails the whole set.
      return Error{"Invalid remote URL pattern " + pattern + " in permission set " + set.identifier};
    }
    out.patterns.push_back(Pattern{parsed->origin(), parsed->pathname()});
  }
  for (const std::string& permission : set.permissions) {
    if (permission == kDefaultPageEventSet) {
      // The shorthand only ever allows; none of the event commands can be denied through it.
      for (std::string_view command : kEventCommands) out.allowed.emplace_back(command);
      continue;
    }
    std::optional<Resolved> resolved = resolve(permission);
    if (!resolved) return Error{"Permission " + permission + " not found in permission set " + set.identifier};
    (resolved->allow ? out.allowed : out.denied).push_back(std::move(resolved->command));
  }
  return out;
}

Status validate_permission_set(const PermissionSet& set) {
  Result<PermissionRegistry::CompiledSet> compiled = PermissionRegistry::compile(set);
  if (!compiled) return Error{compiled.error()};
  return Ok{};
}

PermissionRegistry::PermissionRegistry(const std::vector<PermissionSet>& initial, Platform platform)
    : platform_(platform) {
  // A set that fails to compile is skipped here without a word; only add's result reports the
  // error.
  for (const PermissionSet& set : initial) (void)add(set);
}

Status PermissionRegistry::add(const PermissionSet& set) {
  Result<CompiledSet> compiled = compile(set);
  if (!compiled) return Error{compiled.error()};
  // A set restricted to other platforms is valid but not in force here.
  if (!set.platforms.empty() &&
      std::find(set.platforms.begin(), set.platforms.end(), platform_) == set.platforms.end()) {
    return Ok{};
  }
  // The set is compiled and its platforms checked before the lock, so the mutex guards only the
  // append.
  const std::lock_guard lock(mutex_);
  sets_.push_back(std::move(compiled).value());
  return Ok{};
}

bool PermissionRegistry::allows(const shell::Caller& caller, std::string_view command) const {
  // Parse before taking the lock: the lock is held only while deciding.
  const std::optional<url::Url> page = url::parse(caller.frame_url);
  // With an unparsable frame URL, origin and path stay empty; covers then refuses unless a
  // packaged caller meets a set that admits packaged pages.
  const std::string page_origin = page ? page->origin() : std::string();
  const std::string page_path = page ? page->pathname() : std::string();

  const auto covers = [&](const CompiledSet& set) {
    if (!contains(set.windows, caller.window_label) && !contains(set.webviews, caller.webview_label)) {
      return false;
    }
    // A packaged page's rights hold only at the top: framed, it could be overlaid by
    // the page around it.
    if (caller.packaged && set.packaged_pages) return caller.top_frame;
    // An opaque origin ("null") matches no pattern, so such frames are admitted only through the
    // packaged branch.
    if (!page || page_origin == "null") return false;
    return std::any_of(set.patterns.begin(), set.patterns.end(), [&](const Pattern& pattern) {
      return pattern.origin == page_origin && glob_match(pattern.path_glob, page_path);
    });
  };

  const std::lock_guard lock(mutex_);
  bool allowed = false;
  for (const CompiledSet& set : sets_) {
    if (!covers(set)) continue;
    // A deny in any covering set ends the search at once, even if an earlier set allowed the
    // command. With no covering set, the answer is false.
    if (contains(set.denied, command)) return false;
    if (contains(set.allowed, command)) allowed = true;
  }
  return allowed;
}

// Both results are discarded, so an origin whose pattern fails to compile adds nothing, and no
// error reaches the caller.
void grant_server_origin(PermissionRegistry& registry, std::string_view origin) {
  // The caller goes on as if the grant had been made.
  (void)registry.add(server_set(origin));
  (void)registry.add(security_key_set(origin));
}

}  // namespace kelvo::bridge

#include "bridge/navigation_policy.h"

#include "shell/packaged_scheme.h"

#include <optional>
#include <string>

namespace kelvo::bridge {

bool allow_navigation(const url::Url& target, const setup::AppState& state, shell::Shell& shell) {
  // Packaged pages are served only on their own scheme here; the host used over web
  // schemes elsewhere is an ordinary address in this shell (a local service could
  // answer on it).
  if (target.scheme() == shell::kPackagedAssetScheme) return true;

  const std::optional<std::string> origin = state.server_origin();
  // A blob: URL carries the origin of the page that made it but is no page of the
  // server, so the scheme must be the origin's own.
  if (origin && *origin == target.origin() && origin->starts_with(target.scheme() + "://")) return true;

  const std::string& scheme = target.scheme();
  if (scheme == "mailto" || scheme == "https" || scheme == "http") {
    // The window stays where it is; a failing opener changes nothing.
    shell.open_url(target.href(), {});
  }
  return false;
}

bool allow_navigation(std::string_view target, const setup::AppState& state, shell::Shell& shell) {
  const std::optional<url::Url> parsed = url::parse(target);
  if (!parsed) return false;
  return allow_navigation(*parsed, state, shell);
}

}  // namespace kelvo::bridge

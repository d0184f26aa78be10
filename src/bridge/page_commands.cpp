#include "bridge/page_commands.h"

#include "url/url.h"

#include <optional>
#include <string>

namespace kelvo::bridge {
namespace {

// Only a root-relative path may come in: never a whole address, a network-path
// reference or anything a backslash could turn into one.
bool passes_path_rules(std::string_view path) {
  if (path.empty()) return false;
  if (path.front() != '/') return false;
  if (path.size() > 1 && path[1] == '/') return false;
  return path.find('\\') == std::string_view::npos;
}

// The address to open, or the refusal.
Result<std::string> resolve_server_page(const setup::AppState& state, std::string_view path) {
  if (!passes_path_rules(path)) return Error{kNotAKelvoPage};

  const std::optional<std::string> origin = state.server_origin();
  if (!origin) return Error{kNotSetUpYet};

  const std::optional<url::Url> base = url::parse(*origin);
  if (!base) return Error{kNotAKelvoPage};
  const std::optional<url::Url> target = url::parse(path, &*base);
  if (!target) return Error{kNotAKelvoPage};
  // The parser drops tabs and newlines, so a path that passed the rules can still
  // name another host; the origin decides.
  if (target->origin() != *origin) return Error{kNotAKelvoPage};
  return target->href();
}

}  // namespace

void open_in_browser(const setup::AppState& state, shell::Shell& shell, std::string_view path,
                     const CommandCallback& done) {
  Result<std::string> target = resolve_server_page(state, path);
  if (!target) {
    done(Error{target.error()});
    return;
  }
  shell.open_url(target.value(), [done](const Status& opened) {
    if (!opened) {
      done(Error{opened.error()});
    } else {
      done(json::Json(nullptr));
    }
  });
}

CommandResult set_screen_protection(shell::Shell& shell, std::string_view window_label, bool enabled) {
  Result<shell::CaptureProtection> changed = shell.set_capture_protection(window_label, enabled);
  if (!changed) return Error{changed.error()};
  // Saying yes here would promise the page a protection the window does not have.
  if (changed.value() == shell::CaptureProtection::unsupported) return Error{kCannotHideFromCapture};
  return json::Json(nullptr);
}

}  // namespace kelvo::bridge

// Page data: local storage, IndexedDB and the cache under the application's own
// folders, and cookies kept across starts, so that a sign-in kept in a cookie
// survives a restart. Third-party cookies are refused.

#include "shell/gtk/web_view_features.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kelvo::shell::gtk {
namespace {

constexpr char kCookieFile[] = "cookies.sqlite";

Status make_private_folder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return Error{path + ": " + g_strerror(errno)};
  return Ok{};
}

// Session cookies are secrets: the file (and so the journals SQLite makes beside it,
// which take its mode) is the user's alone, whatever the umask.
Status make_private_file(const std::string& path) {
  const int fd = g_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error{path + ": " + g_strerror(errno)};
  const bool restricted = fchmod(fd, 0600) == 0;
  close(fd);
  if (!restricted) return Error{path + ": " + g_strerror(errno)};
  return Ok{};
}

std::string data_folder(const std::string& application_id) {
  return std::string(g_get_user_data_dir()) + "/" + application_id;
}

}  // namespace

GObjectPtr<WebKitWebsiteDataManager> make_website_data_manager(std::string_view application_id) {
  const std::string id(application_id);
  const std::string data_dir = data_folder(id);
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id;
  // Without the file the engine keeps cookies in memory for this run: the app still works.
  Status prepared = make_private_folder(data_dir);
  if (prepared) prepared = make_private_file(data_dir + "/" + kCookieFile);
  if (!prepared) std::fprintf(stderr, "Kelvo: cookies are not kept: %s\n", prepared.error().c_str());
  return GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
}

// The cookie manager starts the network process, so this comes once the context
// exists and the start-up environment is the user's again.
void keep_cookies(WebKitWebsiteDataManager* manager, std::string_view application_id) {
  const std::string cookies = data_folder(std::string(application_id)) + "/" + kCookieFile;
  WebKitCookieManager* cookie_manager = webkit_website_data_manager_get_cookie_manager(manager);
  webkit_cookie_manager_set_persistent_storage(cookie_manager, cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_cookie_manager_set_accept_policy(cookie_manager, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
}

}  // namespace kelvo::shell::gtk

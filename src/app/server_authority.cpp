/*
 * Keeps a certificate authority the user picked, tied to the stored server origin, in a record
 * file found from the settings file, and hands it to the shell as trust for that origin's host.
 * choose_server_authority holds the dialog's pick in app.picked_authority. trust_server_authority
 * saves it only when the confirmed sha256 matches, then clears the pick and retries the failed
 * load. stored reads the record and drops it unless its origin equals the state's current server
 * origin, so apply_server_authority and server_authority_description skip a record kept for
 * another server. server_chosen and forget_server_authority clear the shell's authority with an
 * empty host and pem.
 */
#include "app/server_authority.h"

#include "setup/server_authority.h"
#include "url/url.h"

#include <utility>

namespace kelvo::app {
namespace {

// An origin that does not parse gives an empty host.
std::string host_of(const std::string& origin) {
  const std::optional<url::Url> parsed = url::parse(origin);
  return parsed ? parsed->hostname() : std::string();
}

// No settings file means no record file, so callers then neither read nor write a record.
std::optional<std::filesystem::path> record_file(const App& app) {
  if (!app.settings_file) return std::nullopt;
  return setup::server_authority_path(*app.settings_file);
}

// The record, when it belongs to the stored server.
std::optional<setup::ServerAuthority> stored(const App& app) {
  const std::optional<std::filesystem::path> file = record_file(app);
  const std::optional<std::string> origin = app.state ? app.state->server_origin() : std::nullopt;
  if (!file || !origin) return std::nullopt;
  std::optional<setup::ServerAuthority> authority = setup::load_server_authority(*file);
  if (!authority || authority->origin != *origin) return std::nullopt;
  return authority;
}

}  // namespace

void apply_server_authority(App& app) {
  // One kept for another server stays until setup chooses a server: a start with
  // KELVO_URL pointing elsewhere changes nothing stored.
  if (std::optional<setup::ServerAuthority> authority = stored(app)) {
    app.shell.set_server_authority(host_of(authority->origin), authority->pem);
  }
}

void choose_server_authority(App& app, shell::AnswerCallback done) {
  // The earlier pick is dropped before the dialog opens, so a cancelled or failed dialog leaves
  // nothing that trust_server_authority could accept.
  app.picked_authority.reset();
  app.shell.choose_authority_certificate(
      shell::kMainWindowLabel,
      [&app, done = std::move(done)](Result<std::optional<shell::AuthorityCertificate>> chosen) {
        // A dialog error is passed on, no selection answers the JSON text null, and a selection is
        // kept and described by subject and fingerprint. The callback holds app by reference, so
        // app must outlive the dialog.
        if (!chosen) return done(Error{chosen.error()});
        if (!chosen.value()) return done(std::string("null"));
        app.picked_authority = *chosen.value();
        json::Json out = {{"subject", app.picked_authority->subject}, {"sha256", app.picked_authority->sha256}};
        done(json::write_compact(out));
      });
}

shell::Answer trust_server_authority(App& app, const std::string& sha256) {
  const std::optional<std::string> origin = app.state ? app.state->server_origin() : std::nullopt;
  const std::optional<std::filesystem::path> file = record_file(app);
  if (!origin || !file) return Error{"no server is set up"};
  // Only the certificate whose fingerprint the user saw and confirmed.
  if (!app.picked_authority || app.picked_authority->sha256 != sha256) {
    return Error{"that certificate authority was not the one picked"};
  }
  // The pick is used up here even when the save below fails, so another try needs a new pick.
  const shell::AuthorityCertificate picked = *std::exchange(app.picked_authority, std::nullopt);
  if (Status saved =
          setup::save_server_authority(*file, {*origin, picked.subject, picked.sha256, picked.pem});
      !saved) {
    return Error{saved.error()};
  }
  // The shell gets the new trust before the retry, so the reload already uses it.
  app.shell.set_server_authority(host_of(*origin), picked.pem);
  retry_failed_load(app);
  return std::string("null");
}

void forget_server_authority(App& app) {
  if (const std::optional<std::filesystem::path> file = record_file(app)) (void)setup::forget_server_authority(*file);
  // Empty host and pem clear the shell's authority, even when there is no record file to remove.
  app.shell.set_server_authority("", "");
  retry_failed_load(app);
}

void server_chosen(App& app, const std::string& origin) {
  const std::optional<std::filesystem::path> file = record_file(app);
  if (!file) return;
  const std::optional<setup::ServerAuthority> authority = setup::load_server_authority(*file);
  // The same origin keeps its record and applies it again; any other origin deletes the record, so
  // an authority never carries over to a new server.
  if (authority && authority->origin == origin) {
    app.shell.set_server_authority(host_of(origin), authority->pem);
    return;
  }
  (void)setup::forget_server_authority(*file);
  app.shell.set_server_authority("", "");
}

json::Json server_authority_description(const App& app) {
  const std::optional<setup::ServerAuthority> authority = stored(app);
  // nullptr becomes JSON null for the page.
  if (!authority) return nullptr;
  return {{"subject", authority->subject}, {"sha256", authority->sha256}};
}

}  // namespace kelvo::app

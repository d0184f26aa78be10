#include "app/client_certificate.h"

#include "setup/client_certificate.h"
#include "url/url.h"

#include <utility>

namespace kelvo::app {
namespace {

std::string host_of(const std::string& origin) {
  const std::optional<url::Url> parsed = url::parse(origin);
  return parsed ? parsed->hostname() : std::string();
}

std::optional<std::filesystem::path> record_file(const App& app) {
  if (!app.settings_file) return std::nullopt;
  return setup::client_certificate_path(*app.settings_file);
}

std::optional<std::string> server_origin(const App& app) {
  return app.state ? app.state->server_origin() : std::nullopt;
}

shell::ClientCertificateChoice to_choice(const setup::ClientCertificate& record) {
  return {record.source == setup::CertificateSource::token, record.location, record.key, record.label};
}

// What the shell reports: a choice is kept for the server, nothing forgets the record.
void on_news(App& app, const std::string& origin, std::optional<shell::ClientCertificateChoice> chosen) {
  const std::optional<std::filesystem::path> file = record_file(app);
  // The server changed while the prompt was open: the choice was for the old one.
  if (!file || server_origin(app) != origin) return;
  if (!chosen) {
    (void)setup::forget_client_certificate(*file);
    return;
  }
  (void)setup::save_client_certificate(
      *file, {origin, chosen->token ? setup::CertificateSource::token : setup::CertificateSource::file,
              chosen->location, chosen->key, chosen->label});
}

void offer(App& app, const std::optional<std::string>& origin, bool with_remembered) {
  if (!origin) {
    app.shell.set_client_certificate("", std::nullopt, nullptr);
    return;
  }
  std::optional<shell::ClientCertificateChoice> remembered;
  if (const std::optional<std::filesystem::path> file = record_file(app); file && with_remembered) {
    // One kept for another server stays until setup chooses a server: a start with
    // KELVO_URL pointing elsewhere changes nothing stored.
    if (std::optional<setup::ClientCertificate> record = setup::load_client_certificate(*file);
        record && record->origin == *origin) {
      remembered = to_choice(*record);
    }
  }
  app.shell.set_client_certificate(host_of(*origin), std::move(remembered),
                                   [&app, origin = *origin](std::optional<shell::ClientCertificateChoice> chosen) {
                                     on_news(app, origin, std::move(chosen));
                                   });
}

}  // namespace

void apply_client_certificate(App& app) { offer(app, server_origin(app), true); }

void choose_client_certificate(App& app) {
  if (const std::optional<std::filesystem::path> file = record_file(app)) {
    (void)setup::forget_client_certificate(*file);
  }
  offer(app, server_origin(app), false);
  retry_failed_load(app);
}

void client_certificate_server_chosen(App& app, const std::string& origin) {
  const std::optional<std::filesystem::path> file = record_file(app);
  if (file) {
    const std::optional<setup::ClientCertificate> record = setup::load_client_certificate(*file);
    if (!record || record->origin != origin) (void)setup::forget_client_certificate(*file);
  }
  // Called before the new origin is stored.
  offer(app, origin, true);
}

}  // namespace kelvo::app

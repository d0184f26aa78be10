#pragma once
// A certificate authority of the user's own, trusted by Kelvo alone and only for the
// stored server's host: picked on the failure page, confirmed by its fingerprint,
// kept beside settings.json and forgotten with the server.

#include "app/app.h"
#include "json/json.h"

#include <string>

namespace kelvo::app {

// At start: the stored server's authority goes to the shell.
void apply_server_authority(App& app);
// The open dialog; answers {"subject", "sha256"} of the picked certificate, or null.
void choose_server_authority(App& app, shell::AnswerCallback done);
// Trusts the picked authority when its fingerprint is the one the user confirmed,
// then loads the server again.
shell::Answer trust_server_authority(App& app, const std::string& sha256);
// Forgets the stored server's authority, then loads the server again.
void forget_server_authority(App& app);
// Setup chose `origin`: an authority of another server is forgotten.
void server_chosen(App& app, const std::string& origin);
// {"subject", "sha256"} of the authority trusted for the stored server, or null.
json::Json server_authority_description(const App& app);

}  // namespace kelvo::app

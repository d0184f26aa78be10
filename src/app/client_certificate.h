#pragma once
// A certificate of the user's own for a server behind mutual TLS: offered only to the
// stored server's host, chosen in the window's prompt when the server asks, kept
// beside settings.json (where it is, nothing secret) and forgotten with the server.

#include "app/app.h"

#include <string>

namespace kelvo::app {

// At start, and whenever the server changes: the shell offers the remembered
// certificate to the stored server's host alone.
void apply_client_certificate(App& app);
// The failure page's "Choose certificate…": the remembered one is forgotten and the
// server loaded again, so that its request brings up the prompt.
void choose_client_certificate(App& app);
// Setup chose `origin`: a certificate remembered for another server is forgotten.
void client_certificate_server_chosen(App& app, const std::string& origin);

}  // namespace kelvo::app

/*
 * Drives the three security-key commands through the Dispatcher, with a FakeShell that records key
 * requests and lets the test finish or cancel them. Bridge wires up a state, a registry holding
 * the built-in set plus a grant for the test server, the shell and the dispatcher. Its call()
 * stores whichever answer arrives, whether at once or after the shell's key finishes. The tests
 * check which callers are refused, and that options reach the key and the result comes back as
 * WebAuthn JSON. They also check which bad options or window states end a call before the key is
 * asked, that only one ceremony runs at a time, and that opening a server tells the shell its
 * origin.
 */
#include "bridge/dispatcher.h"

#include "setup/setup_commands.h"
#include "unit/support/fake_shell.h"
#include "webauthn/bytes.h"
#include "webauthn/cbor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace kelvo::bridge {
namespace {

using json::Json;
using shell::Answer;

constexpr char kServer[] = "http://localhost:3000";

// The caller every successful call here uses: the server's page in the main window, with the flags
// that the refused rows below switch off.
shell::Caller vault_top_frame() { return {"main", "main", true, "http://localhost:3000/vault#login", false, true}; }

Json create_options(const char* rp_id = "localhost") {
  return Json{{"publicKey",
               {{"rp", {{"id", rp_id}, {"name", "Vault"}}},
                {"user", {{"id", "AQID"}, {"name", "ada"}, {"displayName", "Ada"}}},
                {"challenge", "AAECAwQFBgcICQoLDA0ODw"},
                {"pubKeyCredParams", {{{"type", "public-key"}, {"alg", -7}}}}}}};
}

Json get_options() { return Json{{"publicKey", {{"challenge", "AAECAwQFBgcICQoLDA0ODw"}}}}; }

struct Bridge {
  testing::ScratchDir dir;
  setup::AppState state{{}, std::nullopt};
  PermissionRegistry registry{{permission_set_from_config(packaged_config().built_in_set)}, Platform::linux};
  testing::FakeShell shell;
  testing::FakeLaunchAtLogin launch;
  Dispatcher dispatcher{{state, registry, shell, launch, dir.path() / "settings.json", nullptr}};

  // Grants the registry and names the server in the state. It also makes the main window visible
  // and focused, since a hidden or unfocused window ends a create with NotAllowedError.
  Bridge() {
    grant_server_origin(registry, kServer);
    state.set_server_origin(kServer);
    shell.windows["main"].visible = true;
    shell.focused.insert("main");
  }

  // Answers that come later (the key's) land in `answer` when the test finishes the ceremony.
  std::optional<Answer> answer;
  // Clears the last answer first, so answered() reports "no answer" while the key is still
  // pending.
  void call(const shell::Caller& caller, std::string_view command, const Json& body) {
    answer.reset();
    dispatcher.dispatch({caller, std::string(command), body.dump()}, [this](Answer a) { answer.emplace(std::move(a)); });
  }
  std::string answered() const {
    if (!answer) return "no answer";
    return answer->ok() ? "ok" : answer->error();
  }
};

TEST(SecurityKeyCommands, OnlyTheServersTopFrameInTheMainWindowMayCall) {
  struct Row {
    const char* name;
    shell::Caller caller;
  };
  shell::Caller packaged = {"main", "main", true, "app://localhost/index.html", true, true};
  shell::Caller subframe = vault_top_frame();
  subframe.top_frame = false;
  shell::Caller other_origin = vault_top_frame();
  other_origin.frame_url = "http://localhost:4000/";
  shell::Caller other_scheme = vault_top_frame();
  other_scheme.frame_url = "https://localhost:3000/";
  shell::Caller child_view = vault_top_frame();
  child_view.is_main_webview = false;
  shell::Caller other_window = vault_top_frame();
  other_window.window_label = "settings";
  shell::Caller no_origin = vault_top_frame();
  no_origin.frame_url = "";
  const Row rows[] = {{"a packaged page", packaged},         {"a subframe of the server", subframe},
                      {"another origin", other_origin},     {"the server's host on another scheme", other_scheme},
                      {"a web view not the window's own", child_view}, {"another window", other_window},
                      {"a document without an origin", no_origin}};
  for (const Row& row : rows) {
    for (const char* command : {kWebauthnCreate, kWebauthnGet, kWebauthnCancel}) {
      Bridge bridge;
      // The get command receives get options and the other two receive create options; the refusal
      // does not depend on the body.
      bridge.call(row.caller, command, command == std::string(kWebauthnGet) ? get_options() : create_options());
      EXPECT_EQ(bridge.answered(), std::string("Command ") + command + " not allowed by the app's permissions")
          << row.name << " / " << command;
      EXPECT_TRUE(bridge.shell.security_key_requests.empty()) << row.name;
    }
  }
  // Before setup names a server, nobody may.
  Bridge unset;
  // The registry still holds the grant, so this refusal comes from the state having no server
  // origin.
  unset.state.set_server_origin(std::nullopt);
  unset.call(vault_top_frame(), kWebauthnGet, get_options());
  EXPECT_EQ(unset.answered(), "Command webauthn_get not allowed by the app's permissions");
}

TEST(SecurityKeyCommands, ARegistrationReachesTheKeyAndComesBackInTheStandardsShape) {
  Bridge bridge;
  bridge.call(vault_top_frame(), kWebauthnCreate, create_options());
  // The dispatcher answers only once the shell's key finishes.
  EXPECT_FALSE(bridge.answer) << "answered before the key did";
  ASSERT_EQ(bridge.shell.security_key_requests.size(), 1U);
  const shell::SecurityKeyRequest& request = bridge.shell.security_key_requests[0];
  EXPECT_EQ(request.rp_id, "localhost");
  EXPECT_EQ(request.user.id, (webauthn::Bytes{1, 2, 3}));

  // Authenticator data laid out as WebAuthn defines it: the 32-byte relying-party hash, the flags,
  // a four-byte counter, the 16-byte AAGUID, a two-byte credential id length and the two id bytes,
  // then the CBOR public key.
  webauthn::Bytes auth_data(32, 0x55);
  auth_data.insert(auth_data.end(), {0x41, 0, 0, 0, 1});
  auth_data.insert(auth_data.end(), 16, 0x11);
  auth_data.insert(auth_data.end(), {0, 2, 0xAB, 0xCD});
  const webauthn::Bytes key = webauthn::cbor::encode(
      webauthn::cbor::Map{{1, 2}, {3, -7}, {-1, 1}, {-2, webauthn::Bytes(32, 1)}, {-3, webauthn::Bytes(32, 2)}});
  auth_data.insert(auth_data.end(), key.begin(), key.end());
  shell::SecurityKeyOutcome outcome;
  outcome.status = shell::SecurityKeyStatus::ok;
  outcome.credential_id = {0xAB, 0xCD};
  outcome.authenticator_data = auth_data;
  outcome.attestation_format = "packed";
  outcome.attestation_statement = webauthn::cbor::encode(webauthn::cbor::Map{});
  bridge.shell.finish_security_key(outcome);

  ASSERT_EQ(bridge.answered(), "ok");
  const Json answer = Json::parse(bridge.answer->value());
  EXPECT_EQ(answer["id"], "q80");
  // clientDataJSON travels as base64url text; decoding it and then parsing it gives the client
  // data object.
  const Json client_data = Json::parse(webauthn::from_base64url(answer["response"]["clientDataJSON"].get<std::string>()).value());
  // The origin is the engine-reported caller's.
  EXPECT_EQ(client_data["origin"], kServer);
  EXPECT_EQ(client_data["type"], "webauthn.create");
  EXPECT_EQ(client_data["crossOrigin"], false);
}

// Each row's fault must get an immediate answer whose text starts with the given error name, and
// must send no key request.
TEST(SecurityKeyCommands, RefusalsBeforeAnyKeyIsAsked) {
  struct Row {
    const char* name;
    std::function<void(Bridge&)> setup;
    Json body;
    const char* error_prefix;
  };
  const Row rows[] = {
      {"no publicKey", [](Bridge&) {}, Json::object(), "TypeError:"},
      {"malformed options", [](Bridge&) {}, Json{{"publicKey", {{"challenge", 5}}}}, "TypeError:"},
      {"a foreign rp.id", [](Bridge&) {}, create_options("example.com"), "SecurityError:"},
      {"a public suffix", [](Bridge&) {}, create_options("com"), "SecurityError:"},
      {"the window is hidden", [](Bridge& b) { b.shell.windows["main"].visible = false; }, create_options(),
       "NotAllowedError:"},
      {"the window is not focused", [](Bridge& b) { b.shell.focused.clear(); }, create_options(), "NotAllowedError:"},
  };
  for (const Row& row : rows) {
    Bridge bridge;
    row.setup(bridge);
    bridge.call(vault_top_frame(), kWebauthnCreate, row.body);
    ASSERT_TRUE(bridge.answer) << row.name;
    // rfind from position 0 can only match at the start, so a result of 0 means the answer starts
    // with the prefix.
    EXPECT_EQ(bridge.answered().rfind(row.error_prefix, 0), 0U) << row.name << ": " << bridge.answered();
    EXPECT_TRUE(bridge.shell.security_key_requests.empty()) << row.name;
  }
}

TEST(SecurityKeyCommands, OneAtATimeAndCancelEndsTheOneInFlight) {
  Bridge bridge;
  std::optional<Answer> first;
  // Dispatched directly so that its answer lands in first, apart from the field that call()
  // resets.
  bridge.dispatcher.dispatch({vault_top_frame(), kWebauthnGet, get_options().dump()},
                             [&](Answer a) { first.emplace(std::move(a)); });
  ASSERT_EQ(bridge.shell.security_key_requests.size(), 1U);

  // A second get while one is in flight is refused and sends nothing to the shell.
  bridge.call(vault_top_frame(), kWebauthnGet, get_options());
  EXPECT_EQ(bridge.answered().rfind("NotAllowedError:", 0), 0U) << bridge.answered();
  EXPECT_EQ(bridge.shell.security_key_requests.size(), 1U);

  // Cancel answers ok itself and ends the pending get with NotAllowedError.
  bridge.call(vault_top_frame(), kWebauthnCancel, Json::object());
  EXPECT_EQ(bridge.answered(), "ok");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->error().rfind("NotAllowedError:", 0), 0U) << first->error();

  // The next ceremony may start, and a cancel with none in flight asks nothing of the shell.
  bridge.call(vault_top_frame(), kWebauthnCancel, Json::object());
  // Only the first cancel reached the shell; the second, with nothing in flight, added no log
  // entry.
  EXPECT_EQ(std::count(bridge.shell.log.begin(), bridge.shell.log.end(), "security-key cancel"), 1);
  bridge.call(vault_top_frame(), kWebauthnGet, get_options());
  // A new get after the cancel is sent to the shell.
  EXPECT_EQ(bridge.shell.security_key_requests.size(), 2U);
}

TEST(SecurityKeyCommands, TheShellLearnsTheOriginThatGetsThePageApi) {
  Bridge bridge;
  (void)setup::open_server(bridge.state, bridge.shell, "main", {"https://vault.example.com", "https://vault.example.com/"});
  // The shell now holds the origin that open_server was given, not the page address.
  EXPECT_EQ(bridge.shell.security_key_origin, "https://vault.example.com");
}

}  // namespace
}  // namespace kelvo::bridge

#include "shell/frame_caller.h"

#include "bridge/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::shell {
namespace {

// Written without a trailing slash, in the same form as an origin, because it is both granted as
// one and compared with the reported origin.
constexpr char kServer[] = "http://127.0.0.1:3000";

// What a calling document may do once the engine has said what it is: the built-in
// set plus the server set for kServer.
struct Row {
  const char* name;
  const char* url;
  const char* origin;
  bool packaged;
  bool setup_allowed;   // get_setup, packaged pages only
  bool server_allowed;  // open_in_browser, the server set
  bool may_listen;      // the page-event set, through the server set
};

TEST(FrameCaller, DecisionsFollowTheEngineReportedDocument) {
  // about:blank and about:srcdoc inherit the server's origin and are still refused, since their
  // URL's own origin is not the server's. A "null" origin refuses even a server URL, and so does
  // an unparsable URL.
  const std::vector<Row> rows = {
      {"packaged wizard", "app://localhost/index.html", "app://localhost", true, true, true, true},
      {"packaged scheme but another origin (a sandboxed frame)", "app://localhost/index.html", "null", false, false,
       false, false},
      {"packaged scheme on another host", "app://elsewhere/index.html", "app://elsewhere", false, false, false, false},
      {"server page", "http://127.0.0.1:3000/vault#items", kServer, false, false, true, true},
      {"server URL in a sandboxed frame", "http://127.0.0.1:3000/frame", "null", false, false, false, false},
      {"server URL claimed by a document of another origin", "http://127.0.0.1:3000/", "http://localhost:3000", false,
       false, false, false},
      {"frame of another origin", "http://localhost:3000/frame", "http://localhost:3000", false, false, false, false},
      {"about:blank inheriting the server's origin", "about:blank", kServer, false, false, false, false},
      {"about:srcdoc inheriting the server's origin", "about:srcdoc", kServer, false, false, false, false},
      {"data: document", "data:text/html,hi", "null", false, false, false, false},
      {"unparsable URL", "not a url", kServer, false, false, false, false},
  };
  // The registry starts with only the packaged configuration's built-in set. The server set is
  // added by granting kServer.
  bridge::PermissionRegistry registry({bridge::permission_set_from_config(bridge::packaged_config().built_in_set)});
  bridge::grant_server_origin(registry, kServer);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row is reported as the top frame in the main window, so only the URL and the origin
    // vary.
    const Caller caller = caller_from_frame(kMainWindowLabel, row.url, row.origin, true);
    EXPECT_EQ(caller.window_label, kMainWindowLabel);
    EXPECT_EQ(caller.packaged, row.packaged);
    EXPECT_EQ(registry.allows(caller, "get_setup"), row.setup_allowed);
    EXPECT_EQ(registry.allows(caller, "open_in_browser"), row.server_allowed);
    EXPECT_EQ(registry.allows(caller, bridge::kEventListen), row.may_listen);
  }
}

TEST(FrameCaller, AnotherWindowGetsNothing) {
  bridge::PermissionRegistry registry({bridge::permission_set_from_config(bridge::packaged_config().built_in_set)});
  bridge::grant_server_origin(registry, kServer);
  // A label other than kMainWindowLabel is refused even when the URL and the origin are right.
  EXPECT_FALSE(registry.allows(caller_from_frame("other", "app://localhost/index.html", "app://localhost", true),
                               "get_setup"));
  EXPECT_FALSE(
      registry.allows(caller_from_frame("other", "http://127.0.0.1:3000/", kServer, true), "open_in_browser"));
}

// A packaged page framed by another page keeps none of its rights, not even those
// the server set gives packaged pages; the server's own frames stay the server's.
TEST(FrameCaller, PackagedRightsHoldOnlyInTheTopFrame) {
  bridge::PermissionRegistry registry({bridge::permission_set_from_config(bridge::packaged_config().built_in_set)});
  bridge::grant_server_origin(registry, kServer);
  // Not the top frame, so the Caller is still marked packaged but the registry refuses every
  // command.
  const Caller framed_wizard = caller_from_frame(kMainWindowLabel, "app://localhost/index.html", "app://localhost", false);
  EXPECT_TRUE(framed_wizard.packaged);
  for (const char* command : {"get_setup", "finish_setup", "open_in_browser", bridge::kEventListen}) {
    EXPECT_FALSE(registry.allows(framed_wizard, command)) << command;
  }
  // A server frame below the top keeps the server set's rights, such as open_in_browser, but never
  // the packaged-only get_setup.
  const Caller server_frame = caller_from_frame(kMainWindowLabel, "http://127.0.0.1:3000/frame", kServer, false);
  EXPECT_TRUE(registry.allows(server_frame, "open_in_browser"));
  EXPECT_FALSE(registry.allows(server_frame, "get_setup"));
}

TEST(FrameCaller, EventNames) {
  // The accepted names use only ASCII letters, digits, underscore, colon, slash and hyphen. An
  // empty name, a space, "!", non-ASCII letters and "." are refused.
  for (const char* good : {"kelvo://quick-search", "kelvo://lock", "a_b:c/d-e", "X9"}) {
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "kelvo lock", "kelvo://lock!", "événement", "a.b"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace kelvo::shell

// The page's process ending unexpectedly: the page it showed comes back at once; a
// second end soon after gets the failure page, and "Try again" waits for the user.

#include "app/app.h"
#include "app/menu.h"
#include "app/startup.h"
#include "bridge/assets/packaged_config.h"
#include "setup/server_address.h"
#include "support/temp_dir.h"
#include "unit/app/app_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::app {
namespace {

using Log = std::vector<std::string>;
using testing::AppHarness;
using testing::FakeShell;

// Stored server page with a fragment. The tests expect a revival to navigate back to this exact
// URL, fragment included. Its host, vault.test, is the one reported by get_load_failure.
constexpr char kVault[] = "https://vault.test/app#/items";
// Calls made as the packaged failure page in the main window; get_load_failure and retry_load are
// sent with this caller.
const shell::Caller kFailureCaller{"main", "main", true, "app://localhost/failure.html", true, true};
const shell::Caller kServerPage{"main", "main", true, kVault, false, true};

// Builds the log line FakeShell records when the main window navigates, so whole logs can be
// compared.
std::string navigate(const std::string& url) { return "navigate main " + url; }

// Feeds the main window's load_failed hook a page_crashed error for url. The tests assert the
// returned flag only where the app is expected to handle the end.
bool crash(FakeShell& shell, const std::string& url) {
  return shell.windows.at("main").options.load_failed(
      {shell::LoadError::page_crashed, url, "The page's process ended unexpectedly", true, std::nullopt});
}

// The answer is only caught if the bridge answers inside the call; otherwise the result is the "no
// answer" error.
shell::Answer call(FakeShell& shell, const shell::Caller& caller, const std::string& command,
                   const std::string& args = "{}") {
  std::optional<shell::Answer> answer;
  shell.bridge({caller, command, args}, [&](shell::Answer a) { answer.emplace(std::move(a)); });
  return answer.value_or(Error{"no answer"});
}

// Stores the vault as the server with the current agreement accepted, so startup opens the vault.
// The startup log is cleared before act, so expectations see only what act causes.
testing::Outcome on_server(const AppHarness& harness, const std::function<void(FakeShell&)>& act) {
  harness.write_settings({"https://vault.test/app", setup::legal_version()});
  return harness.launch({.while_running = [&](FakeShell& shell) {
    shell.log.clear();
    act(shell);
  }});
}

// The first end reloads the vault at once and leaves no failure to report, so get_load_failure
// answers null. A second end right after shows the failure page, which then reports the host and
// the full URL.
TEST(PageRevival, TheVaultComesBackAtOnceThenTheFailurePageStandsInAndTryAgainLoadsIt) {
  const AppHarness harness;
  (void)on_server(harness, [](FakeShell& shell) {
    EXPECT_TRUE(crash(shell, kVault));
    EXPECT_EQ(shell.log, Log{navigate(kVault)});
    EXPECT_EQ(call(shell, kFailureCaller, "get_load_failure").value(), "null");

    shell.log.clear();
    EXPECT_TRUE(crash(shell, kVault));
    EXPECT_EQ(shell.log, Log{navigate("app://localhost/failure.html")});
    EXPECT_EQ(call(shell, kFailureCaller, "get_load_failure").value(),
              R"({"detail":"The page's process ended unexpectedly","host":"vault.test","kind":"page-stopped",)"
              R"("url":"https://vault.test/app#/items"})");

    // Nothing loads it again by itself: no loop, only the user's "Try again".
    shell.log.clear();
    // Network coming back and the window being shown are both events that might reload a page;
    // neither may navigate here.
    shell.hooks.on_network_available();
    shell.windows.at("main").options.shown();
    EXPECT_EQ(shell.log, Log{});
    (void)call(shell, kFailureCaller, "retry_load");
    EXPECT_EQ(shell.log, Log{navigate(kVault)});
  });
}

// For the packaged wizard the failure reports an empty host, yet "Try again" still navigates back
// to the wizard.
TEST(PageRevival, TheWizardComesBackAndASecondEndGetsTheFailurePageWithTheWizardBehindTryAgain) {
  const AppHarness harness;
  const std::string wizard = wizard_url();
  (void)harness.launch({.while_running = [&](FakeShell& shell) {
    shell.log.clear();
    EXPECT_TRUE(crash(shell, wizard));
    EXPECT_TRUE(crash(shell, wizard));
    EXPECT_EQ(shell.log, (Log{navigate(wizard), navigate("app://localhost/failure.html")}));
    EXPECT_EQ(call(shell, kFailureCaller, "get_load_failure").value(),
              R"({"detail":"The page's process ended unexpectedly","host":"","kind":"page-stopped",)"
              R"("url":"app://localhost/index.html"})");
    shell.log.clear();
    (void)call(shell, kFailureCaller, "retry_load");
    EXPECT_EQ(shell.log, Log{navigate(wizard)});
  }});
}

// Only the first rows are about refusals: another origin, plain http on the vault's host and an
// empty URL produce no navigation at all.
TEST(PageRevival, OnlyTheAppsOwnPagesAreLoadedAndTheFailurePageIsNeverLoadedInALoop) {
  const std::string failure_page = "app://localhost/failure.html";
  const struct {
    const char* name;
    std::vector<std::string> ended;  // the pages whose process ended, in order
    Log expected;
  } table[] = {
      {"another origin", {"https://other.test/"}, {}},
      {"the same host over http", {"http://vault.test/app"}, {}},
      {"nothing shown yet", {""}, {}},
      // The failure page for a refused load comes back with what it said.
      {"the failure page once", {failure_page}, {navigate(failure_page)}},
      {"the failure page twice", {failure_page, failure_page}, {navigate(failure_page)}},
      {"the failure page after the vault's", {kVault, kVault, failure_page},
       {navigate(kVault), navigate(failure_page)}},
  };
  // A fresh harness per row, so no end from an earlier row counts toward the next.
  for (const auto& row : table) {
    const AppHarness harness;
    (void)on_server(harness, [&](FakeShell& shell) {
      // In the last row the third end, of the failure page, adds nothing: kVault, kVault gives the
      // vault and then the failure page, and the failure page is not loaded a second time.
      for (const std::string& url : row.ended) (void)crash(shell, url);
      EXPECT_EQ(shell.log, row.expected) << row.name;
    });
  }
}

// A quick search asked for while the page is dead reaches the page that replaces it.
TEST(PageRevival, TheNewPageGetsTheQuickSearchOnceItListens) {
  const AppHarness harness;
  (void)on_server(harness, [](FakeShell& shell) {
    const std::string listen = R"({"event":"kelvo://quick-search"})";
    // Registers the vault page as listener; the crash below ends that page and its listener with
    // it.
    ASSERT_TRUE(call(shell, kServerPage, "event:listen", listen).ok());
    (void)crash(shell, kVault);
    shell.log.clear();
    shell.hooks.on_quick_search();
    // With no page listening, the quick search only shows the window; the event is held back.
    EXPECT_EQ(shell.log, Log{"show main"});
    ASSERT_TRUE(call(shell, kServerPage, "event:listen", listen).ok());
    // Listening again from the replacement page delivers the held event right after the earlier
    // "show main".
    EXPECT_EQ(shell.log, (Log{"show main", "emit kelvo://quick-search"}));
  });
}

// The app's own clock decides, as the rule says.
TEST(PageRevival, TheAppJudgesEachEndByItsClock) {
  const testing::TempDir home;
  const std::filesystem::path settings = home / "settings.json";
  ASSERT_TRUE(setup::save_settings_to(settings, {"https://vault.test/app", setup::legal_version()}).ok());
  FakeShell shell;
  testing::FakeLaunchAtLogin launch;
  presence::Presence presence;
  bridge::PermissionRegistry registry(std::vector<bridge::PermissionSet>{
      bridge::permission_set_from_config(bridge::packaged_config().built_in_set)});
  // Built by hand rather than through AppHarness so that app.now can be replaced before on_ready.
  App app{shell, {}, [](const char*) { return std::optional<std::string>(); }, [](std::string_view) {},
          settings, bridge::packaged_config(), launch, presence, registry};
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  // Every end is judged against the time of the previous one read from this clock.
  app.now = [&now] { return now; };
  // on_ready answering nullopt means startup reported no error.
  ASSERT_FALSE(on_ready(app).has_value());

  // Trace: the first end (0 s) has no earlier end, so the vault comes back. 31 s later the vault
  // comes back again, while 29 s after that the failure page is shown. So the limit lies between
  // 29 and 31 seconds. Then 40 s gives the vault and 1 s gives the failure page again.
  const struct {
    std::chrono::seconds after;  // since the previous end
    std::string shown;
  } ends[] = {{std::chrono::seconds(0), kVault},
              {std::chrono::seconds(31), kVault},
              {std::chrono::seconds(29), "app://localhost/failure.html"},
              // "Try again" brought the vault back; it stayed up long enough.
              {std::chrono::seconds(40), kVault},
              {std::chrono::seconds(1), "app://localhost/failure.html"}};
  for (const auto& end : ends) {
    // The times add up: the ends fall at 0, 31, 60, 100 and 101 seconds past the starting hour.
    now += end.after;
    shell.log.clear();
    (void)crash(shell, kVault);
    EXPECT_EQ(shell.log, Log{navigate(end.shown)}) << end.after.count();
  }
}

}  // namespace
}  // namespace kelvo::app

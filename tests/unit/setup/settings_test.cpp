/*
 * Checks how the settings record is read, written and placed. parse_settings faces every shape the
 * file may hold, serialize_settings is held to exact bytes, and settings_path is checked per
 * platform. Save and load are exercised on disk, including a child process that hits a file-size
 * limit part way through a write. AppState is shown keeping its settings and its server origin
 * apart.
 */
#include "setup/settings.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>

namespace kelvo::setup {
namespace {

using testing::TempDir;
using namespace std::string_literals;

// Builds a Settings record from an address and an accepted version, either of which may be absent.
Settings record(std::optional<std::string> url, std::optional<std::string> version) {
  return Settings{std::move(url), std::move(version)};
}

struct ParseCase {
  const char* name;
  std::string text;
  Settings expected;
};

TEST(Settings, ParsesEveryFormTheFileMayHold) {
  const Settings empty;
  // Keys must match exactly, escapes included. A recognised key that is duplicated or holds the
  // wrong type empties the whole record. A two-element array is read as address then version.
  // Trailing non-space text, a byte-order mark, NUL bytes or invalid UTF-8 also give an empty
  // record.
  const ParseCase cases[] = {
      {"both fields", R"({"serverUrl":"https://a.test/","acceptedVersion":"2026-11-07"})",
       record("https://a.test/", "2026-11-07")},
      {"only an address", R"({"serverUrl":"https://a.test/"})", record("https://a.test/", std::nullopt)},
      {"nulls are absent", R"({"serverUrl":null,"acceptedVersion":null})", empty},
      {"empty object", "{}", empty},
      {"unknown keys skipped, any value", R"({"x":[1,{"y":2}],"serverUrl":"u","z":{"serverUrl":5}})",
       record("u", std::nullopt)},
      {"duplicate unknown keys are fine", R"({"x":1,"x":2,"acceptedVersion":"v"})", record(std::nullopt, "v")},
      {"key in other case skipped", R"({"serverURL":"https://a.test/"})", empty},
      {"address given as number", R"({"serverUrl":5,"acceptedVersion":"v"})", empty},
      {"version given as bool", R"({"serverUrl":"u","acceptedVersion":true})", empty},
      {"version given twice", R"({"serverUrl":"u","acceptedVersion":"v","acceptedVersion":"v"})", empty},
      {"trailing white space", "{\"serverUrl\":\"u\"}  \n\r\t\n", record("u", std::nullopt)},
      {"leading white space", " \n{\"serverUrl\":\"u\"}", record("u", std::nullopt)},
      {"trailing character", "{\"serverUrl\":\"u\"} x", empty},
      {"second value", "{\"serverUrl\":\"u\"}{}", empty},
      {"two-value array", R"(["https://a.test/","v"])", record("https://a.test/", "v")},
      {"two-value array with null", R"([null,"v"])", record(std::nullopt, "v")},
      {"one-value array", R"(["u"])", empty},
      {"three-value array", R"(["u","v","w"])", empty},
      {"array with a number", R"(["u",1])", empty},
      {"top-level string", R"("u")", empty},
      {"empty file", "", empty},
      {"white space alone", " \n ", empty},
      {"invalid JSON", "{serverUrl: 'u'}", empty},
      {"not UTF-8", "{\"serverUrl\":\"caf\xE9\"}", empty},
      {"not UTF-8 outside strings", "{\"serverUrl\":\"u\"}\xFF", empty},
      {"byte-order mark", "\xEF\xBB\xBF{\"serverUrl\":\"u\"}", empty},
      {"escapes decoded", R"({"serverUrl":"a\"b\u00e9\/"})", record("a\"b\xC3\xA9/", std::nullopt)},
      {"surrogate pair decoded", R"({"serverUrl":"\ud83d\udd11"})", record("\xF0\x9F\x94\x91", std::nullopt)},
      {"escaped NUL kept", R"({"serverUrl":"a\u0000b"})", record("a\0b"s, std::nullopt)},
      // A NUL byte is not the end of the text.
      {"NUL then garbage", "{\"serverUrl\":\"u\",\"acceptedVersion\":\"v\"}\0garbage{["s, empty},
      {"NUL then white space", "{\"serverUrl\":\"u\"}\0 "s, empty},
      {"raw NUL inside a string", "{\"serverUrl\":\"u\0v\"}"s, empty},
      // Other keys are skipped by grammar alone, never converted.
      {"number out of range skipped", R"({"x": 1e400, "serverUrl": "u", "acceptedVersion": "v"})", record("u", "v")},
      {"lone surrogate skipped", R"({"x": "\udc00", "serverUrl": "u"})", record("u", std::nullopt)},
      {"undecodable key skipped", R"({"\ud800": 1, "serverUrl": "u"})", record("u", std::nullopt)},
      {"deep value skipped", R"({"x":[[[{"a":[{}]}]],[]],"serverUrl":"u"})", record("u", std::nullopt)},
      {"key spelt with an escape", R"({"server\u0055rl":"u"})", record("u", std::nullopt)},
      {"skipped value still must be JSON", R"({"x": [1,], "serverUrl": "u"})", empty},
      {"skipped number still must be JSON", R"({"x": 01, "serverUrl": "u"})", empty},
      {"recognised lone surrogate", R"({"serverUrl": "\udc00"})", empty},
      {"recognised high surrogate without pair", R"({"serverUrl": "\ud83dx"})", empty},
      {"in a two-value array", R"(["u", "\udc00"])", empty},
      {"100,000-deep value skipped",
       R"({"serverUrl":"u","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       record("u", std::nullopt)},
  };
  // Each case is compared field by field, with its name printed when it fails.
  for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text), c.expected) << c.name;
}

TEST(Settings, SerialisesTheExactForm) {
  // Uses two-space indentation, writes null for absent fields and adds no final newline.
  EXPECT_EQ(serialize_settings(Settings{}), "{\n  \"serverUrl\": null,\n  \"acceptedVersion\": null\n}");
  EXPECT_EQ(serialize_settings(record("http://localhost:3000/", "2026-11-07")),
            "{\n  \"serverUrl\": \"http://localhost:3000/\",\n  \"acceptedVersion\": \"2026-11-07\"\n}");
  EXPECT_EQ(serialize_settings(record("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\0z"s, "\xC3\xA9\xF0\x9F\x94\x91")),
            "{\n  \"serverUrl\": \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\\u0000z\",\n"
            "  \"acceptedVersion\": \"\xC3\xA9\xF0\x9F\x94\x91\"\n}");
}

// macOS always uses Library/Application Support under HOME, whatever XDG says. Linux takes
// XDG_CONFIG_HOME only when it is absolute, and otherwise falls back to HOME/.config.
TEST(Settings, PathPerPlatform) {
  struct Case {
    const char* name;
    Platform platform;
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  } cases[] = {
      {"macOS", Platform::macos, {{"HOME", "/Users/ann"}},
       "/Users/ann/Library/Application Support/app.kelvo.desktop/settings.json"},
      {"macOS ignores XDG", Platform::macos, {{"HOME", "/Users/ann"}, {"XDG_CONFIG_HOME", "/x"}},
       "/Users/ann/Library/Application Support/app.kelvo.desktop/settings.json"},
      {"Linux XDG", Platform::linux, {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}},
       "/cfg/app.kelvo.desktop/settings.json"},
      {"Linux home", Platform::linux, {{"HOME", "/home/ann"}}, "/home/ann/.config/app.kelvo.desktop/settings.json"},
      {"Linux relative XDG ignored", Platform::linux, {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}},
       "/home/ann/.config/app.kelvo.desktop/settings.json"},
  };
  for (const auto& c : cases) {
    auto path = settings_path(c.platform, testing::env_of(c.env));
    ASSERT_TRUE(path.has_value()) << c.name;
    EXPECT_EQ(path->string(), *c.expected) << c.name;
  }
}

TEST(Settings, SaveThenLoadRoundTripsAwkwardStrings) {
  TempDir dir;
  // The intermediate folders do not exist yet, so saving must create them.
  const auto path = dir / "deep/er/app.kelvo.desktop/settings.json";
  // Control bytes, U+2028, an embedded NUL and a trailing space must all survive the save and the
  // load.
  const Settings awkward = record("\"quoted\" \\ / \t\n\x01 caf\xC3\xA9 \xE2\x80\xA8 \0 end"s,
                                  "\xF0\x9F\x94\x91 2026-11-07 ");
  ASSERT_TRUE(save_settings_to(path, awkward).ok());
  EXPECT_EQ(load_settings_from(path), awkward);
  EXPECT_EQ(testing::read_file(path), serialize_settings(awkward));

  // A second save replaces the file and leaves no temporary files behind.
  ASSERT_TRUE(save_settings_to(path, Settings{}).ok());
  EXPECT_EQ(load_settings_from(path), Settings{});
  // Exactly one entry in the folder shows that the replacement left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(Settings, SaveFailures) {
  // A path of nullopt, meaning the settings folder could not be found, fails before any disk
  // access.
  EXPECT_EQ(save_settings_to(std::nullopt, Settings{}).error(), "Couldn't find Kelvo's settings folder");

  TempDir dir;
  testing::write_file(dir / "app.kelvo.desktop", "a plain file");
  // A plain file stands where the settings folder should be, so creating the folder reports "File
  // exists".
  auto status = save_settings_to(dir / "app.kelvo.desktop/settings.json", record("u", "v"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "File exists (os error 17)");

  testing::write_file(dir / "plain", "x");
  // A plain file sits in the middle of the path, so the failure reports "Not a directory".
  status = save_settings_to(dir / "plain/deeper/settings.json", record("u", "v"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Not a directory (os error 20)");
}

// A write that stops part way (here: the file-size limit, which binds root too)
// must leave the previous file whole.
TEST(Settings, SaveFailingPartWayKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir / "settings.json";
  const Settings old_record = record("https://old.test/", "2026-11-07");
  ASSERT_TRUE(save_settings_to(path, old_record).ok());
  const std::string old_bytes = testing::read_file(path);

  // The limit is set only in a forked child so the test process keeps writing normally. The
  // child's exit code carries the verdict back.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, passing the limit makes the write fail with an error instead of
    // killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    // Twenty bytes is far below the serialised record, whose address alone is 200 characters, so
    // the write stops part way.
    rlimit limit{20, 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto status = save_settings_to(path, record(std::string(200, 'x'), "2026-11-07"));
    const bool reported = !status.ok() && status.error() == "File too large (os error 27)";
    // _exit ends the child without running the test framework's shutdown a second time.
    _exit(reported ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "the failed save was not reported as EFBIG";
  // The old bytes are still intact, and no temporary file remains beside them.
  EXPECT_EQ(testing::read_file(path), old_bytes);
  EXPECT_EQ(load_settings_from(path), old_record);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary file left";
}

TEST(Settings, LoadOfMissingOrUnreadableFileIsEmpty) {
  TempDir dir;
  // A missing file and a folder in place of the file both load as an empty record rather than an
  // error.
  EXPECT_EQ(load_settings_from(dir / "missing.json"), Settings{});
  EXPECT_EQ(load_settings_from(dir.path()), Settings{}) << "a folder in place of the file";
}

TEST(AppState, KeepsItsTwoValuesApart) {
  // update_settings edits the held record through the callback, and replace_settings swaps in a
  // whole new one. Neither changes the server origin.
  AppState state(record("u", "v"), std::nullopt);
  state.set_server_origin("https://a.test");
  state.update_settings([](Settings& s) { s.accepted_version.reset(); });
  EXPECT_EQ(state.settings(), record("u", std::nullopt));
  EXPECT_EQ(state.server_origin(), "https://a.test");
  state.replace_settings(Settings{});
  EXPECT_EQ(state.settings(), Settings{});
}

}  // namespace
}  // namespace kelvo::setup

/*
 * These tests check how locate_socket picks the IPC socket path. The order is XDG_RUNTIME_DIR,
 * then TMPDIR, TMP and TEMP, and each base must be an existing folder. For each number 0 to 9, the
 * search tries the base and then six sub-folders, seven places in all, and returns the first path
 * that exists. The tests inject a file-status function backed by sets that records every path
 * queried, so both the result and the exact query sequence can be checked. A final test uses
 * stat_file_status on real folders and symbolic links.
 */
#include "presence/discord_link.h"

#include "unit/presence/fake_discord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace kelvo::presence {
namespace {

using testing::env_of;

// A file system of named folders and files that records every lookup.
struct FakeFiles {
  std::set<std::string> directories;
  std::set<std::string> files;
  std::vector<std::string> lookups;

  // The returned lambda captures this, so the FakeFiles must outlive it. Directories are checked
  // first, any listed file reports as other, and everything else reports as missing.
  FileStatus status() {
    return [this](const std::string& path) {
      lookups.push_back(path);
      if (directories.count(path) != 0) return FileKind::directory;
      if (files.count(path) != 0) return FileKind::other;
      return FileKind::missing;
    };
  }
};

TEST(LocateSocket, SearchOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::set<std::string> directories;
    std::set<std::string> files;
    std::optional<std::string> expected;
  };
  // The SNAP cases show that when SNAP is set, even to an empty value, only XDG_RUNTIME_DIR is cut
  // before its last slash. "/run/user/1000/snap.app" becomes "/run/user/1000", a trailing slash is
  // all that gets cut, and a value with no slash becomes "", which is rejected even when listed as
  // a folder. The last two cases show that nothing falls back to /tmp when no variable is set, and
  // that names are matched exactly: only single digits count, so "discord-ipc-10" and
  // "discord-ipc-" are not found.
  const Case cases[] = {
      {"socket directly in the runtime folder",
       {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {"/run/user/1000"},
       {"/run/user/1000/discord-ipc-0"},
       "/run/user/1000/discord-ipc-0"},
      {"trailing slash is not doubled",
       {{"TMPDIR", "/var/tmp/"}},
       {"/var/tmp/"},
       {"/var/tmp/discord-ipc-0"},
       "/var/tmp/discord-ipc-0"},
      {"number 0 in a sub-folder wins over number 1 in the base",
       {{"XDG_RUNTIME_DIR", "/r"}},
       {"/r"},
       {"/r/discord-ipc-1", "/r/snap.discord/discord-ipc-0"},
       "/r/snap.discord/discord-ipc-0"},
      {"sub-folders in table order",
       {{"XDG_RUNTIME_DIR", "/r"}},
       {"/r"},
       {"/r/app/dev.vencord.Vesktop/discord-ipc-2", "/r/app/com.discordapp.Discord/discord-ipc-2",
        "/r/.flatpak/com.discordapp.Discord/xdg-run/discord-ipc-2"},
       "/r/app/com.discordapp.Discord/discord-ipc-2"},
      {"flatpak run folders",
       {{"XDG_RUNTIME_DIR", "/r"}},
       {"/r"},
       {"/r/.flatpak/dev.vencord.Vesktop/xdg-run/discord-ipc-4", "/r/snap.discord-canary/discord-ipc-4"},
       "/r/.flatpak/dev.vencord.Vesktop/xdg-run/discord-ipc-4"},
      {"runtime folder before TMPDIR",
       {{"XDG_RUNTIME_DIR", "/r"}, {"TMPDIR", "/t"}},
       {"/r", "/t"},
       {"/r/discord-ipc-9", "/t/discord-ipc-0"},
       "/r/discord-ipc-9"},
      {"unset runtime folder: only TMPDIR",
       {{"TMPDIR", "/t"}, {"TMP", "/u"}},
       {"/t", "/u"},
       {"/t/discord-ipc-5", "/u/discord-ipc-0"},
       "/t/discord-ipc-5"},
      {"TMP and TEMP reached when the ones before give nothing",
       {{"XDG_RUNTIME_DIR", "/r"}, {"TMPDIR", "/t"}, {"TMP", "/u"}, {"TEMP", "/v"}},
       {"/r", "/t", "/u", "/v"},
       {"/v/discord-ipc-0"},
       "/v/discord-ipc-0"},
      {"base that is a regular file is skipped",
       {{"XDG_RUNTIME_DIR", "/file"}, {"TMPDIR", "/t"}},
       {"/t"},
       {"/file", "/file/discord-ipc-0", "/t/discord-ipc-1"},
       "/t/discord-ipc-1"},
      {"base that does not exist is skipped",
       {{"XDG_RUNTIME_DIR", "/gone"}, {"TMPDIR", "/t"}},
       {"/t"},
       {"/gone/discord-ipc-0", "/t/discord-ipc-1"},
       "/t/discord-ipc-1"},
      {"value that is not UTF-8 is skipped",
       {{"XDG_RUNTIME_DIR", "/r\xff"}, {"TMPDIR", "/t"}},
       {"/r\xff", "/t"},
       {"/r\xff/discord-ipc-0", "/t/discord-ipc-1"},
       "/t/discord-ipc-1"},
      {"any kind of file counts",
       {{"XDG_RUNTIME_DIR", "/r"}},
       {"/r", "/r/discord-ipc-0"},
       {},
       "/r/discord-ipc-0"},
      {"snap: runtime folder cut before its last slash",
       {{"SNAP", "/snap/kelvo/1"}, {"XDG_RUNTIME_DIR", "/run/user/1000/snap.app"}},
       {"/run/user/1000", "/run/user/1000/snap.app"},
       {"/run/user/1000/discord-ipc-0", "/run/user/1000/snap.app/discord-ipc-0"},
       "/run/user/1000/discord-ipc-0"},
      {"snap: a trailing slash loses only that slash",
       {{"SNAP", ""}, {"XDG_RUNTIME_DIR", "/run/user/1000/"}},
       {"/run/user/1000", "/run/user"},
       {"/run/user/1000/discord-ipc-0", "/run/user/discord-ipc-0"},
       "/run/user/1000/discord-ipc-0"},
      {"snap: no slash leaves an empty name, which never passes",
       {{"SNAP", "1"}, {"XDG_RUNTIME_DIR", "relative"}, {"TMPDIR", "/t"}},
       {"", "relative", "/t"},
       {"/discord-ipc-0", "relative/discord-ipc-0", "/t/discord-ipc-3"},
       "/t/discord-ipc-3"},
      {"snap: TMPDIR is not cut",
       {{"SNAP", "1"}, {"TMPDIR", "/t/sub"}},
       {"/t", "/t/sub"},
       {"/t/discord-ipc-0", "/t/sub/discord-ipc-1"},
       "/t/sub/discord-ipc-1"},
      {"without snap the runtime folder is used as is",
       {{"XDG_RUNTIME_DIR", "/run/user/1000/snap.app"}},
       {"/run/user/1000", "/run/user/1000/snap.app"},
       {"/run/user/1000/discord-ipc-0", "/run/user/1000/snap.app/discord-ipc-1"},
       "/run/user/1000/snap.app/discord-ipc-1"},
      {"nothing set", {}, {"/tmp"}, {"/tmp/discord-ipc-0"}, std::nullopt},
      {"nothing found", {{"TMPDIR", "/t"}}, {"/t"}, {"/t/discord-ipc-10", "/t/discord-ipc-"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own FakeFiles copy, with an empty lookup log.
    FakeFiles files{c.directories, c.files, {}};
    EXPECT_EQ(locate_socket(env_of(c.env), files.status()), c.expected);
  }
}

// Numbers form the outer loop and places the inner one: lookups[1] is the base for number 0,
// lookups[2] is the first sub-folder, and lookups[7] is the seventh and last place. Number 1
// starts at lookups[8]. The search stops at the hit, so it makes 1 + 21 + 7 = 29 queries.
TEST(LocateSocket, NumbersOutsideSubFoldersInside) {
  FakeFiles files{{"/r"}, {"/r/snap.discord/discord-ipc-3"}, {}};
  EXPECT_EQ(locate_socket(env_of({{"XDG_RUNTIME_DIR", "/r"}}), files.status()), "/r/snap.discord/discord-ipc-3");
  // The folder test, every place for numbers 0 to 2, then the seven places for 3.
  ASSERT_EQ(files.lookups.size(), 1U + 3U * 7U + 7U);
  EXPECT_EQ(files.lookups[0], "/r");
  EXPECT_EQ(files.lookups[1], "/r/discord-ipc-0");
  EXPECT_EQ(files.lookups[2], "/r/app/com.discordapp.Discord/discord-ipc-0");
  EXPECT_EQ(files.lookups[7], "/r/snap.discord/discord-ipc-0");
  EXPECT_EQ(files.lookups[8], "/r/discord-ipc-1");
}

// With four valid bases and no sockets, the search makes 4 folder tests plus 4 × 10 × 7 = 280
// candidate tests, 284 queries in all, and the set size shows no path is queried twice.
TEST(LocateSocket, FullSearchTestsAtMost280Candidates) {
  FakeFiles files{{"/a", "/b", "/c", "/d"}, {}, {}};
  const auto env = env_of({{"XDG_RUNTIME_DIR", "/a"}, {"TMPDIR", "/b"}, {"TMP", "/c"}, {"TEMP", "/d"}});
  EXPECT_EQ(locate_socket(env, files.status()), std::nullopt);
  // Four folder tests, then 4 x 10 x 7 candidates, each path once.
  EXPECT_EQ(files.lookups.size(), 4U + 280U);
  EXPECT_EQ(std::set<std::string>(files.lookups.begin(), files.lookups.end()).size(), files.lookups.size());
}

// stat_file_status follows links. The linked base counts as a folder, and the dangling
// discord-ipc-0 counts as missing, so the search moves on to number 1 in the sub-folder. The
// result keeps the link path as given rather than resolving it.
TEST(LocateSocket, RealFileSystemFollowsSymbolicLinks) {
  const testing::TempDir dir;
  const auto real = dir.path() / "real";
  std::filesystem::create_directories(real / "snap.discord");
  std::ofstream(real / "snap.discord" / "discord-ipc-1").put('x');
  std::filesystem::create_directory_symlink(real, dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "link" / "discord-ipc-0");  // dangling
  const auto base = (dir.path() / "link").string();
  EXPECT_EQ(locate_socket(env_of({{"TMPDIR", base}}), stat_file_status()), base + "/snap.discord/discord-ipc-1");
}

}  // namespace
}  // namespace kelvo::presence

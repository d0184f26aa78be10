#include "base/files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sorted, so folder listings compare regardless of directory order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFile, ReplacesTheWholeContentAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  // A long first write followed by shorter ones shows the file is replaced rather than overwritten
  // in place.
  ASSERT_EQ(replace_file(target, "a much longer first content\n"), 0);
  EXPECT_EQ(read_file(target), "a much longer first content\n");
  ASSERT_EQ(replace_file(target, "short"), 0);
  EXPECT_EQ(read_file(target), "short");  // nothing of the longer old content is left
  ASSERT_EQ(replace_file(target, ""), 0);
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFile, RemovesStaleTemporariesOfItsOwnAndNothingElse) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  write_file(target, "old");
  // Left by saves killed between creating the temporary and the rename.
  write_file(dir / "settings.json.tmp-0123456789ab", "{\"serverUrl\":");
  write_file(dir / "settings.json.tmp-ffffffffffff", "");
  // Not ours: another file's temporary, other spellings, the user's own files.
  const std::vector<std::string> kept = {"Kelvo.desktop.tmp-0123456789ab", "settings.json.tmp-0123456789AB",
                                         "settings.json.tmp-0123456789a", "settings.json.tmp-0123456789abc",
                                         "settings.json.bak", "xsettings.json.tmp-0123456789ab"};
  for (const std::string& name : kept) write_file(dir / name, "keep");

  ASSERT_EQ(replace_file(target, "new"), 0);
  EXPECT_EQ(read_file(target), "new");
  std::vector<std::string> expected = kept;
  expected.push_back("settings.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(ReplaceFile, KeepsARestrictedModeAndReportsFailures) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  write_file(target, "old");
  // After replace_file the mode must still be 0600, not the default for new files.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(replace_file(target, "new"), 0);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  // A folder where the file should be: the rename fails, the temporary goes.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "inside");
  // Renaming onto a non-empty folder fails. The folder keeps its contents, and no temporary is
  // left beside it.
  EXPECT_NE(replace_file(blocked, "x"), 0);
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocked", "settings.json"}));
  // A missing folder.
  EXPECT_EQ(replace_file(dir / "missing" / "file", "x"), ENOENT);
}

TEST(Files, OsErrorTextNamesTheNumber) {
  // The text is the system message plus "(os error N)"; 2 and 17 are the usual Linux values of
  // ENOENT and EEXIST.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
}

}  // namespace
}  // namespace kelvo

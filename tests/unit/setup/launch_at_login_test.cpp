/*
 * Checks how the app is registered to start at login. The macOS property list and the Linux
 * autostart entry are compared byte for byte, and their folders are checked per platform. A
 * LaunchAgent is then run against scratch home folders on both platforms: enable writes the entry,
 * disable removes it, and each failure leaves the disk as it was. current_executable is checked
 * against /proc/self/exe.
 */
#include "setup/launch_at_login.h"

#include "support/fake_env.h"
#include "support/temp_dir.h"
#include "unit/support/fake_shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelvo::setup {
namespace {

namespace fs = std::filesystem;



// Pins the whole plist. Each argument becomes its own string element, in order, inside
// ProgramArguments. There is no newline after the closing plist tag.
TEST(LaunchAgentPlist, ExactBytes) {
  EXPECT_EQ(launch_agent_plist("Kelvo", {"/Applications/Kelvo.app/Contents/MacOS/kelvo", "--hidden"}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "  <dict>\n"
            "  <key>Label</key>\n"
            "  <string>Kelvo</string>\n"
            "  <key>AssociatedBundleIdentifiers</key>\n"
            "  <array></array>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array><string>/Applications/Kelvo.app/Contents/MacOS/kelvo</string><string>--hidden</string></array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "  </dict>\n"
            "</plist>");
}

// Only & and < are escaped, in the label and in every argument alike. For example, K&<>"' becomes
// K&amp;&lt;>"' and leaves > and both quote marks as they are.
TEST(LaunchAgentPlist, EscapesAmpersandAndLessThanOnly) {
  const std::string plist = launch_agent_plist("K&<>\"'", {"/Users/a&b/<x>/kelvo", "--hidden"});
  EXPECT_NE(plist.find("<string>K&amp;&lt;>\"'</string>"), std::string::npos) << plist;
  EXPECT_NE(plist.find("<array><string>/Users/a&amp;b/&lt;x>/kelvo</string><string>--hidden</string></array>"),
            std::string::npos)
      << plist;
}

TEST(DesktopEntry, ExecQuotesTheProgramByTheDesktopEntryRules) {
  struct Row {
    std::string program;
    std::string exec;
  };
  // Each row pairs a program path with its expected Exec value. A % is doubled, so 100% becomes
  // 100%%. A raw newline becomes the two characters backslash and n.
  for (const Row& row : std::vector<Row>{
           {"/usr/bin/kelvo", R"("/usr/bin/kelvo" --hidden)"},
           {"/opt/My Apps/kelvo", R"("/opt/My Apps/kelvo" --hidden)"},
           // Quoting escapes with a backslash; the string escapes then double every backslash.
           {"/opt/a\"b/kelvo", R"("/opt/a\\"b/kelvo" --hidden)"},
           {"/opt/$HOME/`x`/kelvo", R"("/opt/\\$HOME/\\`x\\`/kelvo" --hidden)"},
           {"/opt/a\\b/kelvo", R"("/opt/a\\\\b/kelvo" --hidden)"},
           {"/opt/100%/kelvo", R"("/opt/100%%/kelvo" --hidden)"},
           {"/opt/a\nb/kelvo", R"("/opt/a\nb/kelvo" --hidden)"},
       }) {
    EXPECT_EQ(desktop_exec_value({row.program, "--hidden"}), row.exec) << row.program;
  }
  // The program is always quoted. Of the later arguments, --hidden is written bare, while "two
  // words" and the empty argument are quoted.
  EXPECT_EQ(desktop_exec_value({"/usr/bin/kelvo", "two words", ""}), R"("/usr/bin/kelvo" "two words" "")");

  // The desktop entry ends every line, the last included, with a newline. Its Exec value is the
  // one desktop_exec_value builds.
  EXPECT_EQ(autostart_desktop_entry("Kelvo", {"/usr/bin/kelvo", "--hidden"}),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Kelvo\n"
            "Exec=\"/usr/bin/kelvo\" --hidden\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// On Linux, XDG_CONFIG_HOME is used only when it is absolute, so the relative "cfg" falls back to
// HOME/.config. macOS ignores the variable and always uses HOME/Library/LaunchAgents.
TEST(LaunchEntryPath, PerPlatformFolders) {
  const EnvLookup plain = testing::env_of({{"HOME", "/home/u"}});
  const EnvLookup xdg = testing::env_of({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}});
  const EnvLookup relative_xdg = testing::env_of({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}});
  EXPECT_EQ(launch_entry_path(Platform::macos, "Kelvo", xdg).value(), "/home/u/Library/LaunchAgents/Kelvo.plist");
  EXPECT_EQ(launch_entry_path(Platform::linux, "Kelvo", plain).value(), "/home/u/.config/autostart/Kelvo.desktop");
  EXPECT_EQ(launch_entry_path(Platform::linux, "Kelvo", xdg).value(), "/cfg/autostart/Kelvo.desktop");
  EXPECT_EQ(launch_entry_path(Platform::linux, "Kelvo", relative_xdg).value(),
            "/home/u/.config/autostart/Kelvo.desktop");
}

// Runs once per platform against a fresh home folder and a fresh bin folder.
class LaunchAgentOnDisk : public ::testing::TestWithParam<Platform> {
 protected:
  testing::ScratchDir home;
  testing::ScratchDir bin;
  // This member must stay declared after bin, because its initialiser reads bin's path and members
  // are built in declaration order.
  fs::path program = bin.path() / "kelvo";

  void SetUp() override {
    // Writing the file is enough for the program to exist, which enable requires.
    std::ofstream(program) << "#!/bin/sh\n";
    // Created in advance because, as the test below shows, enable creates only the LaunchAgents
    // folder and fails when Library is missing.
    if (GetParam() == Platform::macos) fs::create_directory(home.path() / "Library");
  }
  LaunchAgent agent() const {
    // The environment holds HOME alone, so the Linux path falls back to HOME/.config.
    return LaunchAgent(GetParam(), "Kelvo", program, {"--hidden"}, testing::env_of({{"HOME", home.path().string()}}));
  }
  fs::path entry() const {
    return GetParam() == Platform::macos ? home.path() / "Library/LaunchAgents/Kelvo.plist"
                                         : home.path() / ".config/autostart/Kelvo.desktop";
  }
  std::string expected_content() const {
    const std::vector<std::string> args{program.string(), "--hidden"};
    return GetParam() == Platform::macos ? launch_agent_plist("Kelvo", args) : autostart_desktop_entry("Kelvo", args);
  }
};

// With no entry on disk, is_enabled answers false rather than an error.
TEST_P(LaunchAgentOnDisk, EnableRewritesDisableRemovesAndRepeats) {
  LaunchAgent launch = agent();
  EXPECT_FALSE(launch.is_enabled().value());
  ASSERT_TRUE(launch.enable().ok());
  EXPECT_TRUE(launch.is_enabled().value());
  EXPECT_EQ(testing::read_file_if_present(entry()), expected_content());

  // A longer stale file checks that a second enable replaces the whole file instead of overwriting
  // its start and leaving old bytes at the end.
  std::ofstream(entry()) << "a much longer stale entry that must not survive as a tail of the new one......";
  ASSERT_TRUE(launch.enable().ok());
  EXPECT_EQ(testing::read_file_if_present(entry()), expected_content());

  ASSERT_TRUE(launch.disable().ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(launch.is_enabled().value());
  // Disabling when no entry exists still succeeds.
  EXPECT_TRUE(launch.disable().ok());
}

TEST_P(LaunchAgentOnDisk, EnableNeedsAnAbsoluteExistingProgram) {
  // Covers a relative path and an absolute path that does not exist. Both are refused before any
  // folder or file is written.
  for (const fs::path& bad : {fs::path("kelvo"), bin.path() / "missing"}) {
    LaunchAgent launch(GetParam(), "Kelvo", bad, {"--hidden"}, testing::env_of({{"HOME", home.path().string()}}));
    EXPECT_FALSE(launch.enable().ok()) << bad;
    EXPECT_FALSE(fs::exists(entry())) << bad;
  }
}

TEST_P(LaunchAgentOnDisk, BlockedFolderFailsWithTheSystemText) {
  // A plain file where the entry's folder should be.
  fs::create_directories(entry().parent_path().parent_path());
  // The grandparent folder exists, but the entry's parent is a plain file. Creating the folder
  // therefore fails with the system's error text, and the plain file is left untouched.
  std::ofstream(entry().parent_path()) << "not a folder";
  const Status enabled = agent().enable();
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error(), "Not a directory (os error 20)");
  EXPECT_EQ(testing::read_file_if_present(entry().parent_path()), "not a folder");
}

INSTANTIATE_TEST_SUITE_P(Platforms, LaunchAgentOnDisk, ::testing::Values(Platform::macos, Platform::linux));

TEST(LaunchAgent, MacCreatesOnlyTheLaunchAgentsFolder) {
  testing::ScratchDir home;
  // /bin/sh exists, but the home folder has no Library. Enable then fails with the missing-folder
  // text and does not create Library.
  LaunchAgent launch(Platform::macos, "Kelvo", "/bin/sh", {"--hidden"}, testing::env_of({{"HOME", home.path().string()}}));
  const Status enabled = launch.enable();
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(home.path() / "Library"));
}

TEST(CurrentExecutable, IsCanonical) {
  const Result<fs::path> program = current_executable();
  ASSERT_TRUE(program.ok()) << program.error();
  EXPECT_TRUE(program.value().is_absolute());
  EXPECT_EQ(fs::canonical(program.value()), program.value());
  // The file name is compared with the one behind /proc/self/exe.
  EXPECT_EQ(program.value().filename(), fs::canonical("/proc/self/exe").filename());
}

}  // namespace
}  // namespace kelvo::setup

/*
 * Registers the running program to start at login, as a macOS LaunchAgent plist or an autostart
 * .desktop file elsewhere. LaunchAgent holds the platform, entry name, program and extra
 * arguments. enable() builds the full argument list, renders the platform's file and writes it to
 * the path from launch_entry_path; disable() deletes that file, and is_enabled() only checks that
 * it exists. make_launch_at_login fills in the current executable and "--hidden".
 */
#include "setup/launch_at_login.h"

#include "base/files.h"
#include "kelvo/build_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <system_error>
#include <utility>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace kelvo::setup {
namespace {

namespace fs = std::filesystem;

// Escapes & and <, the two characters that cannot appear literally in XML text between tags.
std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The escapes of a desktop file's string values.
std::string desktop_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// An empty argument, or one holding a space, quote, backslash or shell-special character, must be
// quoted.
bool needs_quotes(std::string_view argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
}

// One argument of an Exec command line, before the string escapes are applied.
std::string exec_argument(std::string_view argument, bool always_quote) {
  std::string out;
  const bool quoted = always_quote || needs_quotes(argument);
  if (quoted) out += '"';
  for (char c : argument) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    // Doubled whether quoted or not: 50% becomes 50%%.
    if (c == '%') out += '%';  // a literal percent is never a field code
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace

std::string launch_agent_plist(std::string_view name, const std::vector<std::string>& program_arguments) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "  <dict>\n"
      "  <key>Label</key>\n"
      "  <string>";
  out += xml_text(name);
  out +=
      "</string>\n"
      "  <key>AssociatedBundleIdentifiers</key>\n"
      "  <array></array>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>";
  // Each argument is its own <string> element, in order, so nothing beyond XML escaping is needed.
  for (const std::string& argument : program_arguments) out += "<string>" + xml_text(argument) + "</string>";
  out +=
      "</array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "  </dict>\n"
      "</plist>";
  return out;
}

std::string desktop_exec_value(const std::vector<std::string>& program_arguments) {
  std::string command;
  for (std::size_t i = 0; i < program_arguments.size(); ++i) {
    if (i > 0) command += ' ';
    // The program path is always quoted, other arguments only when needed: /opt/kelvo/kelvo and
    // --hidden give "/opt/kelvo/kelvo" --hidden.
    command += exec_argument(program_arguments[i], i == 0);
  }
  return desktop_string(command);
}

std::string autostart_desktop_entry(std::string_view name, const std::vector<std::string>& program_arguments) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + desktop_string(name) + "\n"
         "Exec=" + desktop_exec_value(program_arguments) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<fs::path> launch_entry_path(Platform platform, std::string_view name, const EnvLookup& env) {
  // macOS uses ~/Library/LaunchAgents/<name>.plist; every other platform uses <config
  // home>/autostart/<name>.desktop.
  if (platform == Platform::macos) {
    const std::optional<fs::path> home = home_folder(env);
    if (!home) return Error{"Failed to find home directory"};
    return *home / "Library" / "LaunchAgents" / (std::string(name) + ".plist");
  }
  const std::optional<fs::path> config = xdg_config_home(env);
  if (!config) return Error{"Failed to find home directory"};
  return *config / "autostart" / (std::string(name) + ".desktop");
}

Result<fs::path> current_executable() {
  std::error_code error;
#ifdef __APPLE__
  std::uint32_t size = 0;
  // The first call, with no buffer, only reports the size needed; the second fills the buffer.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return Error{"Failed to find the running executable"};
  // Trims the buffer back to the C string, dropping trailing NULs.
  raw.resize(std::char_traits<char>::length(raw.c_str()));
  // canonical resolves symbolic links and . or .. parts, so the stored path names the real file.
  fs::path path = fs::canonical(raw, error);
#else
  fs::path path = fs::canonical("/proc/self/exe", error);
#endif
  if (error) return Error{os_error_text(error.value())};
  return path;
}

LaunchAgent::LaunchAgent(Platform platform, std::string name, fs::path program, std::vector<std::string> args,
                         EnvLookup env)
    : platform_(platform), name_(std::move(name)), program_(std::move(program)), args_(std::move(args)),
      env_(std::move(env)) {}

Result<bool> LaunchAgent::is_enabled() {
  Result<fs::path> path = launch_entry_path(platform_, name_, env_);
  if (!path) return Error{path.error()};
  std::error_code error;
  // A filesystem error while checking reads as not enabled rather than as an error.
  return fs::exists(path.value(), error);
}

Status LaunchAgent::enable() {
  std::error_code error;
  if (!program_.is_absolute() || !fs::exists(program_, error)) {
    return Error{"The program to open at login must be an absolute path to an existing file"};
  }
  Result<fs::path> path = launch_entry_path(platform_, name_, env_);
  if (!path) return Error{path.error()};
  const fs::path folder = path.value().parent_path();

  // The program comes first, then the stored arguments, as both ProgramArguments and Exec expect.
  std::vector<std::string> program_arguments{program_.string()};
  program_arguments.insert(program_arguments.end(), args_.begin(), args_.end());

  std::string content;
  if (platform_ == Platform::macos) {
    // Only the LaunchAgents folder itself is made; Library must already be there.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return Error{os_error_text(errno)};
    content = launch_agent_plist(name_, program_arguments);
  } else {
    // Something else in the folder's place is reported by the write below, the same
    // with every standard library.
    if (int failed = create_folders(folder); failed != 0 && failed != EEXIST) return Error{os_error_text(failed)};
    content = autostart_desktop_entry(name_, program_arguments);
  }
  // Either platform's content goes through replace_file, so enabling twice still leaves a single
  // entry at the path.
  if (int failed = replace_file(path.value(), content); failed != 0) return Error{os_error_text(failed)};
  return Ok{};
}

Status LaunchAgent::disable() {
  Result<fs::path> path = launch_entry_path(platform_, name_, env_);
  if (!path) return Error{path.error()};
  // A missing file, or one that vanished meanwhile, is what we want.
  if (::unlink(path.value().c_str()) != 0 && errno != ENOENT) return Error{os_error_text(errno)};
  return Ok{};
}

LaunchAgent make_launch_at_login(EnvLookup env) {
  Result<fs::path> program = current_executable();
  // Without a program path enable() fails, as the entry could not start anything.
  return LaunchAgent(current_platform(), build::kProductName, program ? program.value() : fs::path(),
                     {"--hidden"}, std::move(env));
}

}  // namespace kelvo::setup

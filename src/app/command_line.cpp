/*
 * Reads the process arguments into a CommandLine and answers help, version and mistyped options
 * before the app starts. read_command_line scans the arguments in order: --help or --version ends
 * the scan at once, the three flags accumulate, and any other "--" argument that is valid UTF-8
 * and not a near miss of a known option ends it with an error. answer_without_starting then turns
 * the action into output and an exit status, or nothing for a normal run.
 */
#include "app/command_line.h"

#include "base/utf8.h"
#include "kelvo/build_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace kelvo::app {
namespace {

constexpr std::string_view kHidden = "--hidden";
// Every recognised option is listed here, so that a letter-case variant of any of them counts as
// without effect rather than as an error.
constexpr std::array<std::string_view, 5> kKnown = {"--help", "--version", kHidden, "--quick-search",
                                                    "--automation"};

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char x, char y) {
           return lower(x) == lower(y);
         }) != text.end();
}

// Arguments that look like a slip of a known option rather than a request.
bool without_effect(std::string_view arg) {
  // Any case counts: "--Hidden" or "--start-HIDDEN" is ignored, not reported.
  if (contains_ignoring_case(arg, "hidden")) return true;
  return std::any_of(kKnown.begin(), kKnown.end(), [arg](std::string_view known) {
    return equal_ignoring_case(arg, known);
  });
}

// Flags read before this point are dropped: "--hidden --help" gives help with hidden false.
CommandLine only(CommandLine::Action action, std::string unknown = {}) {
  CommandLine line;
  line.action = action;
  line.unknown = std::move(unknown);
  return line;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  for (const std::string& arg : args) {
    // The first deciding argument wins: "--bogus --help" gives an error, "--help --bogus" gives
    // help.
    if (arg == "--help") return only(CommandLine::Action::help);
    if (arg == "--version") return only(CommandLine::Action::version);
    if (arg == kHidden) {
      line.hidden = true;
    } else if (arg == "--quick-search") {
      line.quick_search = true;
    } else if (arg == "--automation") {
      line.automation = true;
    } else if (arg.size() > 2 && arg.starts_with("--") && is_valid_utf8(arg) && !without_effect(arg)) {
      return only(CommandLine::Action::error, arg);
    }
  }
  return line;
}

std::string usage_text() {
  return "Usage: kelvo [OPTION]...\n"
         "Kelvo for desktop: your Kelvo vault in a window of its own.\n"
         "\n"
         "  --hidden        start with the window hidden (how Kelvo opens at login)\n"
         "  --quick-search  bring Kelvo forward with its search open; starts Kelvo\n"
         "                  when it is not running (for a key binding,\n"
         "                  'gapplication action app.kelvo.desktop quick-search'\n"
         "                  does the same without loading the web engine)\n"
         "  --version       print the version and exit\n"
         "  --help          print this help and exit\n"
         "  --automation    for tests only: let a WebDriver session drive the window\n"
         "\n"
         "Environment:\n"
         "  KELVO_URL       a server address to open instead of the stored one, for\n"
         "                  this run only\n";
}

std::optional<int> answer_without_starting(const CommandLine& command_line, std::FILE* out, std::FILE* err) {
  switch (command_line.action) {
    case CommandLine::Action::run:
      return std::nullopt;
    case CommandLine::Action::help:
      std::fputs(usage_text().c_str(), out);
      std::fflush(out);
      return 0;
    case CommandLine::Action::version:
      std::fprintf(out, "%s %s\n", build::kProductName, build::kVersion);
      std::fflush(out);
      return 0;
    case CommandLine::Action::error:
      std::fprintf(err, "kelvo: unknown option '%s'\nTry 'kelvo --help' for the options.\n",
                   command_line.unknown.c_str());
      std::fflush(err);
      return 2;
  }
  // Reached only if the action holds a value outside its four enumerators.
  return std::nullopt;
}

}  // namespace kelvo::app

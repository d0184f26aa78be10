#pragma once
// The process arguments: what the user asked for, read before anything touches the
// display, so that --help, --version and a mistyped option work on any terminal.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app {

struct CommandLine {
  enum class Action { run, help, version, error };
  Action action = Action::run;
  bool hidden = false;        // "--hidden": start with the main window hidden
  bool quick_search = false;  // "--quick-search": show the window and ask the page to search
  bool automation = false;    // "--automation": let WebDriver drive the main window (tests)
  std::string unknown;        // the option that was not understood, for Action::error
};

// Reads the arguments after the program name. Only arguments that start with "--"
// are options; anything else is ignored. An option that differs from a known one
// only by letter case, and any argument that holds "hidden" without being "--hidden",
// has no effect: the launch-at-login entry must never be kept from starting the app.
// Arguments that are not UTF-8 are ignored too.
CommandLine read_command_line(const std::vector<std::string>& args);

// The usage text, naming every option.
std::string usage_text();

// For help, version and error: writes the answer and gives the exit status (0, or 2
// for an unknown option). Nothing for Action::run: the app starts.
std::optional<int> answer_without_starting(const CommandLine& command_line, std::FILE* out, std::FILE* err);

}  // namespace kelvo::app

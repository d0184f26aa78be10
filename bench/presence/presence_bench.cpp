// `set_presence` with a key while no Discord is running: every call repeats the
// whole socket search. Prints the time per call and the file-status lookups made.

#include "presence/presence.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

using kelvo::EnvLookup;
using kelvo::presence::FileKind;
using kelvo::presence::LinkOptions;
using kelvo::presence::Presence;

// A lookup counts as a socket test when the path's last component starts with "discord-ipc-"; any
// other lookup counts as a folder test.
struct Counts {
  long folder_tests = 0;
  long candidate_tests = 0;
};

struct Figures {
  double micros_per_call = 0;
  double folder_tests_per_call = 0;
  double candidate_tests_per_call = 0;
  bool all_false = true;
};

// The file_status wrapper counts each lookup, then forwards it to the real stat-based one; it
// holds counts by reference, and counts outlives presence since both are locals here.
Figures run(const char* name, EnvLookup env, int calls) {
  Counts counts;
  LinkOptions options;
  options.env = std::move(env);
  options.file_status = [&counts, real = kelvo::presence::stat_file_status()](const std::string& path) {
    const auto slash = path.rfind('/');
    // The 12 characters compared are the prefix's length, taken after the last slash, or from the
    // start if there is none: "/tmp/x/discord-ipc-3" is a socket test, "/tmp/x" a folder test.
    const bool candidate = path.compare(slash == std::string::npos ? 0 : slash + 1, 12, "discord-ipc-") == 0;
    ++(candidate ? counts.candidate_tests : counts.folder_tests);
    return real(path);
  };
  Presence presence(std::move(options));
  const std::optional<kelvo::presence::PresenceStatus> status = kelvo::presence::PresenceStatus::locked;

  Figures figures;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    // Once any update returns true, all_false stays false for the rest of the run.
    figures.all_false = figures.all_false && !presence.update(status);
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - started;
  // main rejects a non-positive call count, so these divisions are never by zero.
  figures.micros_per_call = took.count() / calls;
  figures.folder_tests_per_call = static_cast<double>(counts.folder_tests) / calls;
  figures.candidate_tests_per_call = static_cast<double>(counts.candidate_tests) / calls;
  std::printf("%-36s %8.2f us/call  %5.1f folder tests + %5.1f socket tests = %5.1f file-status calls/call  %s\n",
              name, figures.micros_per_call, figures.folder_tests_per_call, figures.candidate_tests_per_call,
              figures.folder_tests_per_call + figures.candidate_tests_per_call,
              figures.all_false ? "(all false)" : "(UNEXPECTED RESULT)");
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  // A count atoi cannot read becomes 0 and ends the run with status 2.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (calls <= 0) return 2;

  // Worst case: all four folders exist and are empty.
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-presence-bench-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, hence the writable buffer from data().
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::filesystem::path root = pattern;
  std::map<std::string, std::string> folders;
  // Each variable gets an empty subfolder of its own name, so every lookup lands on a folder that
  // exists and holds no socket.
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const auto folder = root / variable;
    std::filesystem::create_directory(folder);
    folders[variable] = folder.string();
  }
  // The lookup knows only these four names; any other variable reads as unset.
  const EnvLookup all_four = [folders](const char* name) -> std::optional<std::string> {
    const auto found = folders.find(name);
    if (found == folders.end()) return std::nullopt;
    return found->second;
  };

  std::printf("set_presence(\"locked\") with no Discord running, %d calls each\n", calls);
  const Figures worst = run("four empty search folders", all_four, calls);
  // The real environment's figures are printed but not checked.
  run("this process's environment", kelvo::process_env(), calls);

  std::filesystem::remove_all(root);
  // The bound applies only to the worst case's socket tests.
  const bool within = worst.candidate_tests_per_call <= 280.0 && worst.all_false;
  std::printf("socket existence tests per call: %.0f (bound 280) %s\n", worst.candidate_tests_per_call,
              within ? "ok" : "EXCEEDED");
  return within ? 0 : 1;
}

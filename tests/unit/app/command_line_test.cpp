/*
 * Checks read_command_line against a table of argument lists, testing which action it picks and
 * which flags it sets. It also checks answer_without_starting, whose stdout and stderr are
 * captured through temporary files. A status of nullopt means the app goes on to start.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvo::app {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineTest, ReadsOptionsAndLeavesEverythingElseAlone) {
  // Each case gives only the values it expects; fields left out keep these defaults, false and an
  // empty unknown.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Action action;
    bool hidden = false;
    bool quick_search = false;
    bool automation = false;
    std::string unknown = {};
  } cases[] = {
      {"no arguments start the app", {}, Action::run},
      {"hidden", {"--hidden"}, Action::run, true},
      {"quick search", {"--quick-search"}, Action::run, false, true},
      {"automation with hidden", {"--automation", "--hidden"}, Action::run, true, false, true},
      {"plain words are ignored", {"vault", "-x", "-", "--"}, Action::run},
      {"help wins over a later option", {"--help", "--bogus"}, Action::help},
      {"version", {"x", "--version"}, Action::version},
      {"an unknown option", {"--hidden", "--bogus"}, Action::error, false, false, false, "--bogus"},
      {"a known option with a value", {"--version=2"}, Action::error, false, false, false, "--version=2"},
      // The launch-at-login entry passes "--hidden"; a variant must never stop start-up.
      {"hidden in capitals has no effect", {"--Hidden"}, Action::run},
      {"hidden as part of another argument", {"--hidden=1", "--no-hidden", "x--hidden"}, Action::run},
      {"help in capitals has no effect", {"--HELP"}, Action::run},
      {"an option that is not UTF-8 is ignored", {"--\xff\xfe"}, Action::run},
  };
  // Every field is checked for every case, so a flag set by mistake fails as well as a wrong
  // action.
  for (const Case& c : cases) {
    const CommandLine line = read_command_line(c.args);
    EXPECT_EQ(line.action, c.action) << c.name;
    EXPECT_EQ(line.hidden, c.hidden) << c.name;
    EXPECT_EQ(line.quick_search, c.quick_search) << c.name;
    EXPECT_EQ(line.automation, c.automation) << c.name;
    EXPECT_EQ(line.unknown, c.unknown) << c.name;
  }
}

struct Answer {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Runs answer_without_starting on two tmpfile streams, then rewinds each one, reads it back byte
// by byte into out or err, and closes it.
Answer answer(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Answer result{answer_without_starting(read_command_line(args), out, err), {}, {}};
  // Each pair holds a pointer to one of result's strings, so copying the pair still fills result.
  for (auto [file, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text->push_back(static_cast<char>(c));
    std::fclose(file);
  }
  return result;
}

TEST(CommandLineTest, HelpVersionAndErrorsAnswerWithoutStarting) {
  const Answer help = answer({"--help"});
  EXPECT_EQ(help.status, 0);
  // The help text must name every option, including --automation, which it marks as for tests
  // only.
  for (const char* option : {"--hidden", "--quick-search", "--version", "--help", "--automation"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_NE(help.out.find("for tests only"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const Answer version = answer({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Kelvo 0.5.0\n");

  // A misspelt option gives status 2, nothing on stdout and the two-line message on stderr.
  const Answer wrong = answer({"--hiden"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "kelvo: unknown option '--hiden'\nTry 'kelvo --help' for the options.\n");

  // A plain --hidden produces no status, meaning start-up goes ahead.
  EXPECT_EQ(answer({"--hidden"}).status, std::nullopt);
}

}  // namespace
}  // namespace kelvo::app

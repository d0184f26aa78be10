/*
 * Drives Presence, which keeps one link to a local Discord and sends SET_ACTIVITY requests,
 * against a FakeDiscord listening on discord-ipc-0 in a temporary runtime directory. Each fixture
 * builds its options with a counting file lookup and a hand-driven wall clock. Tests can therefore
 * tell whether a call searched for Discord at all and what start time an activity carries.
 * Recorded frames are checked in order: a handshake with opcode 0, then one opcode 1 request per
 * update. The cases cover link and start reuse, clearing, Discord quitting and returning, bad
 * application ids, a silent peer and shutdown.
 */
#include "presence/presence.h"

#include "bridge/worker_pool.h"
#include "unit/presence/fake_discord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>

#include <unistd.h>

namespace kelvo::presence {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::Answer;
using testing::FakeDiscord;
using testing::TempDir;

using Stopwatch = std::chrono::steady_clock;

// The `status` argument as the bridge reads it: a key, the map form, or null to clear.
std::optional<PresenceStatus> status(const Json& value) {
  // Null stands for the clear command, so it is never handed to read_status.
  if (value.is_null()) return std::nullopt;
  const Result<PresenceStatus> read = read_status(value);
  // An unreadable value here is a broken test: it is recorded as a failure and turned into a
  // clear.
  EXPECT_TRUE(read.ok()) << value.dump();
  return read.ok() ? std::optional(read.value()) : std::nullopt;
}
// An empty optional: the same clear request without going through the JSON reader.
const std::optional<PresenceStatus> kClear;

// The command's answer: true only when an activity request was written.
void expect_result(bool result, bool expected) { EXPECT_EQ(result, expected); }

struct Request {
  Json activity;
  std::string pid;
  std::string nonce;
};

// Checks the exact compact layout of a request frame and takes it apart.
Request parse_request(const testing::RecordedFrame& frame) {
  // Members must appear in exactly this order with no spaces, so the test also pins the compact
  // layout. The activity group is greedy and takes everything up to the pid, and the nonce must be
  // 36 lowercase hex digits and dashes.
  static const std::regex layout(
      R"re(\{"args":\{"activity":(.*),"pid":(\d+)\},"cmd":"SET_ACTIVITY","nonce":"([0-9a-f-]{36})"\})re");
  std::smatch match;
  EXPECT_EQ(frame.opcode, 1U);
  if (!std::regex_match(frame.payload, match, layout)) {
    ADD_FAILURE() << "not a request: " << frame.payload;
    // An empty Request lets the caller's later comparisons fail on their own instead of reading a
    // match that does not exist.
    return {};
  }
  return {Json::parse(match[1].str()), match[2], match[3]};
}

class PresenceTest : public ::testing::Test {
 protected:
  // The runtime directory variable points at the temporary folder, so the socket search can only
  // find the fake; 200ms is passed as the bound for these links.
  LinkOptions link_options(std::string application_id = testing::kTestApplicationId) {
    LinkOptions options =
        testing::test_link_options(testing::env_of({{"XDG_RUNTIME_DIR", runtime.path().string()}}), 200ms);
    options.application_id = std::move(application_id);
    // Counts searches, to tell whether a call tried to reach Discord at all.
    options.file_status = [this, real = stat_file_status()](const std::string& path) {
      ++lookups;
      return real(path);
    };
    return options;
  }
  WallClock clock() {
    // Whole seconds since the epoch, read atomically because updates may run on other threads;
    // tests move time by adding to now.
    return [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
  }

  // Member order matters: runtime must exist before discord binds its socket inside it. Lookups
  // must exist before presence, whose options capture the counter and runtime's path.
  TempDir runtime;
  FakeDiscord discord{runtime.path() / "discord-ipc-0"};
  // 1'700'000'000 is the start every first shown activity is expected to carry.
  std::atomic<std::int64_t> now{1'700'000'000};
  std::atomic<int> lookups{0};
  Presence presence{link_options(), clock()};
};

TEST_F(PresenceTest, KeysShareOneLinkAndOneStart) {
  discord.start();
  expect_result(presence.update(status("locked")), true);
  EXPECT_TRUE(presence.has_link());
  // The start is taken from the clock on the first status shown.
  EXPECT_EQ(presence.activity_start(), 1'700'000'000);
  now += 65;
  // Sixty-five seconds later the new status still carries the original start, as frames[2]
  // confirms.
  expect_result(presence.update(status("codes")), true);

  // One handshake plus two requests, all on the first connection.
  const auto frames = discord.wait_frames(0, 3);
  ASSERT_EQ(frames.size(), 3U);
  EXPECT_EQ(frames[0].opcode, 0U);
  // Compares the leading bytes literally, which pins the key order and the asset fields ahead of
  // the pid.
  EXPECT_EQ(frames[1].payload.find(
                R"({"args":{"activity":{"assets":{"large_image":"kelvo","large_text":"Kelvo, a zero-knowledge password manager"},"details":"Vault locked","timestamps":{"start":1700000000}},"pid":)"),
            0U)
      << frames[1].payload;
  const Request first = parse_request(frames[1]);
  const Request second = parse_request(frames[2]);
  EXPECT_EQ(second.activity, activity_record(PresenceStatus::codes, 1'700'000'000));
  EXPECT_EQ(second.activity["details"], "Grabbing a 2FA code");
  EXPECT_EQ(first.pid, std::to_string(::getpid()));
  EXPECT_EQ(second.pid, first.pid);
  // The pid stays the process id while each request carries a fresh nonce.
  EXPECT_NE(second.nonce, first.nonce);
  // Both updates went over the same connection.
  EXPECT_EQ(discord.connection_count(), 1U);
}

TEST_F(PresenceTest, ClearHidesResetsStartAndReturnsFalse) {
  discord.start();
  expect_result(presence.update(status("locked")), true);
  // Both clear forms behave alike: each still sends a request with a null activity (frames 2 and
  // 3) and keeps the link.
  for (const std::optional<PresenceStatus>& clear : {status(nullptr), kClear}) {
    expect_result(presence.update(clear), false);
    EXPECT_EQ(presence.activity_start(), std::nullopt);
    EXPECT_TRUE(presence.has_link());
  }
  now += 300;
  // After a clear the next status starts a new span, so its start becomes 1'700'000'300.
  expect_result(presence.update(status(Json{{"importing", nullptr}})), true);

  const auto frames = discord.wait_frames(0, 5);
  ASSERT_EQ(frames.size(), 5U);
  EXPECT_EQ(parse_request(frames[2]).activity, nullptr);
  EXPECT_EQ(parse_request(frames[3]).activity, nullptr);
  EXPECT_EQ(parse_request(frames[4]).activity, activity_record(PresenceStatus::importing, 1'700'000'300));
  EXPECT_EQ(parse_request(frames[4]).activity["details"], "Moving into Kelvo");
}

TEST_F(PresenceTest, ClearWithoutLinkTriesNothing) {
  discord.start();
  expect_result(presence.update(kClear), false);
  // With no link there is nothing to hide, so not even the socket search runs.
  EXPECT_EQ(lookups, 0);
  EXPECT_FALSE(presence.has_link());
}

TEST_F(PresenceTest, DiscordQuitsAndComesBack) {
  // Not running: false, nothing kept, start untouched.
  expect_result(presence.update(status("locked")), false);
  EXPECT_FALSE(presence.has_link());
  EXPECT_EQ(presence.activity_start(), std::nullopt);

  discord.start();
  expect_result(presence.update(status("locked")), true);
  ASSERT_EQ(discord.wait_frames(0, 2).size(), 2U);

  discord.stop();  // Discord quits with the link open
  now += 100;
  // The write fails, so the link is dropped and false returned; the second call then finds no
  // Discord at all.
  expect_result(presence.update(status("codes")), false);
  EXPECT_FALSE(presence.has_link());
  expect_result(presence.update(status("codes")), false);
  // A failed update leaves the start alone, so the span survives Discord's absence.
  EXPECT_EQ(presence.activity_start(), 1'700'000'000);

  discord.start();
  now += 100;
  expect_result(presence.update(status("settings")), true);
  // Reads the reconnection, which opens with its own handshake; its request still carries the
  // start from before Discord quit.
  const auto frames = discord.wait_frames(1, 2);
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0].opcode, 0U);
  EXPECT_EQ(parse_request(frames[1]).activity, activity_record(PresenceStatus::settings, 1'700'000'000));
}

TEST_F(PresenceTest, FailedClearDiscardsLinkAndStillResetsStart) {
  discord.start();
  expect_result(presence.update(status("browsing")), true);
  discord.stop();
  // Clearing resets the start even when sending the clear fails.
  expect_result(presence.update(kClear), false);
  EXPECT_FALSE(presence.has_link());
  EXPECT_EQ(presence.activity_start(), std::nullopt);
}

TEST_F(PresenceTest, InvalidStatusSendsNothingAndKeepsState) {
  discord.start();
  expect_result(presence.update(status("locked")), true);
  // An invalid status is refused while the arguments are read; the presence is
  // never asked.
  const std::pair<Json, const char*> invalid[] = {
      {"Locked", "unknown variant `Locked`"},
      {"vault", "unknown variant `vault`"},
      {Json{{"locked", nullptr}, {"codes", nullptr}}, "invalid value: map, expected map with a single key"},
  };
  // Only fragments are checked here; the full texts are pinned in presence_status_test.
  for (const auto& [value, fragment] : invalid) {
    const auto result = read_status(value);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(fragment), std::string::npos) << result.error();
  }
  now += 10;
  expect_result(presence.update(status("security")), true);
  const auto frames = discord.wait_frames(0, 3);
  ASSERT_EQ(frames.size(), 3U);
  // No clear came between, so the start from the first status is kept after ten seconds.
  EXPECT_EQ(parse_request(frames[2]).activity, activity_record(PresenceStatus::security, 1'700'000'000));
}

TEST_F(PresenceTest, ApplicationIdMustBeAllDigits) {
  discord.start();
  // A letter, a sign and a space each disqualify an id. Rejection comes before any socket search,
  // so lookups stays zero over all three.
  for (const char* id : {"12345678901234567x9", "-1234567890123456789", "1234567890 123456789"}) {
    SCOPED_TRACE(id);
    Presence bad(link_options(id), clock());
    expect_result(bad.update(status("locked")), false);
    EXPECT_FALSE(bad.has_link());
    EXPECT_EQ(bad.activity_start(), std::nullopt);
  }
  EXPECT_EQ(lookups, 0);
}

TEST_F(PresenceTest, SilentDiscordCostsOneBoundAndBlocksNobodyForLong) {
  discord.set_answer(Answer::silent);
  discord.start();
  const auto started = Stopwatch::now();
  // Two calls at once: the second waits behind the first, each within its bound.
  auto first = std::async(std::launch::async, [&] { return presence.update(status("locked")); });
  auto second = std::async(std::launch::async, [&] { return presence.update(status("codes")); });
  expect_result(first.get(), false);
  expect_result(second.get(), false);
  // Two bounded waits one after the other, well under two seconds.
  EXPECT_LT(Stopwatch::now() - started, 2s);
  EXPECT_FALSE(presence.has_link());
  // Nothing was shown, so no start was taken.
  EXPECT_EQ(presence.activity_start(), std::nullopt);

  discord.set_answer(Answer::normal);
  // The same Presence connects again once Discord answers.
  expect_result(presence.update(status("codes")), true);
}

// Quitting: six calls against a Discord that never answers its handshake, as the
// dispatcher's pool runs them. Stopping must not wait out the per-call bound, and
// nothing queued may reach Discord afterwards.
TEST_F(PresenceTest, ShutdownCutsShortTheHandshakeAndTheQueueNeverRuns) {
  discord.set_answer(Answer::silent);
  discord.start();
  LinkOptions options = link_options();
  // Bounds long enough that finishing under five seconds proves shutdown interrupted the wait
  // rather than outlasting it.
  options.timeouts = {10s, 10s, 10s, 10s};
  Presence quitting(options, clock());

  std::atomic<int> finished{0};
  std::atomic<int> shown{0};
  // Two workers, so at most two of the six calls can have started before the stop.
  bridge::WorkerPool pool(2);
  for (int i = 0; i < 6; ++i) {
    pool.post([&] {
      if (quitting.update(status("locked"))) ++shown;
      ++finished;
    });
  }
  // The first call has sent its handshake and waits for the answer.
  ASSERT_EQ(discord.wait_frames(0, 1).size(), 1U);

  const auto started = Stopwatch::now();
  // The callback passed to stop calls shutdown, which must cut short the handshake the first
  // worker is blocked in; the calls still queued must not run.
  pool.stop([&] { quitting.shutdown(); });
  // Well short of the 10 s bound it cut short.
  EXPECT_LT(Stopwatch::now() - started, 5s);

  // Only calls already taken by the two workers may finish.
  EXPECT_LE(finished, 2) << "queued calls ran after the stop";
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(quitting.has_link());
  EXPECT_TRUE(discord.wait_closed(0)) << "the cut-short socket stayed open";
  EXPECT_EQ(discord.connection_count(), 1U);
  // Waits 200ms for a second frame that must never arrive.
  const std::vector<testing::RecordedFrame> frames = discord.wait_frames(0, 2, 200ms);
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0].opcode, 0U) << "only the handshake reached Discord";
}

TEST_F(PresenceTest, AfterShutdownCallsReturnFalseWithoutReachingDiscord) {
  discord.start();
  expect_result(presence.update(status("locked")), true);
  ASSERT_EQ(discord.wait_frames(0, 2).size(), 2U);

  presence.shutdown();
  // Counted after the shutdown, so only later searches would raise it.
  const int lookups_before = lookups;
  expect_result(presence.update(status("codes")), false);
  expect_result(presence.update(kClear), false);
  presence.shutdown();  // twice is harmless
  expect_result(presence.update(status("browsing")), false);

  EXPECT_EQ(lookups, lookups_before) << "a call looked for Discord after the shutdown";
  EXPECT_EQ(discord.connection_count(), 1U);
  // Still only the handshake and the first request.
  EXPECT_EQ(discord.wait_frames(0, 3, 200ms).size(), 2U) << "a frame was sent after the shutdown";
}

TEST_F(PresenceTest, ClockBeforeTheEpochStartsAtZero) {
  discord.start();
  // Five seconds before the epoch; the start is clamped to 0 rather than going negative.
  now = -5;
  expect_result(presence.update(status("locked")), true);
  EXPECT_EQ(presence.activity_start(), 0);
}

TEST(PresenceDefaults, BuildApplicationIdIsNineteenDigits) {
  // The built-in id must have 19 characters and pass the same all-digits check that bad ids fail.
  const std::string id = build::kDiscordApplicationId;
  EXPECT_EQ(id.size(), 19U);
  EXPECT_TRUE(is_valid_application_id(id));
}

}  // namespace
}  // namespace kelvo::presence

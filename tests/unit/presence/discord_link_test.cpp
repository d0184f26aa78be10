#include "presence/discord_link.h"

#include "unit/presence/fake_discord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvo::presence {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::Answer;
using testing::FakeDiscord;
using testing::TempDir;

using Stopwatch = std::chrono::steady_clock;

std::string le32(std::uint32_t value) {
  std::string out(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xffU);
  return out;
}

class DiscordLinkTest : public ::testing::Test {
 protected:
  LinkOptions options(std::chrono::milliseconds bound = 200ms) const {
    return testing::test_link_options(testing::env_of({{"XDG_RUNTIME_DIR", runtime.path().string()}}), bound);
  }

  TempDir runtime;
  FakeDiscord discord{runtime.path() / "discord-ipc-0"};
};

TEST_F(DiscordLinkTest, HandshakeFrameByteForByte) {
  discord.start();
  DiscordLink link(options());
  ASSERT_TRUE(link.open());
  EXPECT_TRUE(link.connected());
  ASSERT_EQ(discord.wait_frames(0, 1).size(), 1U);
  const std::string payload = R"({"client_id":"1234567890123456789","v":1})";
  EXPECT_EQ(discord.received(0), le32(0) + le32(static_cast<std::uint32_t>(payload.size())) + payload);
}

TEST_F(DiscordLinkTest, RequestFramesCarryActivityPidAndFreshNonce) {
  discord.start();
  DiscordLink link(options());
  ASSERT_TRUE(link.open());
  // Members are written in byte order whatever order they were added in.
  Json activity = Json::object();
  activity["zeta"] = 1;
  activity["Zeta"] = "x";
  activity["alpha"] = {{"b", 2}, {"a", true}};
  ASSERT_TRUE(link.show_activity(activity));
  ASSERT_TRUE(link.hide_activity());

  const auto frames = discord.wait_frames(0, 3);
  ASSERT_EQ(frames.size(), 3U);
  const std::regex layout(
      R"re(\{"args":\{"activity":(.*),"pid":(\d+)\},"cmd":"SET_ACTIVITY","nonce":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"\})re");
  std::smatch show;
  std::smatch hide;
  EXPECT_EQ(frames[1].opcode, 1U);
  EXPECT_EQ(frames[2].opcode, 1U);
  ASSERT_TRUE(std::regex_match(frames[1].payload, show, layout)) << frames[1].payload;
  ASSERT_TRUE(std::regex_match(frames[2].payload, hide, layout)) << frames[2].payload;
  EXPECT_EQ(show[1], R"({"Zeta":"x","alpha":{"a":true,"b":2},"zeta":1})");
  EXPECT_EQ(hide[1], "null");
  EXPECT_EQ(show[2], std::to_string(::getpid()));
  EXPECT_EQ(hide[2], show[2]);
  EXPECT_NE(hide[3], show[3]);

  // The header's length is the payload's size, little-endian.
  const std::string bytes = discord.received(0);
  const std::size_t second = 8 + frames[0].payload.size();
  EXPECT_EQ(bytes.substr(second, 8), le32(1) + le32(static_cast<std::uint32_t>(frames[1].payload.size())));
}

TEST_F(DiscordLinkTest, AnswerWithAnyOpcodeOpensTheLink) {
  discord.set_answer(Answer::opcode2);
  discord.set_close_after_answer(true);
  discord.start();
  DiscordLink link(options());
  ASSERT_TRUE(link.open());
  // Discord closed the socket after its error report: the next write fails, and
  // raises no SIGPIPE (which would end the test binary).
  ASSERT_TRUE(discord.wait_closed(0));
  EXPECT_FALSE(link.show_activity(Json{{"details", "x"}}));
}

TEST_F(DiscordLinkTest, BadHandshakeAnswersFailOpen) {
  struct Case {
    const char* name;
    Answer answer;
    bool close_after_answer;
  };
  const Case cases[] = {
      {"zero-length payload", Answer::zero_length, false},
      {"stream ends before the answer", Answer::silent, true},
      {"declared 4 GiB, then nothing", Answer::huge_length, false},
  };
  discord.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    discord.set_answer(c.answer);
    discord.set_close_after_answer(c.close_after_answer);
    // A long bound: each of these must fail on what arrived, not by waiting.
    DiscordLink link(options(20s));
    const auto started = Stopwatch::now();
    EXPECT_FALSE(link.open());
    EXPECT_LT(Stopwatch::now() - started, 5s);
    EXPECT_FALSE(link.connected());
  }
}

// The bounds below are longer than the link's own defaults, so a wait of at least the
// bound shows that the link kept the deadline it was given; the upper limit only
// shows that it stopped there, with room for a loaded machine.
constexpr auto kLongerThanTheDefaults = 2500ms;

TEST_F(DiscordLinkTest, SilentPeerFailsOpenWithinTheBound) {
  discord.set_answer(Answer::silent);
  discord.start();
  DiscordLink link(options(kLongerThanTheDefaults));
  const auto started = Stopwatch::now();
  EXPECT_FALSE(link.open());
  const auto took = Stopwatch::now() - started;
  EXPECT_GE(took, kLongerThanTheDefaults);
  EXPECT_LT(took, 2 * kLongerThanTheDefaults);
  EXPECT_FALSE(link.connected());
}

TEST_F(DiscordLinkTest, RequestWriteToAPeerThatStopsReadingIsBounded) {
  discord.set_stall_after_answer(true);
  discord.start();
  DiscordLink link(options(200ms));
  ASSERT_TRUE(link.open());
  // Far more than a socket buffer holds.
  const Json activity = {{"details", std::string(8 * 1024 * 1024, 'x')}};
  EXPECT_FALSE(link.show_activity(activity));
  const auto returned = Stopwatch::now();
  // The bound covers the write, not building and serialising the request: time it
  // from the frame's first byte reaching the peer.
  const auto first_byte = discord.wait_stalled(0);
  ASSERT_TRUE(first_byte.has_value());
  EXPECT_LT(returned - *first_byte, 1500ms);
}

TEST_F(DiscordLinkTest, ConnectToAFullListenerIsBounded) {
  // A listener that never accepts, with its queue already full.
  const auto path = runtime.path() / "discord-ipc-0";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(filler);
      break;
    }
    fillers.push_back(filler);
  }
  ASSERT_FALSE(fillers.empty());

  DiscordLink link(options(kLongerThanTheDefaults));
  const auto started = Stopwatch::now();
  EXPECT_FALSE(link.open());
  const auto took = Stopwatch::now() - started;
  EXPECT_GE(took, kLongerThanTheDefaults);
  EXPECT_LT(took, 2 * kLongerThanTheDefaults);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST_F(DiscordLinkTest, StaleSocketFailsWithoutTryingLaterCandidates) {
  testing::make_stale_socket(runtime.path() / "discord-ipc-0");
  const TempDir tmp;
  FakeDiscord later(tmp.path() / "discord-ipc-0");
  later.start();
  DiscordLink link(testing::test_link_options(
      testing::env_of({{"XDG_RUNTIME_DIR", runtime.path().string()}, {"TMPDIR", tmp.path().string()}})));
  EXPECT_EQ(link.locate_socket(), (runtime.path() / "discord-ipc-0").string());
  EXPECT_FALSE(link.open());
  later.stop();
  EXPECT_EQ(later.connection_count(), 0U);
}

TEST_F(DiscordLinkTest, SocketPathLongerThan103BytesFails) {
  // /tmp/kelvo-presence-XXXXXX is 26 bytes; "/discord-ipc-0" adds 14.
  ASSERT_EQ(runtime.path().string().size(), 26U);
  for (const std::size_t length : {103U, 104U}) {
    SCOPED_TRACE(length);
    const auto base = runtime.path() / std::string(length - 41, 'd');
    FakeDiscord peer(base / "discord-ipc-0");
    peer.start();
    DiscordLink link(testing::test_link_options(testing::env_of({{"TMPDIR", base.string()}})));
    EXPECT_EQ(link.open(), length <= kMaxSocketPathLength);
  }
}

TEST_F(DiscordLinkTest, NothingToFindOrNoSocketFails) {
  DiscordLink link(options());
  EXPECT_FALSE(link.open());
  EXPECT_FALSE(link.connected());
  EXPECT_FALSE(link.write_frame(Opcode::frame, Json::object()));
  EXPECT_FALSE(link.read_frame().has_value());
  EXPECT_FALSE(link.hide_activity());
}

}  // namespace
}  // namespace kelvo::presence

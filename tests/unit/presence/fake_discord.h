#pragma once
// A stand-in for the local Discord client: a Unix socket server on its own thread
// that records every byte it receives and answers the handshake as told.

#include "presence/discord_link.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvo::presence::testing {

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// How the peer answers the first frame of a connection.
enum class Answer {
  normal,       // opcode 1, a READY payload
  zero_length,  // a header declaring an empty payload
  huge_length,  // a header declaring 4 GiB - 1 bytes, then nothing
  opcode2,      // opcode 2 (an error report) with valid JSON
  silent,       // nothing at all
};

struct RecordedFrame {
  std::uint32_t opcode = 0;
  std::string payload;
};

// Splits recorded bytes into whole frames; a trailing partial frame is left out.
std::vector<RecordedFrame> split_frames(std::string_view bytes);

class FakeDiscord {
 public:
  explicit FakeDiscord(std::filesystem::path socket_path, Answer answer = Answer::normal);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  // Listens at the socket path (creating its folder); recordings survive a restart.
  void start();
  // Closes every connection and the listener and removes the socket file: Discord quit.
  void stop();

  void set_answer(Answer answer);
  // Close each connection right after answering its handshake.
  void set_close_after_answer(bool close);
  // Stop reading a connection once its handshake is answered and the first byte of
  // the next frame has come, so its buffers fill up.
  void set_stall_after_answer(bool stall);

  [[nodiscard]] std::size_t connection_count() const;
  [[nodiscard]] std::string received(std::size_t connection) const;

  // Waits (up to `timeout`) until connection `connection` has sent `count` whole
  // frames, and returns the frames it has.
  std::vector<RecordedFrame> wait_frames(std::size_t connection, std::size_t count,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until the peer has closed connection `connection`.
  bool wait_closed(std::size_t connection, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until connection `connection` has stalled, and returns when its last byte was read.
  std::optional<std::chrono::steady_clock::time_point> wait_stalled(
      std::size_t connection, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Connection {
    int fd = -1;
    std::string bytes;
    bool answered = false;
    bool stall_next = false;  // stall after the next byte
    bool stalled = false;
    std::chrono::steady_clock::time_point stalled_at;
    bool closed = false;
  };

  void serve(int listener, int wake);
  void answer_handshake(Connection& connection);

  std::filesystem::path socket_path_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Answer answer_;
  bool close_after_answer_ = false;
  bool stall_after_answer_ = false;
  std::vector<Connection> connections_;
  std::thread thread_;
  int wake_write_ = -1;
};

// Leaves a socket file with no listener behind, as a crashed Discord does.
void make_stale_socket(const std::filesystem::path& path);

// An environment holding exactly the given variables.
EnvLookup env_of(std::map<std::string, std::string> variables);

// Link settings for tests: a fixed id, short time bounds, the given environment.
LinkOptions test_link_options(EnvLookup env, std::chrono::milliseconds bound = std::chrono::milliseconds(200));

inline constexpr char kTestApplicationId[] = "1234567890123456789";

}  // namespace kelvo::presence::testing

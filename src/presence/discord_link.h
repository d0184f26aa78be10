#pragma once
// The app's side of the local Discord client's IPC socket: find it, connect,
// introduce ourselves with the application id, and write activity requests.

#include "base/env.h"
#include "json/json.h"
#include "kelvo/build_config.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::presence {

// What a file-status lookup (following symbolic links) found at a path.
enum class FileKind { missing, directory, other };
using FileStatus = std::function<FileKind(const std::string& path)>;
FileStatus stat_file_status();

// Flatpak ids of the clients whose sandboxes the search looks into.
inline constexpr char kDiscordFlatpakId[] = "com.discordapp.Discord";
inline constexpr char kVesktopFlatpakId[] = "dev.vencord.Vesktop";

// The socket address holds 104 bytes with its terminating NUL on macOS.
inline constexpr std::size_t kMaxSocketPathLength = 103;

// The handshake answer is only read to be discarded; a peer must not make us
// allocate up to 4 GiB for it.
inline constexpr std::uint32_t kMaxAnswerLength = 64 * 1024;

// A silent or stuck Discord must not hold the presence lock forever.
inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kHandshakeWriteTimeout{2000};
inline constexpr std::chrono::milliseconds kHandshakeReadTimeout{2000};
inline constexpr std::chrono::milliseconds kRequestWriteTimeout{2000};

struct LinkTimeouts {
  std::chrono::milliseconds connect = kConnectTimeout;
  std::chrono::milliseconds handshake_write = kHandshakeWriteTimeout;
  std::chrono::milliseconds handshake_read = kHandshakeReadTimeout;
  std::chrono::milliseconds request_write = kRequestWriteTimeout;
};

// Lets another thread cut short the blocking socket calls of the links that share
// it: quitting must not wait for a silent Discord.
class LinkCancel {
 public:
  // Shuts down (shutdown(2)) every socket in use, so a blocked connect, read or
  // write returns at once, and makes every later open, read and write fail.
  void cancel();
  [[nodiscard]] bool cancelled() const;

 private:
  friend class DiscordLink;
  bool adopt(int fd);    // false once cancelled
  void release(int fd);  // before the socket is closed, so its number is never reused here

  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::vector<int> sockets_;
};

struct LinkOptions {
  std::string application_id = build::kDiscordApplicationId;
  LinkTimeouts timeouts;
  EnvLookup env = process_env();
  FileStatus file_status = stat_file_status();
  std::shared_ptr<LinkCancel> cancel;  // none: the link cannot be cut short
};

// The first candidate socket path that exists, searching "XDG_RUNTIME_DIR",
// "TMPDIR", "TMP" and "TEMP"; nothing if there is none.
std::optional<std::string> locate_socket(const EnvLookup& env, const FileStatus& file_status);

enum class Opcode : std::uint32_t { handshake = 0, frame = 1 };

struct Frame {
  std::uint32_t opcode = 0;
  json::Json payload;
};

// Reads one frame from a connected non-blocking stream socket within `bound`: the
// 8-byte header, then exactly the declared payload (at most kMaxAnswerLength), which
// must be UTF-8 JSON. Nothing on failure; bytes after the frame stay unread.
std::optional<Frame> read_frame_from(int fd, std::chrono::milliseconds bound);

class DiscordLink {
 public:
  explicit DiscordLink(LinkOptions options = {});
  ~DiscordLink();
  DiscordLink(DiscordLink&& other) noexcept;
  DiscordLink& operator=(DiscordLink&& other) noexcept;
  DiscordLink(const DiscordLink&) = delete;
  DiscordLink& operator=(const DiscordLink&) = delete;

  [[nodiscard]] const std::string& application_id() const { return options_.application_id; }
  [[nodiscard]] bool connected() const { return socket_ >= 0; }

  [[nodiscard]] std::optional<std::string> locate_socket() const;

  // Locates the socket, connects and performs the handshake. Only the first path
  // found is tried. After a failure the link has no socket.
  [[nodiscard]] bool open();

  // One frame: the 8-byte header, then the compact payload, as two writes.
  [[nodiscard]] bool write_frame(Opcode opcode, const json::Json& payload);

  // One frame with a UTF-8 JSON payload, within the handshake answer's time bound.
  [[nodiscard]] std::optional<Frame> read_frame();

  // Activity requests; no reply is read.
  [[nodiscard]] bool show_activity(const json::Json& activity);
  [[nodiscard]] bool hide_activity();

 private:
  void close_socket();
  void release_and_close(int fd);
  [[nodiscard]] bool cancelled() const;
  bool write_request(const json::Json& activity);

  LinkOptions options_;
  int socket_ = -1;
};

}  // namespace kelvo::presence

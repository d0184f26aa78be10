/*
 * Connects to the local Discord client's Unix socket and speaks its framed JSON protocol.
 * locate_socket builds candidate paths from the environment. open() makes a non-blocking socket,
 * registers it with the shared LinkCancel, connects within a deadline, then sends the handshake
 * frame and waits for one answer frame. write_frame and read_frame_from turn the non-blocking
 * socket into bounded blocking I/O through wait_ready, so no call outlives its timeout. A socket
 * is adopted by LinkCancel before use and released before ::close, which lets cancel() shut down
 * exactly the sockets still open.
 */
#include "presence/discord_link.h"

#include "base/utf8.h"
#include "presence/uuid.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvo::presence {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The path is copied without its NUL into a zeroed sockaddr_un, so the array must be at least one
// byte longer than the longest accepted path to keep a terminator.
static_assert(sizeof(sockaddr_un::sun_path) > kMaxSocketPathLength);

// Waits until the socket is ready for `events`, or fails when the deadline passes.
bool wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    // Rounds up, so 0.4 ms left becomes a 1 ms wait rather than 0; a 0 timeout would make poll
    // return at once and the loop spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int timeout_ms = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
    // A return of 0 means the wait ran out; the loop then finds no time left and fails. EINTR
    // restarts the wait with whatever time remains.
    const int ready = ::poll(&entry, 1, timeout_ms);
    // An error or hang-up also counts as ready: the next call on the socket reports it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Writing to a peer that has closed would otherwise raise SIGPIPE, whose default action ends the
// process; MSG_NOSIGNAL suppresses it per call where the platform has it.
ssize_t send_no_signal(int fd, const char* data, std::size_t size) {
#if defined(MSG_NOSIGNAL)
  return ::send(fd, data, size, MSG_NOSIGNAL);
#else
  return ::send(fd, data, size, 0);  // SO_NOSIGPIPE is set on the socket
#endif
}

// Advances past partial sends until every byte is out. A full send buffer waits for POLLOUT
// against one deadline shared by all tries, so the whole write is bounded, not each send.
bool write_all(int fd, std::string_view bytes, Deadline deadline) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t sent = send_no_signal(fd, data, left);
    if (sent >= 0) {
      data += sent;
      left -= static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Fills exactly `size` bytes over as many recv calls as needed; an early close, an error other
// than EINTR or would-block, or the deadline passing returns false with `data` partly filled.
bool read_exact(int fd, char* data, std::size_t size, Deadline deadline) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got > 0) {
      data += got;
      size -= static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return false;  // the stream ended early
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLIN, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// A close-on-exec, non-blocking Unix stream socket that never raises SIGPIPE.
int make_socket() {
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
#else
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
#endif
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
    ::close(fd);
    return -1;
  }
#endif
  return fd;
}

// A non-blocking connect either succeeds at once or reports EINPROGRESS, after which writability
// marks completion and SO_ERROR holds the outcome. EINTR is treated the same, as the connection
// carries on in the background.
bool connect_within(int fd, const sockaddr_un& address, Deadline deadline, const LinkCancel* cancel) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno == EINPROGRESS || errno == EINTR) break;
    // shutdown(2) does not wake a socket that is not connected yet: ask between tries.
    if (errno != EAGAIN || (cancel != nullptr && cancel->cancelled())) return false;
    // The listener's queue is full (Linux answers a non-blocking connect so): retry
    // shortly, within the bound.
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
  }
  if (!wait_ready(fd, POLLOUT, deadline)) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // A refused asynchronous connect shows up only here: poll reports ready and SO_ERROR carries the
  // errno, so both the call and the error value must be zero.
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void put_u32_le(char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xffU);
}

std::uint32_t get_u32_le(const char* in) {
  std::uint32_t value = 0;
  // Builds from the most significant byte down: bytes 2c 01 00 00 give 0x12c, that is 300.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

}  // namespace

FileStatus stat_file_status() {
  // stat follows symbolic links, so a link to the socket counts as present; any stat failure, not
  // only a missing file, reads as missing.
  return [](const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return FileKind::missing;
    return S_ISDIR(info.st_mode) ? FileKind::directory : FileKind::other;
  };
}

// Order: each base variable, then digits 0 to 9, then each sub-directory, so discord-ipc-0 in a
// sandbox folder wins over discord-ipc-1 in the base. With XDG_RUNTIME_DIR=/run/user/1000 the
// first candidates are /run/user/1000/discord-ipc-0 and
// /run/user/1000/app/com.discordapp.Discord/discord-ipc-0. Any kind of file that exists ends the
// search.
std::optional<std::string> locate_socket(const EnvLookup& env, const FileStatus& file_status) {
  static constexpr std::array<const char*, 4> kBaseVariables = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
  const std::array<std::string, 7> sub_directories = {
      "",
      std::string("app/") + kDiscordFlatpakId + "/",
      std::string("app/") + kVesktopFlatpakId + "/",
      std::string(".flatpak/") + kDiscordFlatpakId + "/xdg-run/",
      std::string(".flatpak/") + kVesktopFlatpakId + "/xdg-run/",
      "snap.discord-canary/",
      "snap.discord/",
  };
  const bool in_snap = env("SNAP").has_value();

  for (const char* variable : kBaseVariables) {
    std::optional<std::string> value = env(variable);
    if (!value || !is_valid_utf8(*value)) continue;
    std::string base = std::move(*value);
    // Inside a Snap, XDG_RUNTIME_DIR names the app's own folder below the real one.
    if (in_snap && std::string_view(variable) == "XDG_RUNTIME_DIR") {
      // For /run/user/1000/snap.kelvo this keeps /run/user/1000; a value with no slash becomes
      // empty and is skipped below.
      const std::size_t slash = base.rfind('/');
      base.resize(slash == std::string::npos ? 0 : slash);
    }
    if (base.empty() || file_status(base) != FileKind::directory) continue;
    if (base.back() != '/') base += '/';

    for (char digit = '0'; digit <= '9'; ++digit) {
      for (const std::string& sub : sub_directories) {
        std::string path = base;
        path += sub;
        path += "discord-ipc-";
        path += digit;
        if (file_status(path) != FileKind::missing) return path;
      }
    }
  }
  return std::nullopt;
}

// The flag is set under the same lock as adopt, so each socket is either adopted before this call
// and shut down here, or refused by adopt afterwards.
void LinkCancel::cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

bool LinkCancel::cancelled() const {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

bool LinkCancel::adopt(int fd) {
  const std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  sockets_.push_back(fd);
  return true;
}

void LinkCancel::release(int fd) {
  const std::lock_guard lock(mutex_);
  std::erase(sockets_, fd);
}

DiscordLink::DiscordLink(LinkOptions options) : options_(std::move(options)) {}

DiscordLink::~DiscordLink() { close_socket(); }

DiscordLink::DiscordLink(DiscordLink&& other) noexcept
    : options_(std::move(other.options_)), socket_(std::exchange(other.socket_, -1)) {}

DiscordLink& DiscordLink::operator=(DiscordLink&& other) noexcept {
  if (this != &other) {
    close_socket();
    options_ = std::move(other.options_);
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

void DiscordLink::close_socket() {
  if (socket_ >= 0) release_and_close(socket_);
  socket_ = -1;
}

void DiscordLink::release_and_close(int fd) {
  if (options_.cancel) options_.cancel->release(fd);
  ::close(fd);
}

bool DiscordLink::cancelled() const { return options_.cancel && options_.cancel->cancelled(); }

std::optional<std::string> DiscordLink::locate_socket() const {
  return presence::locate_socket(options_.env, options_.file_status);
}

bool DiscordLink::open() {
  close_socket();
  const std::optional<std::string> path = locate_socket();
  if (!path) return false;

  const int fd = make_socket();
  if (fd < 0) return false;
  // Once cancelled, adopt refuses, and the new socket is closed without any connect attempt.
  if (options_.cancel && !options_.cancel->adopt(fd)) {
    ::close(fd);
    return false;
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Rejects paths that would not fit with a terminator, and paths with an inner NUL, which would
  // cut the address short.
  if (path->size() > kMaxSocketPathLength || path->find('\0') != std::string::npos) {
    release_and_close(fd);
    return false;
  }
  // No terminator is copied; the value-initialised address supplies it, as the length is at most
  // 103.
  std::memcpy(address.sun_path, path->data(), path->size());

  // Only this path is tried: a stale socket file ends the attempt.
  if (!connect_within(fd, address, Clock::now() + options_.timeouts.connect, options_.cancel.get())) {
    release_and_close(fd);
    return false;
  }
  // Stored before the handshake because write_frame and read_frame refuse to run without socket_.
  socket_ = fd;

  const json::Json handshake = {{"client_id", options_.application_id}, {"v", 1}};
  // The answer's content does not matter, only that a whole JSON frame arrives.
  if (!write_frame(Opcode::handshake, handshake) || !read_frame()) {
    close_socket();
    return false;
  }
  return true;
}

bool DiscordLink::write_frame(Opcode opcode, const json::Json& payload) {
  if (socket_ < 0 || cancelled()) return false;
  const std::string text = json::write_compact(payload);
  std::array<char, 8> header{};
  // Header: opcode, then payload length, each 4 bytes little-endian; a 30-byte handshake payload
  // gives 00 00 00 00 1e 00 00 00.
  put_u32_le(header.data(), static_cast<std::uint32_t>(opcode));
  put_u32_le(header.data() + 4, static_cast<std::uint32_t>(text.size()));
  // Handshake and request writes have separate bounds; one deadline covers both the header and the
  // payload.
  const auto bound =
      opcode == Opcode::handshake ? options_.timeouts.handshake_write : options_.timeouts.request_write;
  const Deadline deadline = Clock::now() + bound;
  return write_all(socket_, std::string_view(header.data(), header.size()), deadline) &&
         write_all(socket_, text, deadline);
}

std::optional<Frame> read_frame_from(int fd, std::chrono::milliseconds bound) {
  const Deadline deadline = Clock::now() + bound;
  std::array<char, 8> header{};
  if (!read_exact(fd, header.data(), header.size(), deadline)) return std::nullopt;
  Frame frame;
  frame.opcode = get_u32_le(header.data());
  const std::uint32_t length = get_u32_le(header.data() + 4);
  // Checked before allocating, so a header announcing 70000 bytes fails at once without reading
  // any payload.
  if (length > kMaxAnswerLength) return std::nullopt;
  std::string payload(length, '\0');
  if (!read_exact(fd, payload.data(), payload.size(), deadline)) return std::nullopt;
  std::optional<json::Document> parsed = json::parse_document(payload);
  if (!parsed) return std::nullopt;
  frame.payload = std::move(parsed->value);
  return frame;
}

std::optional<Frame> DiscordLink::read_frame() {
  if (socket_ < 0 || cancelled()) return std::nullopt;
  return read_frame_from(socket_, options_.timeouts.handshake_read);
}

bool DiscordLink::write_request(const json::Json& activity) {
  // A fresh random nonce per request; if the entropy source fails, nothing is written.
  const std::optional<std::string> nonce = random_uuid_v4();
  if (!nonce) return false;
  json::Json request = json::Json::object();
  // The request carries cmd SET_ACTIVITY, args with the activity and this process's id, and the
  // nonce, sent as an ordinary frame with opcode 1.
  request["args"] = {{"activity", activity}, {"pid", static_cast<std::int64_t>(::getpid())}};
  request["cmd"] = "SET_ACTIVITY";
  request["nonce"] = *nonce;
  return write_frame(Opcode::frame, request);
}

bool DiscordLink::show_activity(const json::Json& activity) { return write_request(activity); }

bool DiscordLink::hide_activity() { return write_request(nullptr); }

}  // namespace kelvo::presence

/*
 * Runs a fake IPC peer for tests. One background thread polls a wake pipe, a listening Unix socket
 * and each readable connection. Every byte it receives is appended to that connection's record
 * under mutex_, and changed_ is notified after each round. Test threads read the records or block
 * in the wait_ methods on the same mutex and condition variable. Once a connection's first whole
 * frame has arrived, the peer answers it as answer_ and the close and stall flags direct. stop()
 * wakes the poll through the pipe so the thread closes everything and exits.
 */
#include "unit/presence/fake_discord.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvo::presence::testing {

namespace {

// Reads four bytes at at as little-endian. The loop walks i from 3 down to 0, so the highest byte
// is shifted furthest: bytes 05 00 00 00 give 5. The caller must ensure that at + 4 does not
// exceed bytes.size().
std::uint32_t get_u32_le(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Builds an eight-byte frame header: the opcode, then the payload length, each as four
// little-endian bytes.
std::string header(std::uint32_t opcode, std::uint32_t length) {
  std::string out(8, '\0');
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = static_cast<char>((opcode >> (8 * i)) & 0xffU);
    out[4 + i] = static_cast<char>((length >> (8 * i)) & 0xffU);
  }
  return out;
}

std::string frame(std::uint32_t opcode, std::string_view payload) {
  return header(opcode, static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path must leave room for a terminating NUL. The zero-initialised address already holds
  // that NUL.
  if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + text);
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

int listen_at(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    throw std::runtime_error("cannot listen at " + path.string() + ": " + std::strerror(errno));
  }
  return fd;
}

// MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. A send interrupted
// by EINTR is retried. Any other error or a zero-byte send ends the loop silently, so the bytes
// may be sent only in part.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp fills in the Xs in place, so the path is always 26 bytes long; the path-length test
  // counts on this.
  std::string pattern = "/tmp/kelvo-presence-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored so that the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<RecordedFrame> split_frames(std::string_view bytes) {
  std::vector<RecordedFrame> frames;
  std::size_t at = 0;
  // The remaining length is compared by subtraction, so a declared length near 4 GiB cannot
  // overflow. Such a header simply counts as a partial frame and stops the split.
  while (bytes.size() - at >= 8) {
    const std::uint32_t length = get_u32_le(bytes, at + 4);
    if (bytes.size() - at - 8 < length) break;
    frames.push_back({get_u32_le(bytes, at), std::string(bytes.substr(at + 8, length))});
    at += 8 + length;
  }
  return frames;
}

FakeDiscord::FakeDiscord(std::filesystem::path socket_path, Answer answer)
    : socket_path_(std::move(socket_path)), answer_(answer) {}

FakeDiscord::~FakeDiscord() { stop(); }

void FakeDiscord::start() {
  // Calling start() while the thread runs does nothing. The recorded connections_ are never
  // cleared, which is why recordings survive a restart.
  if (thread_.joinable()) return;
  const int listener = listen_at(socket_path_);
  std::array<int, 2> wake{};
  if (::pipe(wake.data()) != 0) throw std::runtime_error("pipe failed");
  for (const int fd : wake) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  wake_write_ = wake[1];
  // The thread gets the listener and the pipe's read end by value. wake_write_ is set before the
  // thread starts.
  thread_ = std::thread([this, listener, wake] { serve(listener, wake[0]); });
}

void FakeDiscord::stop() {
  if (!thread_.joinable()) return;
  const char byte = 0;
  (void)!::write(wake_write_, &byte, 1);
  thread_.join();
  ::close(wake_write_);
  wake_write_ = -1;
  std::error_code ignored;
  std::filesystem::remove(socket_path_, ignored);
}

void FakeDiscord::set_answer(Answer answer) {
  const std::lock_guard lock(mutex_);
  answer_ = answer;
}

void FakeDiscord::set_close_after_answer(bool close) {
  const std::lock_guard lock(mutex_);
  close_after_answer_ = close;
}

void FakeDiscord::set_stall_after_answer(bool stall) {
  const std::lock_guard lock(mutex_);
  stall_after_answer_ = stall;
}

std::size_t FakeDiscord::connection_count() const {
  const std::lock_guard lock(mutex_);
  return connections_.size();
}

std::string FakeDiscord::received(std::size_t connection) const {
  const std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection].bytes : std::string();
}

std::vector<RecordedFrame> FakeDiscord::wait_frames(std::size_t connection, std::size_t count,
                                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::vector<RecordedFrame> frames;
  // Each wake-up splits all recorded bytes again. On timeout the frames found so far are returned,
  // which may be fewer than count, so callers check the size.
  changed_.wait_for(lock, timeout, [&] {
    if (connection >= connections_.size()) return false;
    frames = split_frames(connections_[connection].bytes);
    return frames.size() >= count;
  });
  return frames;
}

bool FakeDiscord::wait_closed(std::size_t connection, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return connection < connections_.size() && connections_[connection].closed;
  });
}

std::optional<std::chrono::steady_clock::time_point> FakeDiscord::wait_stalled(
    std::size_t connection, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] {
        return connection < connections_.size() && connections_[connection].stalled;
      })) {
    return std::nullopt;
  }
  return connections_[connection].stalled_at;
}

// Runs from serve with mutex_ held. answered is set first, so each connection gets exactly one
// answer. stall_next takes the flag's value at answer time.
void FakeDiscord::answer_handshake(Connection& connection) {
  connection.answered = true;
  switch (answer_) {
    case Answer::normal:
      send_all(connection.fd, frame(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY"})"));
      break;
    case Answer::zero_length: send_all(connection.fd, header(1, 0)); break;
    case Answer::huge_length: send_all(connection.fd, header(1, 0xffffffffU)); break;
    case Answer::opcode2: send_all(connection.fd, frame(2, R"({"code":4000,"message":"Invalid Client ID"})")); break;
    case Answer::silent: break;
  }
  connection.stall_next = stall_after_answer_;
  if (close_after_answer_) {
    ::close(connection.fd);
    connection.fd = -1;
    connection.closed = true;
  }
}

void FakeDiscord::serve(int listener, int wake) {
  for (;;) {
    // The poll set is rebuilt each round under the lock. Stalled and closed connections are left
    // out, so a stalled connection is never read again and its writer's buffers fill up. owners
    // maps poll slot k to connection index owners[k - 2].
    std::vector<pollfd> watched = {{wake, POLLIN, 0}, {listener, POLLIN, 0}};
    std::vector<std::size_t> owners;
    {
      const std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i].fd >= 0 && !connections_[i].stalled) {
          watched.push_back({connections_[i].fd, POLLIN, 0});
          owners.push_back(i);
        }
      }
    }
    // poll runs without the lock, so setters and waiters are not blocked. Any error other than
    // EINTR ends the thread.
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A readable wake pipe is the only signal to stop.
    if (watched[0].revents != 0) break;

    const std::lock_guard lock(mutex_);
    if (watched[1].revents != 0) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        Connection connection;
        connection.fd = fd;
        connections_.push_back(std::move(connection));
      }
    }
    for (std::size_t k = 2; k < watched.size(); ++k) {
      if (watched[k].revents == 0) continue;
      Connection& connection = connections_[owners[k - 2]];
      std::array<char, 4096> buffer{};
      // When a stall is armed, only one byte is read, so the stall begins exactly when a frame's
      // first byte arrives.
      const ssize_t got = ::recv(connection.fd, buffer.data(), connection.stall_next ? 1 : buffer.size(), 0);
      if (got > 0) {
        connection.bytes.append(buffer.data(), static_cast<std::size_t>(got));
        if (connection.stall_next) {
          // The first byte of a frame is written once the writer's deadline is set.
          connection.stall_next = false;
          connection.stalled = true;
          connection.stalled_at = std::chrono::steady_clock::now();
        }
        // The handshake is answered once the first whole frame has been recorded, and never again.
        if (!connection.answered && !split_frames(connection.bytes).empty()) answer_handshake(connection);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(connection.fd);
        connection.fd = -1;
        connection.closed = true;
      }
    }
    // Waiters are woken after every round, whether or not anything changed, and they recheck their
    // predicates.
    changed_.notify_all();
  }

  // On exit, every connection is marked closed so that wait_closed callers return.
  const std::lock_guard lock(mutex_);
  for (Connection& connection : connections_) {
    if (connection.fd >= 0) ::close(connection.fd);
    connection.fd = -1;
    connection.closed = true;
  }
  ::close(listener);
  ::close(wake);
  changed_.notify_all();
}

void make_stale_socket(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  // Binding creates the socket file. Closing without listen leaves a file that refuses
  // connections.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind " + path.string());
  }
  ::close(fd);
}

EnvLookup env_of(std::map<std::string, std::string> variables) {
  // The map is moved into the lambda, and each name is looked up as a std::string.
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

LinkOptions test_link_options(EnvLookup env, std::chrono::milliseconds bound) {
  LinkOptions options;
  options.application_id = kTestApplicationId;
  // All four timeouts get the same bound.
  options.timeouts = {bound, bound, bound, bound};
  options.env = std::move(env);
  return options;
}

}  // namespace kelvo::presence::testing

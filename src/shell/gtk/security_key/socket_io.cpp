/*
 * Connects libfido2 to a Unix stream socket in place of a hidraw device: open_socket returns a
 * heap Handle as libfido2's opaque pointer, which the read and write functions use and
 * close_socket frees. Reads collect bytes in the handle until a whole 64-byte report is there, and
 * writes send the report id byte and 64 bytes in full.
 */
#include "shell/gtk/security_key/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kelvo::shell::gtk::security_key {
namespace {

constexpr std::size_t kReport = 64;

struct Handle {
  int fd = -1;
  unsigned char partial[kReport] = {};
  std::size_t have = 0;  // a report may arrive in pieces; keep them across reads
};

void* open_socket(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path or longer is refused, since it would leave no room for the
  // terminating zero.
  if (path == nullptr || std::strlen(path) >= sizeof(address.sun_path)) return nullptr;
  std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto* handle = new Handle;
  handle->fd = fd;
  return handle;
}

void close_socket(void* opaque) {
  auto* handle = static_cast<Handle*>(opaque);
  if (handle == nullptr) return;
  ::close(handle->fd);
  delete handle;
}

// One input report within `ms` milliseconds (-1: no limit), as hidraw's read would give.
int read_report(void* opaque, unsigned char* buffer, std::size_t length, int ms) {
  auto* handle = static_cast<Handle*>(opaque);
  if (handle == nullptr || length != kReport) return -1;
  // With ms below zero the deadline is never read and poll waits without limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  while (handle->have < kReport) {
    int wait = -1;
    if (ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd readable{handle->fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    // A timeout (ready 0), EOF or error gives -1 but keeps the bytes gathered so far: after 40 of
    // 64 bytes and a timeout, the next call waits only for the other 24.
    if (ready <= 0) return -1;
    const ssize_t got = ::recv(handle->fd, handle->partial + handle->have, kReport - handle->have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    handle->have += static_cast<std::size_t>(got);
  }
  std::memcpy(buffer, handle->partial, kReport);
  // Reset only once a full report is copied out, so the next read starts a new report.
  handle->have = 0;
  return static_cast<int>(kReport);
}

int write_report(void* opaque, const unsigned char* buffer, std::size_t length) {
  auto* handle = static_cast<Handle*>(opaque);
  if (handle == nullptr || length != kReport + 1 || buffer[0] != 0) return -1;
  std::size_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t put = ::send(handle->fd, buffer + sent, length - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    sent += static_cast<std::size_t>(put);
  }
  return static_cast<int>(length);
}

}  // namespace

const fido_dev_io_t& socket_io() {
  static const fido_dev_io_t io{open_socket, close_socket, read_report, write_report};
  return io;
}

}  // namespace kelvo::shell::gtk::security_key

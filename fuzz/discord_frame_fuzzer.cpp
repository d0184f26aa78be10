// Discord's answer frame, read from one end of a socket pair after the input was
// written to the other. Property: a frame is read exactly when the header is
// whole, the declared length is within the bound and present, and the payload is
// JSON; nothing after the declared payload is consumed.

#include "fuzz/require.h"
#include "json/json.h"
#include "presence/discord_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::uint32_t u32_le(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
         static_cast<std::uint32_t>(bytes[2]) << 16U | static_cast<std::uint32_t>(bytes[3]) << 24U;
}

// The input must fit the socket's buffer, since it is written before the read.
constexpr std::size_t kMaxInput = 100'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kelvo::fuzz::require;
  namespace presence = kelvo::presence;
  if (size > kMaxInput) return 0;

  std::array<int, 2> ends{};
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) == 0, "socketpair");
  const int peer_buffer = 256 * 1024;
  ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &peer_buffer, sizeof peer_buffer);
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
    require(n > 0, "the input fits the socket buffer");
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(ends[1], SHUT_WR);

  const std::optional<presence::Frame> frame = presence::read_frame_from(ends[0], std::chrono::milliseconds(1000));

  std::string rest;
  std::array<char, 4096> chunk{};
  for (ssize_t n; (n = ::recv(ends[0], chunk.data(), chunk.size(), 0)) > 0;) rest.append(chunk.data(), static_cast<std::size_t>(n));
  ::close(ends[0]);
  ::close(ends[1]);

  const bool whole_header = size >= 8;
  const std::uint32_t declared = whole_header ? u32_le(data + 4) : 0;
  const bool present = whole_header && declared <= presence::kMaxAnswerLength && size - 8 >= declared;
  const bool json = present &&
                    kelvo::json::parse_document(std::string_view(reinterpret_cast<const char*>(data) + 8, declared));
  require(frame.has_value() == json, "a frame is read exactly when a whole JSON frame arrived");
  if (frame) {
    require(frame->opcode == u32_le(data), "the opcode is the header's");
    require(rest.size() == size - 8 - declared, "nothing after the frame is consumed");
  }
  return 0;
}

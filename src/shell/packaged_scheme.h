#pragma once
// The shell's own addresses: where it serves the packaged pages and where its bridge
// listens, as the content policy and the navigation policy name them.

#include <string_view>

namespace kelvo::shell {

// Packaged pages are served on this custom scheme and host: app://localhost/index.html.
inline constexpr std::string_view kPackagedAssetScheme = "app";
inline constexpr std::string_view kPackagedAssetHost = "localhost";
inline constexpr std::string_view kPackagedAssetOrigin = "app://localhost";

// For a backend whose web view cannot use a custom scheme: packaged pages served over
// plain http on this host instead. The GTK backend does not use it, and its
// navigation policy does not admit it.
inline constexpr std::string_view kPackagedPageHost = "app.localhost";
inline constexpr std::string_view kPackagedPageOrigin = "http://app.localhost";

// The bridge's two endpoints, admitted by connect-src of the packaged pages: its own
// custom scheme, and the loopback host it uses over plain http where custom schemes
// cannot be used.
inline constexpr std::string_view kBridgeScheme = "ipc";
inline constexpr std::string_view kBridgeHttpHost = "ipc.localhost";
inline constexpr std::string_view kBridgeHttpOrigin = "http://ipc.localhost";

}  // namespace kelvo::shell

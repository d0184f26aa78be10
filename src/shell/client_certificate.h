#pragma once
// Which requests for a certificate of the user's own may be answered with one.

#include <string_view>

namespace kelvo::shell {

// Only the stored server's own host, compared without regard to case; nothing
// without a server. Frames and images of any other host get none.
bool offers_certificate_to(std::string_view host, std::string_view server_host);

}  // namespace kelvo::shell

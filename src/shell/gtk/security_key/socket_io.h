#pragma once
// libfido2 I/O over a Unix socket that stands in for a hidraw node: each write is one
// output report (report id 0, then 64 bytes), each read one 64-byte input report.
// Only used for the test key the app accepts under --automation.

#include <fido.h>

namespace kelvo::shell::gtk::security_key {

const fido_dev_io_t& socket_io();

}  // namespace kelvo::shell::gtk::security_key

#pragma once
// One security key through libfido2. Every call but cancel() blocks on the key and
// runs on a ceremony's worker thread; cancel() may come from any thread.

#include <fido.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/security_key.h"

namespace kelvo::shell::gtk::security_key {

// Where keys are found: the USB HID keys libfido2 lists, or (tests, --automation
// only) one Unix socket that carries a HID key's reports.
struct KeySource {
  KeySource() = default;
  explicit KeySource(std::string socket, const fido_dev_io_t* socket_io = nullptr)
      : test_socket(std::move(socket)), io(socket_io) {}
  std::string test_socket;  // empty: the USB keys
  const fido_dev_io_t* io = nullptr;  // the socket's I/O when null (a benchmark times it)
  std::vector<std::string> paths() const;
};

struct Assertion {
  Bytes credential_id;
  Bytes authenticator_data;
  Bytes signature;
  Bytes user_handle;
  std::string user_name;
  std::string user_display_name;
  Bytes hmac_secret;
};

class FidoKey {
 public:
  // Opened, or nullptr with `error` set to the libfido2 code.
  static std::unique_ptr<FidoKey> open(const KeySource& source, const std::string& path, int& error);
  ~FidoKey();
  FidoKey(const FidoKey&) = delete;
  FidoKey& operator=(const FidoKey&) = delete;

  bool is_fido2() const;
  bool has_pin() const;          // a PIN is set
  bool has_builtin_uv() const;   // fingerprint or the like
  bool keeps_discoverable() const;  // can store discoverable credentials (CTAP2 "rk")
  std::vector<std::int64_t> algorithms() const;  // empty when the key does not say

  // `pin` is empty for none. Results are libfido2 codes (FIDO_OK, FIDO_ERR_...).
  // A made credential's `out.discoverable` says whether the key was asked to keep it.
  int make_credential(const SecurityKeyRequest& request, std::int64_t algorithm, bool with_uv,
                      const std::string& pin, SecurityKeyOutcome& out);
  int get_assertion(const SecurityKeyRequest& request, bool with_uv, const std::string& pin,
                    std::vector<Assertion>& out);
  int pin_retries(int& retries);
  int touch_begin();
  int touch_status(int& touched, int ms);
  void set_timeout(int ms);
  void cancel();

 private:
  explicit FidoKey(fido_dev_t* device);
  fido_dev_t* device_;
  std::vector<std::int64_t> algorithms_;
  bool builtin_uv_ = false;
  bool resident_keys_ = false;
};

}  // namespace kelvo::shell::gtk::security_key

#pragma once
// One security-key ceremony, run on a worker thread: find the keys (asking to insert
// one), let a touch choose among several, ask for the PIN when needed, make the
// credential or get the assertion, and let the user pick the account when a key
// returns several. The prompts are shown by the window; their answers come back
// through answer_pin/answer_account/cancel from the main thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "shell/gtk/security_key/fido_key.h"
#include "shell/security_key.h"

namespace kelvo::shell::gtk::security_key {

struct Account {
  std::string name;
  std::string display_name;
};

// What the window shows. Called from the worker thread; must not block.
class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void insert_key() = 0;
  virtual void choose_key() = 0;  // several keys plugged in: the one touched is used
  virtual void touch_key() = 0;
  // retries < 0: the key did not say.
  virtual void enter_pin(int retries, bool after_wrong_pin) = 0;
  virtual void choose_account(const std::vector<Account>& accounts) = 0;
  // The key refuses for good (PIN locked); shown until the user closes it.
  virtual void failure(const std::string& message) = 0;
};

class Ceremony {
 public:
  Ceremony(SecurityKeyRequest request, KeySource source, Prompts& prompts);
  ~Ceremony();
  Ceremony(const Ceremony&) = delete;
  Ceremony& operator=(const Ceremony&) = delete;

  SecurityKeyOutcome run();  // worker thread; once

  // Any thread.
  void cancel(SecurityKeyStatus why);  // cancelled or timed_out
  void answer_pin(std::string pin);
  void answer_account(std::size_t index);

 private:
  struct Stop {};
  std::vector<std::unique_ptr<FidoKey>> wait_for_keys();
  std::unique_ptr<FidoKey> select(std::vector<std::unique_ptr<FidoKey>> keys);
  SecurityKeyOutcome with_key(FidoKey& key);
  SecurityKeyOutcome finish(int fido_error, SecurityKeyOutcome done);
  std::string wait_pin();
  std::size_t wait_account();
  void wait_dismissed();
  void check_stopped();
  void sleep(int ms);
  int remaining_ms() const;

  SecurityKeyRequest request_;
  KeySource source_;
  Prompts& prompts_;
  std::int64_t deadline_ms_ = 0;  // steady clock, 0: none

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<SecurityKeyStatus> stopped_;
  std::optional<std::string> pin_;
  std::optional<std::size_t> account_;
  std::vector<FidoKey*> active_;  // asked right now; cancel() reaches them
};

}  // namespace kelvo::shell::gtk::security_key

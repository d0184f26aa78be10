#include "shell/gtk/security_key/ceremony.h"

#include <fido.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <chrono>

namespace kelvo::shell::gtk::security_key {
namespace {

constexpr int kPollMs = 200;
// The COSE algorithms libfido2 can ask a key for.
constexpr std::int64_t kSupported[] = {-7 /* ES256 */, -8 /* EdDSA */, -35 /* ES384 */, -257 /* RS256 */};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

SecurityKeyOutcome outcome(SecurityKeyStatus status, std::string detail) {
  SecurityKeyOutcome out;
  out.status = status;
  out.detail = std::move(detail);
  return out;
}

}  // namespace

Ceremony::Ceremony(SecurityKeyRequest request, KeySource source, Prompts& prompts)
    : request_(std::move(request)), source_(std::move(source)), prompts_(prompts) {
  if (request_.timeout_ms > 0) deadline_ms_ = now_ms() + request_.timeout_ms;
}

Ceremony::~Ceremony() = default;

void Ceremony::cancel(SecurityKeyStatus why) {
  std::lock_guard lock(mutex_);
  if (!stopped_) stopped_ = why;
  for (FidoKey* key : active_) key->cancel();
  changed_.notify_all();
}

void Ceremony::answer_pin(std::string pin) {
  std::lock_guard lock(mutex_);
  if (pin_) wipe(*pin_);
  pin_ = std::move(pin);
  wipe(pin);
  changed_.notify_all();
}

void Ceremony::answer_account(std::size_t index) {
  std::lock_guard lock(mutex_);
  account_ = index;
  changed_.notify_all();
}

void Ceremony::check_stopped() {
  std::lock_guard lock(mutex_);
  if (!stopped_ && deadline_ms_ != 0 && now_ms() >= deadline_ms_) stopped_ = SecurityKeyStatus::timed_out;
  if (stopped_) throw Stop{};
}

int Ceremony::remaining_ms() const {
  if (deadline_ms_ == 0) return -1;
  return static_cast<int>(std::max<std::int64_t>(1, deadline_ms_ - now_ms()));
}

void Ceremony::sleep(int ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped_.has_value(); });
}

std::string Ceremony::wait_pin() {
  for (;;) {
    check_stopped();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kPollMs), [&] { return stopped_ || pin_; });
    if (pin_ && !stopped_) {
      std::string pin = std::move(*pin_);
      pin_.reset();
      return pin;
    }
  }
}

std::size_t Ceremony::wait_account() {
  for (;;) {
    check_stopped();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kPollMs), [&] { return stopped_ || account_; });
    if (account_ && !stopped_) return *std::exchange(account_, std::nullopt);
  }
}

void Ceremony::wait_dismissed() {
  try {
    for (;;) {
      check_stopped();
      sleep(kPollMs);
    }
  } catch (const Stop&) {
  }
}

std::vector<std::unique_ptr<FidoKey>> Ceremony::wait_for_keys() {
  bool asked = false;
  for (;;) {
    check_stopped();
    std::vector<std::unique_ptr<FidoKey>> keys;
    for (const auto& path : source_.paths()) {
      int error = FIDO_OK;
      if (auto key = FidoKey::open(source_, path, error)) keys.push_back(std::move(key));
    }
    if (!keys.empty()) return keys;
    if (!asked) prompts_.insert_key();
    asked = true;
    sleep(250);
  }
}

// With several keys the first one touched is used and the others are told to stop.
std::unique_ptr<FidoKey> Ceremony::select(std::vector<std::unique_ptr<FidoKey>> keys) {
  if (keys.size() == 1) return std::move(keys.front());
  prompts_.choose_key();
  {
    std::lock_guard lock(mutex_);
    for (auto& key : keys) active_.push_back(key.get());
  }
  for (auto& key : keys) key->touch_begin();
  std::unique_ptr<FidoKey> chosen;
  try {
    while (!chosen) {
      check_stopped();
      for (auto& key : keys) {
        int touched = 0;
        if (key && key->touch_status(touched, 50) == FIDO_OK && touched) {
          chosen = std::move(key);
          break;
        }
      }
    }
  } catch (const Stop&) {
    std::lock_guard lock(mutex_);
    active_.clear();
    throw;
  }
  std::lock_guard lock(mutex_);
  active_.clear();
  for (auto& key : keys) {
    if (key) key->cancel();
  }
  return chosen;
}

SecurityKeyOutcome Ceremony::run() {
  try {
    auto key = select(wait_for_keys());
    return with_key(*key);
  } catch (const Stop&) {
    std::lock_guard lock(mutex_);
    return outcome(*stopped_, "stopped");
  }
}

SecurityKeyOutcome Ceremony::with_key(FidoKey& key) {
  const bool make = request_.kind == SecurityKeyCeremony::make_credential;
  std::int64_t algorithm = 0;
  if (make) {
    const auto key_has = [&](std::int64_t a) {
      const auto offered = key.algorithms();
      return offered.empty() ? a == -7 || key.is_fido2() : std::find(offered.begin(), offered.end(), a) != offered.end();
    };
    for (std::int64_t wanted : request_.algorithms) {
      if (std::find(std::begin(kSupported), std::end(kSupported), wanted) != std::end(kSupported) && key_has(wanted)) {
        algorithm = wanted;
        break;
      }
    }
    if (algorithm == 0) return outcome(SecurityKeyStatus::not_supported, "no algorithm in common");
    // U2F keys cannot verify the user.
    if (!key.is_fido2() && request_.user_verification == SecurityKeyPreference::required) {
      return outcome(SecurityKeyStatus::not_supported, "a U2F key cannot do what was required");
    }
    // A key that cannot keep the credential the site requires is not one to use;
    // browsers end such a ceremony with NotAllowedError.
    if (request_.resident_key == SecurityKeyPreference::required && !key.keeps_discoverable()) {
      return outcome(SecurityKeyStatus::not_allowed, "the key cannot keep a discoverable credential");
    }
  }
  const auto uv = request_.user_verification;
  if (uv == SecurityKeyPreference::required && !key.has_pin() && !key.has_builtin_uv()) {
    return outcome(SecurityKeyStatus::not_allowed, "the key has no PIN to verify the user with");
  }
  const bool with_uv = uv == SecurityKeyPreference::required ||
                       (uv == SecurityKeyPreference::preferred && (key.has_pin() || key.has_builtin_uv()));
  bool use_pin = with_uv && !key.has_builtin_uv() && key.has_pin();
  bool wrong = false;
  std::string pin;
  {
    std::lock_guard lock(mutex_);
    active_.push_back(&key);
  }
  struct Release {
    Ceremony& c;
    std::string& pin;
    ~Release() {
      wipe(pin);
      std::lock_guard lock(c.mutex_);
      c.active_.clear();
    }
  } release{*this, pin};

  for (;;) {
    if (use_pin) {
      int retries = -1;
      if (key.pin_retries(retries) != FIDO_OK) retries = -1;
      check_stopped();
      prompts_.enter_pin(retries, wrong);
      wipe(pin);
      pin = wait_pin();
    }
    check_stopped();
    prompts_.touch_key();
    key.set_timeout(remaining_ms());
    SecurityKeyOutcome done;
    int r = FIDO_OK;
    std::vector<Assertion> assertions;
    if (make) {
      r = key.make_credential(request_, algorithm, with_uv, pin, done);
    } else {
      r = key.get_assertion(request_, with_uv, pin, assertions);
    }
    wipe(pin);
    if (r == FIDO_ERR_PIN_INVALID) {
      wrong = use_pin = true;
      continue;
    }
    if (r == FIDO_ERR_PIN_REQUIRED && key.has_pin() && !use_pin) {
      use_pin = true;
      continue;
    }
    if (r == FIDO_ERR_PIN_AUTH_BLOCKED || r == FIDO_ERR_PIN_BLOCKED) {
      prompts_.failure(r == FIDO_ERR_PIN_BLOCKED
                           ? "Your security key is locked: the wrong PIN was entered too many times. Reset the key to use it again."
                           : "Too many wrong PINs. Remove your security key and insert it again to retry.");
      wait_dismissed();
      return outcome(SecurityKeyStatus::pin_blocked, fido_strerr(r));
    }
    if (r != FIDO_OK || make) return finish(r, std::move(done));

    std::size_t chosen = 0;
    if (assertions.empty()) return outcome(SecurityKeyStatus::error, "no assertion");
    if (assertions.size() > 1) {
      std::vector<Account> accounts;
      for (const auto& a : assertions) accounts.push_back({a.user_name, a.user_display_name});
      prompts_.choose_account(accounts);
      chosen = wait_account();
      if (chosen >= assertions.size()) return outcome(SecurityKeyStatus::error, "no such account");
    }
    auto& a = assertions[chosen];
    done.status = SecurityKeyStatus::ok;
    done.credential_id = std::move(a.credential_id);
    done.authenticator_data = std::move(a.authenticator_data);
    done.signature = std::move(a.signature);
    done.user_handle = std::move(a.user_handle);
    done.hmac_secret = std::move(a.hmac_secret);
    return done;
  }
}

SecurityKeyOutcome Ceremony::finish(int r, SecurityKeyOutcome done) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ && r != FIDO_OK) return outcome(*stopped_, fido_strerr(r));
  }
  switch (r) {
    case FIDO_OK:
      done.status = SecurityKeyStatus::ok;
      return done;
    case FIDO_ERR_CREDENTIAL_EXCLUDED:
      return outcome(SecurityKeyStatus::invalid_state, fido_strerr(r));
    case FIDO_ERR_UNSUPPORTED_ALGORITHM:
      return outcome(SecurityKeyStatus::not_supported, fido_strerr(r));
    case FIDO_ERR_KEEPALIVE_CANCEL:
      return outcome(SecurityKeyStatus::cancelled, fido_strerr(r));
    case FIDO_ERR_NO_CREDENTIALS:
    case FIDO_ERR_OPERATION_DENIED:
    case FIDO_ERR_NOT_ALLOWED:
    case FIDO_ERR_USER_ACTION_TIMEOUT:
    case FIDO_ERR_ACTION_TIMEOUT:
    case FIDO_ERR_PIN_REQUIRED:
    case FIDO_ERR_UNSUPPORTED_OPTION:
    case FIDO_ERR_UV_BLOCKED:
    case FIDO_ERR_UV_INVALID:
      return outcome(SecurityKeyStatus::not_allowed, fido_strerr(r));
    default:
      return outcome(SecurityKeyStatus::error, fido_strerr(r));
  }
}

}  // namespace kelvo::shell::gtk::security_key

// Ceremonies through libfido2 against the software key on a Unix socket: what the
// prompts are asked to show and what the ceremony answers, for the cases where a
// key, its PIN or the user decide.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/security_key/ceremony.h"

namespace kelvo::shell::gtk::security_key {
namespace {

using namespace std::chrono_literals;

// The software key as a child process: commands on its standard input, events on its
// standard output.
class SoftKey {
 public:
  // mkdtemp gives a fresh directory, so each key gets its own socket path.
  explicit SoftKey(const std::string& pin = "", bool auto_touch = true, bool resident_keys = true) {
    char dir_template[] = "/tmp/kelvo-key-XXXXXX";
    dir_ = mkdtemp(dir_template);
    path_ = dir_ + "/key.sock";
    int in[2], out[2];
    // With O_CLOEXEC the pipe ends vanish from the child at exec, apart from the copies dup2
    // places on descriptors 0 and 1.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    // In the child the command pipe becomes standard input and the event pipe standard output; 127
    // is the exit status when exec fails.
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<std::string> args{KELVO_PYTHON, KELVO_SOFT_KEY, "--socket", path_};
      if (!pin.empty()) args.insert(args.end(), {"--pin", pin});
      if (auto_touch) args.emplace_back("--auto-touch");
      if (!resident_keys) args.emplace_back("--no-resident-keys");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent closes the child's ends so that the reader sees end-of-file once the child exits.
    close(in[0]);
    close(out[1]);
    commands_ = in[1];
    // Each output line becomes one event: the newline is stripped, the event appended under the
    // mutex and waiters woken. A line longer than the buffer arrives as several events.
    reader_ = std::thread([this, fd = out[0]] {
      FILE* events = fdopen(fd, "r");
      char line[256];
      while (fgets(line, static_cast<int>(sizeof line), events) != nullptr) {
        std::string event(line);
        if (!event.empty() && event.back() == '\n') event.pop_back();
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
      }
      fclose(events);
    });
    // Tests use the socket only after the key has reported ready.
    EXPECT_TRUE(wait_for("ready")) << "the software key did not start";
  }
  ~SoftKey() {
    // Quit, then closing the command pipe, ends the child; if waitpid fails the child is killed.
    send("quit");
    close(commands_);
    int status = 0;
    if (waitpid(pid_, &status, 0) < 0) kill(pid_, SIGKILL);
    // The reader stops when the child's output closes, so it is joined only after the child is
    // gone.
    reader_.join();
    std::string cleanup = "rm -rf " + dir_;
    (void)std::system(cleanup.c_str());
  }
  void send(const std::string& command) {
    const std::string line = command + "\n";
    (void)!write(commands_, line.data(), line.size());
  }
  // Far past the slowest start of the key's Python process seen on a loaded machine.
  bool wait_for(const std::string& event, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    // The predicate counts the whole history, so an event that arrived before the call also
    // satisfies it.
    return changed_.wait_for(lock, timeout, [&] { return count_locked(event) > 0; });
  }
  int count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return count_locked(event);
  }
  const std::string& path() const { return path_; }

 private:
  // Callers must hold mutex_.
  int count_locked(const std::string& event) const {
    int n = 0;
    for (const auto& e : events_) n += e == event;
    return n;
  }
  std::string dir_, path_;
  pid_t pid_ = -1;
  int commands_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Answers the prompts from a script and records what they were asked to show.
class ScriptedPrompts : public Prompts {
 public:
  // Set after the ceremony is built, since the ceremony takes the prompts in its constructor.
  // Every scripted answer goes back through it.
  Ceremony* ceremony = nullptr;
  std::deque<std::string> pins;
  std::size_t account = 0;
  std::vector<std::string> shown;
  std::vector<Account> accounts;
  std::function<void()> on_touch;

  // Atomic because the canceller thread polls it while the ceremony runs.
  std::atomic<int> inserts{0};  // read by another thread

  void insert_key() override {
    shown.push_back("insert");
    ++inserts;
  }
  void choose_key() override { shown.push_back("choose key"); }
  void touch_key() override {
    shown.push_back("touch");
    if (on_touch) on_touch();
  }
  void enter_pin(int retries, bool after_wrong_pin) override {
    // Recorded as "pin N" with the retries left, plus " wrong" after a rejected PIN. An empty
    // script cancels the ceremony instead of answering.
    shown.push_back("pin " + std::to_string(retries) + (after_wrong_pin ? " wrong" : ""));
    if (pins.empty()) {
      ceremony->cancel(SecurityKeyStatus::cancelled);
    } else {
      ceremony->answer_pin(pins.front());
      pins.pop_front();
    }
  }
  void choose_account(const std::vector<Account>& offered) override {
    shown.push_back("accounts");
    accounts = offered;
    // Answers with the scripted index into the list just offered.
    ceremony->answer_account(account);
  }
  void failure(const std::string& message) override {
    shown.push_back("failure: " + message);
    ceremony->cancel(SecurityKeyStatus::cancelled);  // the user closes it
  }
};

// SHA-256, used both as the client data hash and to check the rp id hash at the start of the
// authenticator data.
std::array<std::uint8_t, 32> hash_of(const std::string& text) {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

// The user id is the name's bytes, so a sign-in's user handle shows which account was chosen. The
// request asks for ES256 only. User verification is discouraged, so a key without a PIN asks for
// nothing but a touch.
SecurityKeyRequest make_request(const std::string& user) {
  SecurityKeyRequest r;
  r.kind = SecurityKeyCeremony::make_credential;
  r.rp_id = "vault.example.com";
  r.rp_name = "Vault";
  r.client_data_hash = hash_of("make " + user);
  r.user = {Bytes(user.begin(), user.end()), user + "@example.com", "User " + user};
  r.algorithms = {-7};
  r.user_verification = SecurityKeyPreference::discouraged;
  r.timeout_ms = 20000;
  return r;
}

SecurityKeyRequest get_request(std::vector<Bytes> allow = {}) {
  SecurityKeyRequest r;
  r.kind = SecurityKeyCeremony::get_assertion;
  r.rp_id = "vault.example.com";
  r.client_data_hash = hash_of("get");
  r.allow_credentials = std::move(allow);
  r.user_verification = SecurityKeyPreference::discouraged;
  r.timeout_ms = 20000;
  return r;
}

struct Result {
  SecurityKeyOutcome outcome;
  std::vector<std::string> shown;
  std::vector<Account> accounts;
};

// When given, during runs on its own thread alongside run() and is joined after it returns. The
// braced initialiser copies what the prompts recorded only after run() has finished.
Result run(const SoftKey& key, SecurityKeyRequest request, std::deque<std::string> pins = {}, std::size_t account = 0,
        std::function<void(Ceremony&)> during = {}) {
  ScriptedPrompts prompts;
  prompts.pins = std::move(pins);
  prompts.account = account;
  Ceremony ceremony(std::move(request), KeySource{key.path()}, prompts);
  prompts.ceremony = &ceremony;
  std::thread side;
  if (during) side = std::thread([&] { during(ceremony); });
  Result result{ceremony.run(), prompts.shown, prompts.accounts};
  if (side.joinable()) side.join();
  return result;
}

constexpr std::uint8_t kUp = 0x01, kUv = 0x04, kAt = 0x40, kEd = 0x80;
// Byte 32 is the flags byte after the 32-byte rp id hash; 0 when the data is shorter.
std::uint8_t flags(const SecurityKeyOutcome& o) { return o.authenticator_data.size() > 32 ? o.authenticator_data[32] : 0; }

TEST(SecurityKeyCeremony, RegisterThenSignInWithTheCredential) {
  SoftKey key;
  Result made = run(key, make_request("alice"));
  ASSERT_EQ(made.outcome.status, SecurityKeyStatus::ok) << made.outcome.detail;
  EXPECT_EQ(made.shown, (std::vector<std::string>{"touch"}));
  EXPECT_EQ(made.outcome.attestation_format, "packed");
  EXPECT_FALSE(made.outcome.attestation_statement.empty());
  const auto rp_hash = hash_of("vault.example.com");
  const auto& data = made.outcome.authenticator_data;
  // Offset 55 skips the rp id hash (32), flags (1), signature counter (4), AAGUID (16) and
  // credential id length (2) of the authenticator data.
  ASSERT_GT(data.size(), 55u + made.outcome.credential_id.size());
  EXPECT_TRUE(std::equal(rp_hash.begin(), rp_hash.end(), data.begin()));
  EXPECT_EQ(flags(made.outcome), kUp | kAt);
  // The credential id inside the attested data is the one handed out.
  EXPECT_TRUE(std::equal(made.outcome.credential_id.begin(), made.outcome.credential_id.end(), data.begin() + 55));

  Result signed_in = run(key, get_request({made.outcome.credential_id}));
  ASSERT_EQ(signed_in.outcome.status, SecurityKeyStatus::ok) << signed_in.outcome.detail;
  EXPECT_EQ(signed_in.outcome.credential_id, made.outcome.credential_id);
  // 37 bytes is the rp id hash, flags and counter alone, so the assertion carries no attested
  // credential data.
  EXPECT_EQ(signed_in.outcome.authenticator_data.size(), 37u);
  EXPECT_EQ(flags(signed_in.outcome), kUp);
  EXPECT_FALSE(signed_in.outcome.signature.empty());

  // A credential the key does not hold.
  Result unknown = run(key, get_request({Bytes(48, 7)}));
  EXPECT_EQ(unknown.outcome.status, SecurityKeyStatus::not_allowed);
}

TEST(SecurityKeyCeremony, KeyRefusals) {
  SoftKey key;
  Result made = run(key, make_request("bob"));
  ASSERT_EQ(made.outcome.status, SecurityKeyStatus::ok) << made.outcome.detail;
  struct Case {
    const char* what;
    std::function<void(SecurityKeyRequest&)> change;
    SecurityKeyStatus expected;
  } cases[] = {
      {"excluded credential", [&](SecurityKeyRequest& r) { r.exclude_credentials = {Bytes(3, 1), made.outcome.credential_id}; },
       SecurityKeyStatus::invalid_state},
      {"only RS256 asked, the key has ES256", [](SecurityKeyRequest& r) { r.algorithms = {-257}; },
       SecurityKeyStatus::not_supported},
      {"no algorithm libfido2 knows", [](SecurityKeyRequest& r) { r.algorithms = {-65535, 3}; },
       SecurityKeyStatus::not_supported},
      {"user verification required, the key has no PIN",
       [](SecurityKeyRequest& r) { r.user_verification = SecurityKeyPreference::required; },
       SecurityKeyStatus::not_allowed},
      {"an unknown algorithm first, ES256 second", [](SecurityKeyRequest& r) { r.algorithms = {-65535, -7}; },
       SecurityKeyStatus::ok},
  };
  // Each case starts from a fresh request on the same key, which already holds bob's credential.
  // The last case shows that an unknown algorithm listed first is passed over rather than failing
  // the request.
  for (const auto& c : cases) {
    SecurityKeyRequest request = make_request("bob");
    c.change(request);
    EXPECT_EQ(run(key, request).outcome.status, c.expected) << c.what;
  }
}

TEST(SecurityKeyCeremony, PinIsAskedWithRetriesAndAWrongPinAsksAgain) {
  SoftKey key("4711");
  Bytes id;
  // A key with a PIN makes no credential without it, even when the site does not ask.
  for (auto uv : {SecurityKeyPreference::required, SecurityKeyPreference::discouraged}) {
    SecurityKeyRequest request = make_request("carol");
    request.user_verification = uv;
    // The script gives a wrong PIN first, then the right one.
    Result made = run(key, request, {"0000", "4711"});
    ASSERT_EQ(made.outcome.status, SecurityKeyStatus::ok) << made.outcome.detail;
    // With verification required, the PIN prompt comes first. When it is discouraged, the key is
    // first tried without a PIN and the prompt follows that touch. Either way, the wrong-PIN
    // prompt comes after a touch and shows one retry fewer.
    const std::vector<std::string> expected =
        uv == SecurityKeyPreference::required
            ? std::vector<std::string>{"pin 8", "touch", "pin 7 wrong", "touch"}
            : std::vector<std::string>{"touch", "pin 8", "touch", "pin 7 wrong", "touch"};
    EXPECT_EQ(made.shown, expected);
    // Both runs end with user verification flagged, even the one that discouraged it.
    EXPECT_EQ(flags(made.outcome), kUp | kUv | kAt);
    id = made.outcome.credential_id;
  }
  // The right PIN puts the count back: a sign-in asks with all 8 left.
  Result signed_in = run(key, [&] {
    auto r = get_request({id});
    r.user_verification = SecurityKeyPreference::preferred;
    return r;
  }(), {"4711"});
  ASSERT_EQ(signed_in.outcome.status, SecurityKeyStatus::ok) << signed_in.outcome.detail;
  EXPECT_EQ(signed_in.shown, (std::vector<std::string>{"pin 8", "touch"}));
  EXPECT_EQ(flags(signed_in.outcome), kUp | kUv);
  // Cancelling the PIN prompt.
  SecurityKeyRequest request = make_request("carol");
  request.user_verification = SecurityKeyPreference::required;
  // An empty script cancels at the first PIN prompt.
  EXPECT_EQ(run(key, request, {}).outcome.status, SecurityKeyStatus::cancelled);
}

TEST(SecurityKeyCeremony, ThreeWrongPinsBlockUntilTheKeyIsInsertedAgain) {
  SoftKey key("4711");
  SecurityKeyRequest request = make_request("dave");
  request.user_verification = SecurityKeyPreference::required;
  // Only the first three PINs are used; the right one is never asked for.
  Result blocked = run(key, request, {"1", "2", "3", "4711"});
  EXPECT_EQ(blocked.outcome.status, SecurityKeyStatus::pin_blocked);
  // The seven prompts are three rounds of PIN then touch, with the count falling from 8, followed
  // by the failure message.
  ASSERT_EQ(blocked.shown.size(), 7u);
  EXPECT_EQ(blocked.shown[4], "pin 6 wrong");
  EXPECT_EQ(blocked.shown[6].rfind("failure: Too many wrong PINs.", 0), 0u) << blocked.shown[6];
  // The key never handed out a PIN token.
  EXPECT_EQ(key.count("pin-token"), 0);
}

TEST(SecurityKeyCeremony, CancelWhileTheKeyWaitsForATouchStopsTheKey) {
  // Without auto-touch, the key waits for a touch until it is told otherwise.
  SoftKey key("", /*auto_touch=*/false);
  // The side thread cancels only once the key reports that it is waiting for presence.
  Result cancelled = run(key, make_request("erin"), {}, 0, [&](Ceremony& ceremony) {
    ASSERT_TRUE(key.wait_for("presence-wanted"));
    ceremony.cancel(SecurityKeyStatus::cancelled);
  });
  EXPECT_EQ(cancelled.outcome.status, SecurityKeyStatus::cancelled);
  EXPECT_TRUE(key.wait_for("cancelled")) << "the key was not told";
  // The key made no credential.
  EXPECT_EQ(key.count("made"), 0);

  // A touch given by the test completes the next one.
  Result touched = run(key, make_request("erin"), {}, 0, [&](Ceremony&) {
    ASSERT_TRUE(key.wait_for("presence-wanted"));
    key.send("touch");
  });
  EXPECT_EQ(touched.outcome.status, SecurityKeyStatus::ok) << touched.outcome.detail;
}

TEST(SecurityKeyCeremony, WithoutAKeyAsksToInsertOneUntilCancelledOrTimedOut) {
  ScriptedPrompts prompts;
  SecurityKeyRequest request = get_request();
  // No key is ever found at a socket path that does not exist.
  Ceremony ceremony(request, KeySource{"/nonexistent/kelvo-key.sock"}, prompts);
  prompts.ceremony = &ceremony;
  std::thread canceller([&] {
    // Once the prompt is up, however long a loaded machine takes to get there.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (prompts.inserts == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    // Cancels once the insert prompt has shown, or after 30 s regardless.
    ceremony.cancel(SecurityKeyStatus::cancelled);
  });
  EXPECT_EQ(ceremony.run().status, SecurityKeyStatus::cancelled);
  canceller.join();
  // The insert prompt is shown once, however long the ceremony looks for a key.
  EXPECT_EQ(prompts.shown, (std::vector<std::string>{"insert"}));

  request.timeout_ms = 300;
  ScriptedPrompts waiting;
  Ceremony timed(request, KeySource{"/nonexistent/kelvo-key.sock"}, waiting);
  waiting.ceremony = &timed;
  // With nobody to cancel, the 300 ms timeout ends the ceremony.
  EXPECT_EQ(timed.run().status, SecurityKeyStatus::timed_out);
}

TEST(SecurityKeyCeremony, DiscoverableSignInWithTwoAccountsLetsTheUserChoose) {
  SoftKey key("4711");
  std::vector<Bytes> ids;
  for (const char* user : {"frank", "grace"}) {
    SecurityKeyRequest request = make_request(user);
    request.resident_key = SecurityKeyPreference::required;
    // Both credentials are kept on the key, each made with its PIN.
    Result made = run(key, request, {"4711"});
    ASSERT_EQ(made.outcome.status, SecurityKeyStatus::ok) << made.outcome.detail;
    ids.push_back(made.outcome.credential_id);
  }
  SecurityKeyRequest request = get_request();
  request.user_verification = SecurityKeyPreference::required;
  // Without an allow list the key offers both accounts. The choice is mapped back by name, so the
  // order in which they are offered does not matter.
  for (std::size_t choice : {0u, 1u}) {
    Result signed_in = run(key, request, {"4711"}, choice);
    ASSERT_EQ(signed_in.outcome.status, SecurityKeyStatus::ok) << signed_in.outcome.detail;
    ASSERT_EQ(signed_in.accounts.size(), 2u);
    const std::string user = signed_in.accounts[choice].name.substr(0, 5);
    EXPECT_EQ(signed_in.accounts[choice].display_name, "User " + user);
    // The user handle is the user id that make_request set from the name.
    EXPECT_EQ(signed_in.outcome.user_handle, Bytes(user.begin(), user.end()));
    EXPECT_EQ(signed_in.outcome.credential_id, ids[user == "frank" ? 0 : 1]);
  }
}

// `discoverable` is what the page's credProps answers: true exactly when the key
// was asked to keep the credential, which a sign-in without a list then finds.
TEST(SecurityKeyCeremony, DiscoverableWhenAskedForAndTheKeyCanKeepIt) {
  struct Case {
    const char* what;
    bool key_keeps;
    SecurityKeyPreference asked;
    SecurityKeyStatus status;
    bool discoverable;
  } cases[] = {
      {"required", true, SecurityKeyPreference::required, SecurityKeyStatus::ok, true},
      {"preferred", true, SecurityKeyPreference::preferred, SecurityKeyStatus::ok, true},
      {"discouraged", true, SecurityKeyPreference::discouraged, SecurityKeyStatus::ok, false},
      {"preferred, a key without storage", false, SecurityKeyPreference::preferred, SecurityKeyStatus::ok, false},
      {"required, a key without storage", false, SecurityKeyPreference::required, SecurityKeyStatus::not_allowed,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The third argument turns off the key's credential storage.
    SoftKey key("", true, c.key_keeps);
    SecurityKeyRequest request = make_request("ivan");
    request.resident_key = c.asked;
    Result made = run(key, request);
    ASSERT_EQ(made.outcome.status, c.status) << made.outcome.detail;
    EXPECT_EQ(made.outcome.discoverable, c.discoverable);
    // A required resident credential on a key without storage is refused before any touch is asked
    // for.
    if (c.status != SecurityKeyStatus::ok) {
      EXPECT_EQ(made.shown, std::vector<std::string>{}) << "the key was asked for a touch";
      continue;
    }
    // A sign-in without an allow list finds only a credential the key kept.
    Result found = run(key, get_request());
    if (c.discoverable) {
      ASSERT_EQ(found.outcome.status, SecurityKeyStatus::ok) << found.outcome.detail;
      EXPECT_EQ(found.outcome.credential_id, made.outcome.credential_id);
    } else {
      EXPECT_EQ(found.outcome.status, SecurityKeyStatus::not_allowed);
    }
  }
}

TEST(SecurityKeyCeremony, HmacSecretGivesTheSameOutputForTheSameSalt) {
  SoftKey key;
  SecurityKeyRequest request = make_request("heidi");
  // Asks the key to set up hmac-secret for the new credential, which also sets the extension-data
  // flag in the result.
  request.hmac_secret_create = true;
  Result made = run(key, request);
  ASSERT_EQ(made.outcome.status, SecurityKeyStatus::ok) << made.outcome.detail;
  EXPECT_EQ(flags(made.outcome), kUp | kAt | kEd);

  // Each salt is filled throughout with one byte value, and the second salt is optional.
  auto with_salts = [&](std::uint8_t first, std::optional<std::uint8_t> second) {
    SecurityKeyRequest r = get_request({made.outcome.credential_id});
    r.hmac_salt1.emplace();
    r.hmac_salt1->fill(first);
    if (second) {
      r.hmac_salt2.emplace();
      r.hmac_salt2->fill(*second);
    }
    Result got = run(key, r);
    EXPECT_EQ(got.outcome.status, SecurityKeyStatus::ok) << got.outcome.detail;
    EXPECT_EQ(flags(got.outcome), kUp | kEd);
    return got.outcome.hmac_secret;
  };
  const Bytes one = with_salts(1, std::nullopt);
  ASSERT_EQ(one.size(), 32u);
  EXPECT_EQ(with_salts(1, std::nullopt), one);
  // With salts 2 then 1 the output is 64 bytes. The first half belongs to salt 2 and differs from
  // the salt-1 output; the second half equals it.
  const Bytes two = with_salts(2, 1);
  ASSERT_EQ(two.size(), 64u);
  EXPECT_NE(Bytes(two.begin(), two.begin() + 32), one);
  EXPECT_EQ(Bytes(two.begin() + 32, two.end()), one);
}

}  // namespace
}  // namespace kelvo::shell::gtk::security_key

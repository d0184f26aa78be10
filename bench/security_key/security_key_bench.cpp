// The app's own time in a security-key ceremony: a ceremony's wall time minus the
// time its reads spent waiting for the software key (tests/e2e/soft_key.py, whose
// Python is not ours to time). Prints the median and the 90th percentile.
//
//   security_key_bench [ceremonies per kind, default 40]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/security_key/ceremony.h"
#include "shell/gtk/security_key/socket_io.h"

namespace sk = kelvo::shell::gtk::security_key;
using kelvo::shell::Bytes;
using kelvo::shell::SecurityKeyCeremony;
using kelvo::shell::SecurityKeyPreference;
using kelvo::shell::SecurityKeyRequest;
using kelvo::shell::SecurityKeyStatus;
using Clock = std::chrono::steady_clock;

namespace {

// Global because timed_read is handed over as a plain function pointer; main zeroes it before each
// ceremony.
Clock::duration waited{};

// The socket I/O, with the time spent in reads (the key working) added up.
int timed_read(void* handle, unsigned char* buffer, std::size_t length, int ms) {
  const auto start = Clock::now();
  // The wait is added whether the read returns data, an error or a timeout.
  const int got = sk::socket_io().read(handle, buffer, length, ms);
  waited += Clock::now() - start;
  return got;
}

// The same open, close and write as socket_io, with only read swapped for the timed one.
const fido_dev_io_t timed_io{sk::socket_io().open, sk::socket_io().close, timed_read, sk::socket_io().write};

// Every prompt is ignored; the key is started with --auto-touch, so no touch is waited for.
struct Silent : sk::Prompts {
  void insert_key() override {}
  void choose_key() override {}
  void touch_key() override {}
  void enter_pin(int, bool) override {}
  void choose_account(const std::vector<sk::Account>&) override {}
  void failure(const std::string&) override {}
};

double median(std::vector<double> values, double quantile) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(quantile * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
  char dir[] = "/tmp/kelvo-key-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string path = std::string(dir) + "/key.sock";
  // The key quits when its standard input ends: it gets a pipe kept open until the end.
  int commands[2];
  // The child reads the pipe as its standard input, while the parent keeps the write end open
  // until every ceremony is done.
  if (pipe(commands) != 0) return 1;
  const pid_t key = fork();
  if (key == 0) {
    dup2(commands[0], 0);
    close(commands[1]);
    // If the exec fails, the child exits with 127 rather than running the parent's code.
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execl(KELVO_PYTHON, KELVO_PYTHON, KELVO_SOFT_KEY, "--socket", path.c_str(), "--auto-touch", nullptr);
    _exit(127);
  }
  close(commands[0]);
  // Polls for the key's socket for up to 100 × 50 ms = 5 s, then goes on whether or not it
  // appeared.
  for (int i = 0; i < 100 && access(path.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  sk::KeySource source{path, &timed_io};
  Silent prompts;
  SecurityKeyRequest make;
  make.kind = SecurityKeyCeremony::make_credential;
  make.rp_id = "vault.example.com";
  make.rp_name = "Vault";
  make.user = {Bytes{1, 2, 3, 4}, "bench@example.com", "Bench"};
  make.algorithms = {-7, -257};
  make.user_verification = SecurityKeyPreference::discouraged;
  make.hmac_secret_create = true;
  make.timeout_ms = 10000;

  // own[0] holds make-credential times and own[1] get-assertion times, in milliseconds.
  std::vector<double> own[2];
  Bytes credential;
  int failures = 0;
  for (int i = 0; i < rounds * 2; ++i) {
    SecurityKeyRequest request = make;
    // Rounds alternate, so each get-assertion names the credential from the last successful make.
    const bool get = i % 2 == 1;
    if (get) {
      request.kind = SecurityKeyCeremony::get_assertion;
      request.allow_credentials = {credential};
      // The salt is filled with the round's index byte, so successive assertions use different
      // salts.
      request.hmac_salt1.emplace();
      request.hmac_salt1->fill(static_cast<std::uint8_t>(i));
    }
    waited = {};
    const auto start = Clock::now();
    sk::Ceremony ceremony(request, source, prompts);
    const auto outcome = ceremony.run();
    // Wall time covers building the Ceremony as well as running it.
    const auto wall = Clock::now() - start;
    if (outcome.status != SecurityKeyStatus::ok) {
      ++failures;
      // A failed ceremony is counted and not timed; any failure makes the exit status 1.
      continue;
    }
    if (!get) credential = outcome.credential_id;
    // The app's own time is the wall time less the time the reads spent waiting.
    own[get ? 1 : 0].push_back(std::chrono::duration<double, std::milli>(wall - waited).count());
  }
  // Closing the write end ends the key's input; SIGTERM and waitpid then stop and reap it.
  close(commands[1]);
  kill(key, SIGTERM);
  waitpid(key, nullptr, 0);
  std::string cleanup = std::string("rm -rf ") + dir;
  (void)std::system(cleanup.c_str());
  // Fails if any ceremony failed or either kind has no samples, which also keeps median off an
  // empty vector.
  if (failures != 0 || own[0].empty() || own[1].empty()) {
    std::fprintf(stderr, "%d ceremonies failed\n", failures);
    return 1;
  }
  const char* names[] = {"make credential", "get assertion with hmac-secret"};
  for (int k = 0; k < 2; ++k) {
    std::printf("%-32s app's own time: median %.2f ms, p90 %.2f ms (%zu ceremonies)\n", names[k], median(own[k], 0.5),
                median(own[k], 0.9), own[k].size());
  }
  return 0;
}

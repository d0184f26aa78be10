// Security-key ceremonies for the main window: the ceremony runs on a worker thread
// (libfido2 blocks), its prompts are shown in the window, and the outcome goes back
// to the app from the main loop.

#include "shell/gtk/security_key/ceremony.h"
#include "shell/gtk/security_key/prompt_panel.h"
#include "shell/gtk/shell_internal.h"

#include <cstdlib>
#include <memory>
#include <thread>

namespace kelvo::shell::gtk {

using security_key::Account;
using security_key::Ceremony;
using security_key::KeySource;
using security_key::PromptPanel;

namespace {

constexpr char kInsert[] = "insert your security key";
constexpr char kTouch[] = "touch your security key";

// A count of 1 always warns of the lock, other counts show only after a wrong PIN or when at most
// 3 remain, and a negative count leaves just the prefix: (5,false) gives "", (5,true) "Wrong PIN.
// 5 attempts left.", (2,false) "2 attempts left.".
std::string retries_text(int retries, bool after_wrong_pin) {
  std::string text = after_wrong_pin ? "Wrong PIN. " : "";
  if (retries == 1) return text + "1 attempt left before your security key locks.";
  if (retries >= 0 && (after_wrong_pin || retries <= 3)) return text + std::to_string(retries) + " attempts left.";
  return text;
}

}  // namespace

// Lives until the outcome is handed over; the worker and every posted prompt hold it.
struct GtkShell::SecurityKeySession final : security_key::Prompts,
                                             std::enable_shared_from_this<GtkShell::SecurityKeySession> {
  GtkShell* shell = nullptr;
  std::unique_ptr<Ceremony> ceremony;
  std::thread worker;
  SecurityKeyCallback done;
  std::string rp_id;
  guint timeout_source = 0;
  // Set once the outcome is handled or the ceremony is ended, so prompts still queued show
  // nothing.
  bool finished = false;

  // Runs `show` with the panel on the main thread, while this session is current.
  template <typename Show>
  void post(Show show) {
    // The queued lambda holds only a weak reference and does nothing if the session is gone,
    // finished, or no longer the shell's current one, so a late prompt never paints over a newer
    // ceremony.
    std::weak_ptr<SecurityKeySession> weak = weak_from_this();
    shell->run_on_main_thread([weak, show]() {
      auto self = weak.lock();
      if (!self || self->finished || self->shell->security_key_ != self) return;
      if (PromptPanel* panel = self->shell->security_key_panel()) show(*self, *panel);
    });
  }

  void insert_key() override {
    post([](SecurityKeySession& s, PromptPanel& p) { p.status(kInsert, "To continue on " + s.rp_id + "."); });
  }
  void choose_key() override {
    post([](SecurityKeySession&, PromptPanel& p) {
      p.status(kTouch, "Several security keys are plugged in: touch the one you want to use.");
    });
  }
  void touch_key() override {
    post([](SecurityKeySession& s, PromptPanel& p) { p.status(kTouch, "To continue on " + s.rp_id + "."); });
  }
  void enter_pin(int retries, bool after_wrong_pin) override {
    post([retries, after_wrong_pin](SecurityKeySession&, PromptPanel& p) {
      p.pin("Enter your security key's PIN", retries_text(retries, after_wrong_pin));
    });
  }
  void choose_account(const std::vector<Account>& accounts) override {
    post([accounts](SecurityKeySession&, PromptPanel& p) { p.accounts(accounts); });
  }
  void failure(const std::string& message) override {
    post([message](SecurityKeySession&, PromptPanel& p) { p.failure("Your security key is locked", message); });
  }
};

// Creates the main window's panel on first use, in that window's overlay, and gives nullptr when
// there is no main window or it has no overlay.
PromptPanel* GtkShell::security_key_panel() {
  Window* window = find(kMainWindowLabel);
  if (window == nullptr || window->overlay == nullptr) return nullptr;
  if (!window->security_key_panel) {
    window->security_key_panel = std::make_unique<PromptPanel>(GTK_OVERLAY(window->overlay), config_.automation);
  }
  return window->security_key_panel.get();
}

void GtkShell::run_security_key_ceremony(SecurityKeyRequest request, SecurityKeyCallback done) {
  // Only one ceremony runs at a time: a second request, or one with no window to prompt in, is
  // answered not_allowed through run_on_main_thread, as a finished ceremony's outcome is.
  if (security_key_ || security_key_panel() == nullptr) {
    SecurityKeyOutcome refused;
    refused.status = SecurityKeyStatus::not_allowed;
    refused.detail = security_key_ ? "a ceremony is already running" : "no window to ask in";
    run_on_main_thread([done = std::move(done), refused]() { done(refused); });
    return;
  }
  KeySource source;
  // The tests' key: a socket that carries a HID key's reports, for automated runs only.
  if (config_.automation) {
    // Only under automation, and only when the variable is non-empty, does it name the socket
    // path; otherwise the source stays default-constructed.
    if (const char* path = std::getenv("KELVO_TEST_SECURITY_KEY"); path != nullptr && *path != '\0') {
      source.test_socket = path;
    }
  }
  auto session = std::make_shared<SecurityKeySession>();
  session->shell = this;
  session->done = std::move(done);
  session->rp_id = request.rp_id;
  // Read before the request is moved into the Ceremony.
  const std::uint32_t timeout_ms = request.timeout_ms;
  session->ceremony = std::make_unique<Ceremony>(std::move(request), std::move(source), *session);
  // Made current before the handlers, timer and worker exist, so posted prompts pass the currency
  // check and cancel finds it.
  security_key_ = session;

  PromptPanel* panel = security_key_panel();
  panel->set_handlers({
      [this] { cancel_security_key_ceremony(); },
      [weak = std::weak_ptr(session)](std::string pin) {
        if (auto s = weak.lock()) s->ceremony->answer_pin(std::move(pin));
      },
      [weak = std::weak_ptr(session)](std::size_t index) {
        if (auto s = weak.lock()) s->ceremony->answer_account(index);
      },
  });
  if (timeout_ms > 0) {
    session->timeout_source = g_timeout_add(
        timeout_ms,
        [](gpointer data) noexcept -> gboolean {
          // The timer holds a raw pointer, and finish and end remove the source before the session
          // goes; zeroing the id keeps them from removing a source that already fired.
          auto* self = static_cast<SecurityKeySession*>(data);
          self->timeout_source = 0;
          // Only asks the ceremony to stop; the outcome still arrives through the worker and
          // finish_security_key_ceremony.
          self->ceremony->cancel(SecurityKeyStatus::timed_out);
          return G_SOURCE_REMOVE;
        },
        session.get());
  }
  // The worker's shared pointer keeps the session alive while the blocking run() lasts and carries
  // it on to the main-loop finish.
  session->worker = std::thread([session] {
    SecurityKeyOutcome outcome = session->ceremony->run();
    session->shell->run_on_main_thread([session, outcome = std::move(outcome)]() mutable {
      session->shell->finish_security_key_ceremony(session, std::move(outcome));
    });
  });
}

void GtkShell::finish_security_key_ceremony(const std::shared_ptr<SecurityKeySession>& session,
                                            SecurityKeyOutcome outcome) {
  session->finished = true;
  if (session->timeout_source != 0) g_source_remove(session->timeout_source);
  session->timeout_source = 0;
  // The worker posted this call as its last step, so the join waits only for that thread to exit.
  if (session->worker.joinable()) session->worker.join();
  // Only the current session clears security_key_ and hides the panel; one already taken by
  // end_security_key_ceremony is not current.
  if (security_key_ == session) {
    security_key_.reset();
    if (PromptPanel* panel = security_key_panel()) panel->hide();
  }
  if (session->done) session->done(std::move(outcome));
}

void GtkShell::cancel_security_key_ceremony() {
  if (security_key_) security_key_->ceremony->cancel(SecurityKeyStatus::cancelled);
}

// On the way out: the worker is told to stop and waited for; no outcome is delivered.
void GtkShell::end_security_key_ceremony() {
  if (!security_key_) return;
  // Moved out first, so security_key_ is empty and queued prompts see the session as stale while
  // the worker is joined.
  auto session = std::move(security_key_);
  session->finished = true;
  if (session->timeout_source != 0) g_source_remove(session->timeout_source);
  session->ceremony->cancel(SecurityKeyStatus::cancelled);
  if (session->worker.joinable()) session->worker.join();
}

}  // namespace kelvo::shell::gtk

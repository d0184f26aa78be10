#pragma once
// The prompts inside the main window (security keys, client certificates): a card
// over the page, in the app's dark palette, with a Cancel button at every step. Main
// thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/security_key/ceremony.h"

namespace kelvo::shell::gtk::security_key {

class PromptPanel {
 public:
  struct Handlers {
    std::function<void()> cancel;
    std::function<void(std::string)> pin;  // the PIN as typed; the panel keeps no copy
    std::function<void(std::size_t)> account;
  };

  // Adds itself, hidden, on top of `overlay`'s main child. Announced prompts go to
  // standard error as "Kelvo: <what> prompt: " and each choice as "Kelvo: <what> <noun> N: ".
  PromptPanel(GtkOverlay* overlay, bool announce, std::string what = "security key");
  ~PromptPanel();
  PromptPanel(const PromptPanel&) = delete;
  PromptPanel& operator=(const PromptPanel&) = delete;

  void set_handlers(Handlers handlers) { handlers_ = std::move(handlers); }
  void status(const std::string& title, const std::string& message);
  void pin(const std::string& title, const std::string& message);
  // A password rather than a PIN: typed the same, hidden the same.
  void passphrase(const std::string& title, const std::string& message);
  void accounts(const std::vector<Account>& accounts);
  // One button per choice; `account` gets the index of the one pressed. Each is
  // announced as "Kelvo: <what> <noun> N: <label>".
  void choices(const std::string& title, const std::string& message, const std::vector<std::string>& labels,
               const char* noun = "choice");
  void failure(const std::string& title, const std::string& message);
  void hide();

 private:
  void show(const std::string& title, const std::string& message, const char* cancel_label);
  void clear_accounts();
  void clear_pin();
  std::vector<GtkWidget*> focus_order() const;
  void move_focus(bool backward);
  static void on_cancel(GtkButton* button, gpointer data) noexcept;
  static void on_continue(GtkWidget* widget, gpointer data) noexcept;
  static void on_account(GtkButton* button, gpointer data) noexcept;
  static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer data) noexcept;

  GtkWidget* overlay_;
  GtkWidget* scrim_;  // owned by the overlay
  GtkWidget* title_;
  GtkWidget* message_;
  GtkWidget* entry_;
  GtkWidget* account_box_;
  GtkWidget* continue_;
  GtkWidget* cancel_;
  gulong key_handler_ = 0;
  bool announce_;  // tests read each prompt's text from standard error
  std::string what_;
  Handlers handlers_;
};

}  // namespace kelvo::shell::gtk::security_key

/*
 * Builds the prompt card: an event box "scrim" laid over the page in a GtkOverlay, holding a
 * title, a message, a hidden-text entry, a box of choice buttons and Cancel/Continue. Each public
 * prompt goes through show(), which resets the optional parts and then shows only what that step
 * needs, so prompts can follow one another in any order. Clicks, Enter and keys reach static
 * callbacks that forward to handlers_, and every exception is swallowed inside them. When
 * `announce_` is set, each prompt, choice and close is also written to standard error.
 */
#include "shell/gtk/security_key/prompt_panel.h"

#include <algorithm>
#include <cstdio>

namespace kelvo::shell::gtk::security_key {
namespace {

// The wizard's palette: black behind, dark surfaces, light ink, muted secondary text.
constexpr char kStyle[] = R"css(
.kelvo-key-scrim { background-color: rgba(0, 0, 0, 0.72); }
.kelvo-key-card { background-color: #121212; border: 1px solid #262626; border-radius: 12px; padding: 24px; }
.kelvo-key-card label { color: #f5f5f5; }
.kelvo-key-card label.kelvo-key-message { color: #a3a3a3; }
.kelvo-key-card label.kelvo-key-title { font-size: 17px; font-weight: bold; }
.kelvo-key-card entry { background-color: #1e1e1e; color: #f5f5f5; border: 1px solid #262626; caret-color: #f5f5f5; }
.kelvo-key-card button { background-image: none; background-color: #1e1e1e; color: #f5f5f5; border: 1px solid #262626;
                         border-radius: 8px; padding: 6px 14px; box-shadow: none; text-shadow: none; }
.kelvo-key-card button label { color: #f5f5f5; }
.kelvo-key-card button.kelvo-key-primary { background-color: #f5f5f5; }
.kelvo-key-card button.kelvo-key-primary label { color: #000000; }
)css";

void style(GtkWidget* widget, const char* css_class) {
  // A single provider is made on first use and shared by every styled widget.
  static GtkCssProvider* provider = [] {
    GtkCssProvider* made = gtk_css_provider_new();
    gtk_css_provider_load_from_data(made, kStyle, -1, nullptr);
    return made;
  }();
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  gtk_style_context_add_class(context, css_class);
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Providers apply per widget: every part of the card gets the sheet.
void style_tree(GtkWidget* widget, gpointer) {
  style(widget, "kelvo-key-part");
  // gtk_container_forall also visits internal children such as a button's label, so nested parts
  // get the sheet too.
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), style_tree, nullptr);
}

}  // namespace

PromptPanel::PromptPanel(GtkOverlay* overlay, bool announce, std::string what)
    : overlay_(GTK_WIDGET(overlay)), announce_(announce), what_(std::move(what)) {
  // It sits over the page so a click outside the card does not reach the page below.
  scrim_ = gtk_event_box_new();  // takes the clicks meant for the page under it
  style(scrim_, "kelvo-key-scrim");
  GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  style(card, "kelvo-key-card");
  gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
  // A fixed card width with a 44-character wrap keeps long messages from widening the card.
  gtk_widget_set_size_request(card, 380, -1);
  title_ = gtk_label_new("");
  style(title_, "kelvo-key-title");
  gtk_label_set_xalign(GTK_LABEL(title_), 0);
  message_ = gtk_label_new("");
  style(message_, "kelvo-key-message");
  gtk_label_set_xalign(GTK_LABEL(message_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(message_), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message_), 44);
  entry_ = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry_), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_PIN);
  account_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 8);
  cancel_ = gtk_button_new_with_label("Cancel");
  continue_ = gtk_button_new_with_label("Continue");
  style(continue_, "kelvo-key-primary");
  gtk_container_add(GTK_CONTAINER(buttons), cancel_);
  gtk_container_add(GTK_CONTAINER(buttons), continue_);
  for (GtkWidget* part : {title_, message_, entry_, account_box_, buttons}) gtk_box_pack_start(GTK_BOX(card), part, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(scrim_), card);
  // The whole card tree is styled only after every part is packed, so all parts are reached.
  style_tree(card, nullptr);

  g_signal_connect(cancel_, "clicked", G_CALLBACK(on_cancel), this);
  g_signal_connect(continue_, "clicked", G_CALLBACK(on_continue), this);
  g_signal_connect(entry_, "activate", G_CALLBACK(on_continue), this);
  // Keys reach the scrim from the focused control inside it. The scrim itself must
  // not take focus: a focusable container keeps Tab and the arrows on itself.
  key_handler_ = g_signal_connect(scrim_, "key-press-event", G_CALLBACK(on_key), this);

  gtk_overlay_add_overlay(overlay, scrim_);
  // show_all then hide marks every child visible while the scrim itself stays hidden. Later steps
  // only toggle the scrim and the optional parts.
  gtk_widget_show_all(scrim_);
  gtk_widget_hide(scrim_);
}

PromptPanel::~PromptPanel() {
  clear_pin();
  // The overlay may already be gone with its window; the scrim went with it then.
  if (GTK_IS_WIDGET(scrim_)) {
    g_signal_handlers_disconnect_by_data(cancel_, this);
    g_signal_handlers_disconnect_by_data(continue_, this);
    g_signal_handlers_disconnect_by_data(entry_, this);
    g_signal_handlers_disconnect_by_data(scrim_, this);
    clear_accounts();
    gtk_widget_destroy(scrim_);
  }
}

void PromptPanel::show(const std::string& title, const std::string& message, const char* cancel_label) {
  gtk_label_set_text(GTK_LABEL(title_), title.c_str());
  gtk_label_set_text(GTK_LABEL(message_), message.c_str());
  // An empty message hides the label, so no blank line is left in the card.
  gtk_widget_set_visible(message_, !message.empty());
  gtk_button_set_label(GTK_BUTTON(cancel_), cancel_label);
  // Entry, Continue and the choice buttons are hidden and emptied on every prompt; pin(),
  // passphrase() and choices() show their own parts again after calling show().
  gtk_widget_hide(entry_);
  gtk_widget_hide(continue_);
  gtk_widget_hide(account_box_);
  clear_pin();
  clear_accounts();
  gtk_widget_show(scrim_);
  // Focus starts on Cancel, so Enter or Space on a status prompt cancels.
  gtk_widget_grab_focus(cancel_);
  if (announce_) {
    // This prints, for example, "Kelvo: security key prompt: Title | message", or just the title
    // when the message is empty.
    std::fprintf(stderr, "Kelvo: %s prompt: %s%s%s\n", what_.c_str(), title.c_str(), message.empty() ? "" : " | ",
                 message.c_str());
    std::fflush(stderr);
  }
}

void PromptPanel::status(const std::string& title, const std::string& message) { show(title, message, "Cancel"); }

void PromptPanel::pin(const std::string& title, const std::string& message) {
  show(title, message, "Cancel");
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_PIN);
  gtk_widget_show(entry_);
  gtk_widget_show(continue_);
  gtk_widget_grab_focus(entry_);
}

void PromptPanel::passphrase(const std::string& title, const std::string& message) {
  show(title, message, "Cancel");
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_widget_show(entry_);
  gtk_widget_show(continue_);
  gtk_widget_grab_focus(entry_);
}

void PromptPanel::accounts(const std::vector<Account>& accounts) {
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const auto& a = accounts[i];
    // The display name is preferred, with the name added when it differs. For example, name "ann"
    // and display name "Ann Lee" give "Ann Lee (ann)"; with both empty, the third account shows as
    // "Account 3".
    std::string label = a.display_name.empty() ? a.name : a.display_name;
    if (!a.name.empty() && !a.display_name.empty() && a.name != a.display_name) label += " (" + a.name + ")";
    if (label.empty()) label = "Account " + std::to_string(i + 1);
    labels.push_back(std::move(label));
  }
  choices("Choose an account", "Your security key holds more than one account for this site.", labels, "account");
}

void PromptPanel::choices(const std::string& title, const std::string& message,
                          const std::vector<std::string>& labels, const char* noun) {
  show(title, message, "Cancel");
  for (std::size_t i = 0; i < labels.size(); ++i) {
    GtkWidget* button = gtk_button_new_with_label(labels[i].c_str());
    // Long subjects wrap instead of widening the card.
    if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(button)); GTK_IS_LABEL(text)) {
      gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
      gtk_label_set_xalign(GTK_LABEL(text), 0);
      gtk_label_set_max_width_chars(GTK_LABEL(text), 44);
    }
    // The index is stored plus one because a missing key also reads back as 0 (null). on_account
    // ignores 0 and subtracts one otherwise.
    g_object_set_data(G_OBJECT(button), "kelvo-account", GSIZE_TO_POINTER(i + 1));
    g_signal_connect(button, "clicked", G_CALLBACK(on_account), this);
    style_tree(button, nullptr);
    gtk_box_pack_start(GTK_BOX(account_box_), button, FALSE, FALSE, 0);
    if (announce_) {
      std::fprintf(stderr, "Kelvo: %s %s %zu: %s\n", what_.c_str(), noun, i + 1, labels[i].c_str());
      std::fflush(stderr);
    }
  }
  gtk_widget_show_all(account_box_);
  GList* children = gtk_container_get_children(GTK_CONTAINER(account_box_));
  // Focus goes to the first choice, when there is one.
  if (children != nullptr) gtk_widget_grab_focus(GTK_WIDGET(children->data));
  g_list_free(children);
}

void PromptPanel::failure(const std::string& title, const std::string& message) { show(title, message, "Close"); }

void PromptPanel::hide() {
  clear_pin();
  clear_accounts();
  // "Closed" is announced only when a prompt was showing, so hiding an already hidden panel logs
  // nothing.
  if (announce_ && gtk_widget_get_visible(scrim_)) {
    std::fprintf(stderr, "Kelvo: %s prompt closed\n", what_.c_str());
    std::fflush(stderr);
  }
  gtk_widget_hide(scrim_);
  // Typing goes back to the page.
  if (GtkWidget* page = gtk_bin_get_child(GTK_BIN(overlay_))) gtk_widget_grab_focus(page);
}

void PromptPanel::clear_accounts() {
  GList* children = gtk_container_get_children(GTK_CONTAINER(account_box_));
  for (GList* item = children; item != nullptr; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
  g_list_free(children);
}

// GtkEntry keeps its text in a buffer it frees without wiping: overwrite it first.
void PromptPanel::clear_pin() {
  // Returns early when the entry is no longer a GtkEntry, so the destructor can call this safely.
  if (!GTK_IS_ENTRY(entry_)) return;
  GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(entry_));
  const guint length = gtk_entry_buffer_get_length(buffer);
  if (length == 0) return;
  gtk_entry_buffer_set_text(buffer, std::string(gtk_entry_buffer_get_bytes(buffer), '\0').c_str(), -1);
  gtk_entry_buffer_delete_text(buffer, 0, -1);
}

void PromptPanel::on_cancel(GtkButton*, gpointer data) noexcept {
  auto* panel = static_cast<PromptPanel*>(data);
  try {
    if (panel->handlers_.cancel) panel->handlers_.cancel();
  } catch (...) {
  }
}

void PromptPanel::on_continue(GtkWidget*, gpointer data) noexcept {
  auto* panel = static_cast<PromptPanel*>(data);
  try {
    // Enter and Continue do nothing unless the entry is showing, which covers every prompt except
    // pin and passphrase.
    if (!gtk_widget_get_visible(panel->entry_)) return;
    std::string typed = gtk_entry_get_text(GTK_ENTRY(panel->entry_));
    // The entry is emptied before the handler runs, so the typed text stays only in the string
    // passed on.
    panel->clear_pin();
    // An empty entry is ignored and the prompt stays open.
    if (typed.empty()) return;
    if (panel->handlers_.pin) panel->handlers_.pin(std::move(typed));
  } catch (...) {
  }
}

void PromptPanel::on_account(GtkButton* button, gpointer data) noexcept {
  auto* panel = static_cast<PromptPanel*>(data);
  try {
    const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "kelvo-account"));
    if (index > 0 && panel->handlers_.account) panel->handlers_.account(index - 1);
  } catch (...) {
  }
}

// The card's controls in reading order, the visible ones only.
std::vector<GtkWidget*> PromptPanel::focus_order() const {
  std::vector<GtkWidget*> order;
  if (gtk_widget_get_visible(entry_)) order.push_back(entry_);
  if (gtk_widget_get_visible(account_box_)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(account_box_));
    for (GList* item = children; item != nullptr; item = item->next) order.push_back(GTK_WIDGET(item->data));
    g_list_free(children);
  }
  // Cancel is always present, so the list is never empty and the modulo in move_focus never
  // divides by zero.
  order.push_back(cancel_);
  if (gtk_widget_get_visible(continue_)) order.push_back(continue_);
  return order;
}

// Tab goes round the card's controls and never leaves it for the page under the scrim.
void PromptPanel::move_focus(bool backward) {
  const auto order = focus_order();
  GtkWidget* focused = gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(scrim_)));
  const auto at = std::find(order.begin(), order.end(), focused);
  std::size_t next = 0;
  // When focus is outside the card, Tab goes to the first control and Shift+Tab to the last.
  if (at == order.end()) {
    next = backward ? order.size() - 1 : 0;
  } else {
    const auto i = static_cast<std::size_t>(at - order.begin());
    // Focus wraps around the list. For example, with {entry, Cancel, Continue} and Cancel focused
    // (i = 1), Tab gives 2 (Continue) and Shift+Tab gives (1 + 3 - 1) % 3 = 0 (the entry).
    next = backward ? (i + order.size() - 1) % order.size() : (i + 1) % order.size();
  }
  gtk_widget_grab_focus(order[next]);
}

gboolean PromptPanel::on_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  auto* panel = static_cast<PromptPanel*>(data);
  try {
    switch (event->keyval) {
      case GDK_KEY_Escape:
        // Escape runs the same handler as the Cancel button, whatever the button's label says.
        on_cancel(nullptr, data);
        return TRUE;
      case GDK_KEY_Tab:
      case GDK_KEY_KP_Tab:
      case GDK_KEY_ISO_Left_Tab:
        // Shift+Tab usually arrives as ISO_Left_Tab, but a Tab with Shift held also counts as
        // backward.
        panel->move_focus(event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0);
        return TRUE;
      default:
        // Other keys are not handled here, so typing still reaches the entry.
        return FALSE;
    }
  } catch (...) {
    return FALSE;
  }
}

}  // namespace kelvo::shell::gtk::security_key

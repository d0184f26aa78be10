// The engine writes the clipboard through GtkClipboard with its own targets. When
// the selection changes to a copy of this process's that is not yet marked, every
// target is read back locally (the toolkit answers its own process without a round
// trip) and the clipboard is set again with the same targets, the same bytes and
// the secret mark, under an owner object of ours so that the change it causes in
// turn is recognised and left alone.

#include "shell/gtk/clipboard_guard.h"

#include "shell/clipboard_marks.h"
#include "shell/gtk/shell_internal.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kelvo::shell::gtk {
namespace {

constexpr ClipboardMark kMark = kLinuxClipboardMarks[0];

// Targets the toolkit answers itself for whoever owns the selection.
constexpr std::array<std::string_view, 5> kToolkitTargets = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS",
                                                             "DELETE"};

std::string atom_name(GdkAtom atom) { return GCharPtr::adopt(gdk_atom_name(atom)).str(); }

}  // namespace

ClipboardGuard::ClipboardGuard()
    : clipboard_(gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD)),
      owner_(GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)))) {
  g_object_set_data(owner_.get(), "kelvo-clipboard-guard", this);
  if (clipboard_ != nullptr) {
    owner_change_ = SignalConnection(
        clipboard_, g_signal_connect(clipboard_, "owner-change", G_CALLBACK(ClipboardGuard::on_owner_change), this));
  }
}

ClipboardGuard::~ClipboardGuard() {
  owner_change_.disconnect();
  // A marked copy still held points at this object: it goes with it.
  if (clipboard_ != nullptr && gtk_clipboard_get_owner(clipboard_) == owner_.get()) gtk_clipboard_clear(clipboard_);
  g_object_set_data(owner_.get(), "kelvo-clipboard-guard", nullptr);
}

// The selection's owner is a window of this process (the toolkit's clipboard
// widget's), whoever in the process set it. On X11 the toolkit wraps another
// client's window too; only ours belong to a widget.
bool ClipboardGuard::held_here() const {
  if (clipboard_ == nullptr) return false;
  GdkWindow* owner = gdk_selection_owner_get_for_display(gtk_clipboard_get_display(clipboard_), GDK_SELECTION_CLIPBOARD);
  if (owner == nullptr) return false;
  gpointer widget = nullptr;
  gdk_window_get_user_data(owner, &widget);
  return widget != nullptr;
}

void ClipboardGuard::clear_copied_text() {
  if (!held_here()) return;
  gtk_clipboard_clear(clipboard_);
  // Sent now: this may be the last thing the process does before it exits.
  gdk_display_flush(gtk_clipboard_get_display(clipboard_));
}

void ClipboardGuard::mark() {
  if (marking_ || gtk_clipboard_get_owner(clipboard_) == owner_.get() || !held_here()) return;
  marking_ = true;
  GdkAtom* atoms = nullptr;
  gint count = 0;
  std::vector<Part> parts;
  bool storable = false;
  bool marked_already = false;
  if (gtk_clipboard_wait_for_targets(clipboard_, &atoms, &count) != FALSE) {
    for (gint i = 0; i < count; ++i) {
      std::string name = atom_name(atoms[i]);
      if (name == "SAVE_TARGETS") storable = true;
      if (name == kMark.type) marked_already = true;
      if (std::find(kToolkitTargets.begin(), kToolkitTargets.end(), name) != kToolkitTargets.end()) continue;
      if (std::any_of(parts.begin(), parts.end(), [&](const Part& part) { return part.target == name; })) continue;
      // A target the engine offers without data for it (COMPOUND_TEXT on Wayland)
      // stays offered, and answers nothing, as before.
      Part part{std::move(name), GDK_NONE, 0, {}, false};
      if (GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard_, atoms[i]); data != nullptr) {
        gint length = 0;
        const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
        if (length >= 0) {
          part.type = gtk_selection_data_get_data_type(data);
          part.format = gtk_selection_data_get_format(data);
          part.bytes.assign(bytes, bytes + length);
          part.answered = true;
        }
        gtk_selection_data_free(data);
      }
      parts.push_back(std::move(part));
    }
    g_free(atoms);
  }
  // Read back in this process: nothing ran in between, the copy is still the same.
  const bool any_data = std::any_of(parts.begin(), parts.end(), [](const Part& part) { return part.answered; });
  if (any_data && !marked_already && held_here()) {
    std::vector<GtkTargetEntry> table;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      table.push_back({parts[i].target.data(), 0, static_cast<guint>(i)});
    }
    std::string mark_type(kMark.type);
    table.push_back({mark_type.data(), 0, static_cast<guint>(parts.size())});
    // Set first, kept after: setting clears the engine's copy (and any of ours).
    std::vector<Part> kept = std::move(parts);
    if (gtk_clipboard_set_with_owner(clipboard_, table.data(), static_cast<guint>(table.size()),
                                     ClipboardGuard::on_get, ClipboardGuard::on_clear, owner_.get()) != FALSE) {
      parts_ = std::move(kept);
      if (storable) gtk_clipboard_set_can_store(clipboard_, nullptr, 0);
    }
  }
  marking_ = false;
}

void ClipboardGuard::on_owner_change(GtkClipboard*, GdkEvent*, gpointer data) noexcept {
  guarded([&] { static_cast<ClipboardGuard*>(data)->mark(); });
}

void ClipboardGuard::on_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer owner) noexcept {
  guarded([&] {
    auto* guard = static_cast<ClipboardGuard*>(g_object_get_data(G_OBJECT(owner), "kelvo-clipboard-guard"));
    if (guard == nullptr) return;
    if (info == guard->parts_.size()) {
      gtk_selection_data_set(selection, gdk_atom_intern_static_string(kMark.type.data()), 8,
                             reinterpret_cast<const guchar*>(kMark.value.data()), static_cast<gint>(kMark.value.size()));
      return;
    }
    if (info > guard->parts_.size() || !guard->parts_[info].answered) return;
    const Part& part = guard->parts_[info];
    gtk_selection_data_set(selection, part.type, part.format, part.bytes.data(), static_cast<gint>(part.bytes.size()));
  });
}

void ClipboardGuard::on_clear(GtkClipboard*, gpointer owner) noexcept {
  guarded([&] {
    auto* guard = static_cast<ClipboardGuard*>(g_object_get_data(G_OBJECT(owner), "kelvo-clipboard-guard"));
    if (guard != nullptr) guard->parts_.clear();
  });
}

}  // namespace kelvo::shell::gtk

namespace kelvo::shell::gtk {

void GtkShell::clear_copied_text() {
  if (clipboard_guard_) clipboard_guard_->clear_copied_text();
}

}  // namespace kelvo::shell::gtk

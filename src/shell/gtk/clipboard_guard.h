#pragma once
// Marks every copy this process puts on the CLIPBOARD selection (the engine's, for
// the page) as a secret for clipboard managers, and clears it again on request while
// it is still ours.

#include "shell/gtk/glib_ptr.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace kelvo::shell::gtk {

class ClipboardGuard {
 public:
  // Watches the default display's CLIPBOARD from now on.
  ClipboardGuard();
  ~ClipboardGuard();
  ClipboardGuard(const ClipboardGuard&) = delete;
  ClipboardGuard& operator=(const ClipboardGuard&) = delete;

  // Empties the clipboard when this process still holds it; a copy made since by
  // another program is left alone.
  void clear_copied_text();

 private:
  struct Part {
    std::string target;
    GdkAtom type;
    int format;
    std::vector<std::uint8_t> bytes;
    bool answered;  // the engine gave data for the target
  };

  bool held_here() const;
  void mark();
  static void on_owner_change(GtkClipboard* clipboard, GdkEvent* event, gpointer data) noexcept;
  static void on_get(GtkClipboard* clipboard, GtkSelectionData* selection, guint info, gpointer owner) noexcept;
  static void on_clear(GtkClipboard* clipboard, gpointer owner) noexcept;

  GtkClipboard* clipboard_ = nullptr;  // the toolkit's, alive as long as the display
  // The owner of the marked copies: telling them apart from the engine's.
  GObjectPtr<GObject> owner_;
  std::vector<Part> parts_;  // what the marked copy offers, hint excluded
  bool marking_ = false;
  SignalConnection owner_change_;
};

}  // namespace kelvo::shell::gtk

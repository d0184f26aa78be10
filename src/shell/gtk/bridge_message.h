#pragma once
// Reading a call out of the message the web-process extension sends.

#include "shell/shell.h"

#include <glib.h>

#include <optional>
#include <string>

namespace kelvo::shell::gtk {

// What one invoke message says: who called (as the extension read it) and what.
struct InvokeMessage {
  std::string frame_url;
  std::string frame_origin;
  bool top_frame = false;
  std::string command;
  CallArguments arguments;
};

// The message's contents copied out, or nothing when its parameters are not an
// invoke. Keeps no reference to `parameters`: the engine's message, with every
// byte the page sent, is freed as soon as the engine drops it.
std::optional<InvokeMessage> read_invoke(GVariant* parameters);

}  // namespace kelvo::shell::gtk

#pragma once
// The marks a copy from the vault carries beside its text so that clipboard
// managers and history tools leave it out: the types the password managers of each
// platform write, and their contents.

#include <array>
#include <string_view>

namespace kelvo::shell {

struct ClipboardMark {
  std::string_view type;
  std::string_view value;  // the bytes offered for the type
};

// X11 and Wayland: one target that Klipper, CopyQ, GPaste, fcitx5 and cliphist
// honour, as KeePassXC and 1Password set it.
inline constexpr std::array kLinuxClipboardMarks = {
    ClipboardMark{"x-kde-passwordManagerHint", "secret"},
};

// macOS: the nspasteboard.org types, written on the same pasteboard item as the
// text. Concealed keeps it out of history; Transient says it is not to be kept at
// all. Their content is not read; an empty value is the convention.
inline constexpr std::array kMacClipboardMarks = {
    ClipboardMark{"org.nspasteboard.ConcealedType", ""},
    ClipboardMark{"org.nspasteboard.TransientType", ""},
};

}  // namespace kelvo::shell

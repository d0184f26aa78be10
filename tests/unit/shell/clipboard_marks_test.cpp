// The marks written beside a copied secret, byte for byte: a clipboard manager
// compares the type's name and the value exactly.

#include "shell/clipboard_marks.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::shell {
namespace {

TEST(ClipboardMarks, AreTheTypesThePasswordManagersWrite) {
  ASSERT_EQ(kLinuxClipboardMarks.size(), 1U);
  EXPECT_EQ(std::string(kLinuxClipboardMarks[0].type), std::string("x-kde-passwordManagerHint", 25));
  EXPECT_EQ(std::string(kLinuxClipboardMarks[0].value), std::string("secret", 6));
  // A C string for the toolkit's atom: nothing follows the name.
  EXPECT_EQ(kLinuxClipboardMarks[0].type.data()[kLinuxClipboardMarks[0].type.size()], '\0');

  ASSERT_EQ(kMacClipboardMarks.size(), 2U);
  EXPECT_EQ(std::string(kMacClipboardMarks[0].type), std::string("org.nspasteboard.ConcealedType", 30));
  EXPECT_EQ(std::string(kMacClipboardMarks[1].type), std::string("org.nspasteboard.TransientType", 30));
  EXPECT_TRUE(kMacClipboardMarks[0].value.empty());
  EXPECT_TRUE(kMacClipboardMarks[1].value.empty());
}

}  // namespace
}  // namespace kelvo::shell

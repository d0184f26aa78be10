// The GLib owners drop exactly the reference their factory took, seen through the
// moment the held value's memory is released; and reading a bridge message keeps
// nothing of it.

#include "shell/gtk/bridge_message.h"
#include "shell/gtk/glib_ptr.h"

#include <gtest/gtest.h>

#include <glib-object.h>
#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo::shell::gtk {
namespace {

// A serialised value whose bytes report when GLib frees them: every value read out
// of it (children included) shares those bytes.
struct TrackedBytes {
  // Set through the destroy callback below, so a test can tell whether the serialised data has
  // been freed.
  bool released = false;
  static void release(gpointer data) { static_cast<TrackedBytes*>(data)->released = true; }
};

// `built` serialised again as a new floating value over bytes that report their
// release; `built` itself is dropped.
GVariant* tracked_copy(GVariant* built, TrackedBytes& tracked) {
  // Sinking first makes the unref at the end balance, whether built arrived floating or already
  // owned.
  g_variant_ref_sink(built);
  // This GBytes reference goes to the destroy callback, keeping the serialised buffer alive for as
  // long as the new value reads from it.
  GBytes* serialised = g_variant_get_data_as_bytes(built);
  const GVariantType* type = g_variant_get_type(built);
  GVariant* value = g_variant_new_from_data(
      type, g_bytes_get_data(serialised, nullptr), g_bytes_get_size(serialised), TRUE,
      [](gpointer data) {
        auto* held = static_cast<std::pair<TrackedBytes*, GBytes*>*>(data);
        TrackedBytes::release(held->first);
        g_bytes_unref(held->second);
        delete held;
      },
      new std::pair<TrackedBytes*, GBytes*>(&tracked, serialised));
  // Only the copy's data reports to the tracked callback, so dropping the original here marks no
  // release.
  g_variant_unref(built);
  return value;
}

// "(say)" with a text and three bytes, floating.
GVariant* tracked_tuple(TrackedBytes& tracked) {
  return tracked_copy(g_variant_new("(s@ay)", "text", g_variant_new_bytestring("abc")), tracked);
}

enum class Made { floating, full };
enum class Taken { adopt, sink, retain };

struct VariantCase {
  const char* name;
  Made made;
  Taken taken;
  // Whether the caller still holds a reference of its own after handing the value over.
  bool caller_keeps;
};

class VariantOwnership : public testing::TestWithParam<VariantCase> {};

TEST_P(VariantOwnership, DropsExactlyTheReferenceItTook) {
  const VariantCase& c = GetParam();
  TrackedBytes tracked;
  GVariant* value = tracked_tuple(tracked);
  // ref_sink on a floating value turns the floating reference into a full one without adding a
  // count, so the caller owns exactly one reference in both cases.
  if (c.made == Made::full) value = g_variant_ref_sink(value);
  ASSERT_EQ(g_variant_is_floating(value) != FALSE, c.made == Made::floating);
  {
    GVariantPtr owner;
    switch (c.taken) {
      case Taken::adopt: owner = GVariantPtr::adopt(value); break;
      case Taken::sink: owner = GVariantPtr::sink(value); break;
      case Taken::retain: owner = GVariantPtr::retain(value); break;
    }
    // Whichever factory is used, the owner holds the same pointer and never a floating value.
    EXPECT_EQ(owner.get(), value);
    EXPECT_FALSE(g_variant_is_floating(owner.get()));
    // Moving passes the reference on without changing the count and leaves the source empty.
    GVariantPtr moved = std::move(owner);
    EXPECT_EQ(moved.get(), value);
    EXPECT_FALSE(owner);
    EXPECT_FALSE(tracked.released);
  }
  // Leaving the scope drops the owner's one reference. The data is freed then unless the caller
  // kept its own reference, which the retain case drops next.
  EXPECT_EQ(tracked.released, !c.caller_keeps);
  if (c.caller_keeps) {
    g_variant_unref(value);
    EXPECT_TRUE(tracked.released);
  }
}

// The lambda names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Factories, VariantOwnership,
    testing::Values(VariantCase{"adopt_full", Made::full, Taken::adopt, false},
                    VariantCase{"sink_floating", Made::floating, Taken::sink, false},
                    // A full reference given to sink is adopted, not referenced again.
                    VariantCase{"sink_full", Made::full, Taken::sink, false},
                    VariantCase{"retain_borrowed", Made::full, Taken::retain, true}),
    [](const testing::TestParamInfo<VariantCase>& param_info) { return std::string(param_info.param.name); });

TEST(VariantOwnership, ChildFromAnAtFormatIsAdoptedAndFreesTheParent) {
  TrackedBytes tracked;
  GVariant* parent = g_variant_ref_sink(tracked_tuple(tracked));
  GVariant* child = nullptr;
  // "@ay" gives back a new full reference to the child, and the null argument skips the text.
  g_variant_get(parent, "(&s@ay)", nullptr, &child);
  ASSERT_FALSE(g_variant_is_floating(child));
  {
    const GVariantPtr owned = GVariantPtr::adopt(child);
    // Dropping the parent must not free the data while the child still reads from it; only
    // dropping the owner does.
    g_variant_unref(parent);
    EXPECT_FALSE(tracked.released) << "the child shares the parent's bytes";
  }
  EXPECT_TRUE(tracked.released);
}

struct BytesState {
  int freed = 0;
  static void release(gpointer data) { ++static_cast<BytesState*>(data)->freed; }
};

TEST(BytesOwnership, AdoptTakesOverRetainAddsAReference) {
  static const std::uint8_t data[] = {1, 2, 3};
  // The owner takes the only reference, so leaving the scope frees the bytes once.
  BytesState adopted;
  { const GBytesPtr owner = GBytesPtr::adopt(g_bytes_new_with_free_func(data, 3, BytesState::release, &adopted)); }
  EXPECT_EQ(adopted.freed, 1);

  // Here retain adds a reference, so the free waits for the test's own unref.
  BytesState borrowed;
  GBytes* bytes = g_bytes_new_with_free_func(data, 3, BytesState::release, &borrowed);
  { const GBytesPtr owner = GBytesPtr::retain(bytes); }
  EXPECT_EQ(borrowed.freed, 0);
  g_bytes_unref(bytes);
  EXPECT_EQ(borrowed.freed, 1);
}

struct ObjectCase {
  const char* name;
  bool floating;     // made as an initially-unowned object
  bool retain;       // retained rather than adopted or sunk
};

class ObjectOwnership : public testing::TestWithParam<ObjectCase> {};

TEST_P(ObjectOwnership, FinalisedWhenTheLastOwnerGoes) {
  const ObjectCase& c = GetParam();
  // An initially-unowned type comes back with a floating reference, a plain GObject with a full
  // one.
  GObject* object = G_OBJECT(g_object_new(c.floating ? G_TYPE_INITIALLY_UNOWNED : G_TYPE_OBJECT, nullptr));
  gpointer watch = object;
  // GLib clears watch when the object is finalised, so a null watch proves the last reference
  // went.
  g_object_add_weak_pointer(object, &watch);
  {
    // The floating object is sunk and the plain one adopted. Retain adds a reference to the plain
    // object and leaves the caller its own.
    GObjectPtr<GObject> owner = c.retain ? GObjectPtr<GObject>::retain(object)
                                : c.floating ? GObjectPtr<GObject>::sink(object)
                                             : GObjectPtr<GObject>::adopt(object);
    // The copy adds a reference, so both owners must go before the object can be finalised.
    const GObjectPtr<GObject> copy = owner;
    EXPECT_FALSE(g_object_is_floating(owner.get()));
  }
  // Only the caller's reference, dropped here, still keeps the retained object alive.
  if (c.retain) {
    EXPECT_NE(watch, nullptr);
    g_object_unref(object);
  }
  EXPECT_EQ(watch, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Factories, ObjectOwnership,
                         testing::Values(ObjectCase{"adopt", false, false}, ObjectCase{"sink", true, false},
                                         ObjectCase{"retain", false, true}),
                         [](const testing::TestParamInfo<ObjectCase>& param_info) { return std::string(param_info.param.name); });

// An invoke message as the extension builds it, over bytes that report their release.
GVariant* invoke_message(TrackedBytes& tracked, bool is_bytes) {
  static const guint8 raw[] = {0, 1, 254, 255};
  // The tuple holds the frame URL, frame origin, top-frame flag, command, a bytes-or-JSON flag,
  // the JSON text and the byte array. Whichever of the last two is unused is empty, the array
  // having 4 or 0 one-byte elements. Sinking leaves the test one full reference.
  return g_variant_ref_sink(tracked_copy(
      g_variant_new("(ssbsbs@ay)", "http://127.0.0.1:8000/page", "http://127.0.0.1:8000", TRUE, "set_presence",
                    is_bytes, is_bytes ? "" : R"({"details":"x"})",
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, raw, is_bytes ? 4 : 0, 1)),
      tracked));
}

TEST(ReadInvoke, CopiesTheCallOutAndKeepsNoReferenceToTheMessage) {
  for (const bool is_bytes : {false, true}) {
    SCOPED_TRACE(is_bytes ? "bytes" : "json");
    TrackedBytes tracked;
    GVariant* parameters = invoke_message(tracked, is_bytes);
    std::optional<InvokeMessage> read = read_invoke(parameters);
    // The message is dropped before anything is checked. The release shows that read_invoke kept
    // no reference and that the fields read afterwards are copies.
    g_variant_unref(parameters);
    EXPECT_TRUE(tracked.released) << "the message outlives the call";
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->frame_url, "http://127.0.0.1:8000/page");
    EXPECT_EQ(read->frame_origin, "http://127.0.0.1:8000");
    EXPECT_TRUE(read->top_frame);
    EXPECT_EQ(read->command, "set_presence");
    if (is_bytes) {
      ASSERT_TRUE(std::holds_alternative<RawBytes>(read->arguments));
      EXPECT_EQ(std::get<RawBytes>(read->arguments).data, (std::vector<std::uint8_t>{0, 1, 254, 255}));
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(read->arguments));
      EXPECT_EQ(std::get<std::string>(read->arguments), R"({"details":"x"})");
    }
  }
}

TEST(ReadInvoke, RefusesParametersOfAnotherShape) {
  // A null pointer, a tuple of another shape, and one missing the final byte array are all
  // refused.
  EXPECT_FALSE(read_invoke(nullptr).has_value());
  const GVariantPtr wrong = GVariantPtr::sink(g_variant_new("(ss)", "a", "b"));
  EXPECT_FALSE(read_invoke(wrong.get()).has_value());
  const GVariantPtr missing_bytes = GVariantPtr::sink(g_variant_new("(ssbsbs)", "u", "o", TRUE, "c", FALSE, "{}"));
  EXPECT_FALSE(read_invoke(missing_bytes.get()).has_value());
}

}  // namespace
}  // namespace kelvo::shell::gtk

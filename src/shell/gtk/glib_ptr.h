#pragma once
// Owners for GLib, GObject and WebKit resources, so that nothing is unreffed by hand.

#include <glib-object.h>
#include <glib.h>

#include <string>
#include <utility>

namespace kelvo::shell::gtk {

// Holds one reference to a GObject (or a subclass) and drops it when it goes. The
// factory named at the call site says where the reference comes from.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static GObjectPtr adopt(T* object) {
    GObjectPtr owned;
    owned.object_ = object;
    return owned;
  }
  // Adds a reference of its own (for "transfer none" values).
  static GObjectPtr retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return adopt(object);
  }
  // Sinks a floating reference (widgets and other initially-unowned objects).
  static GObjectPtr sink(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return adopt(object);
  }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  [[nodiscard]] T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A g_malloc'ed string the caller owns ("transfer full").
class GCharPtr {
 public:
  GCharPtr() = default;
  static GCharPtr adopt(gchar* text) {
    GCharPtr owned;
    owned.text_ = text;
    return owned;
  }
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  GCharPtr(GCharPtr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  GCharPtr& operator=(GCharPtr&& other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  ~GCharPtr() { g_free(text_); }

  [[nodiscard]] const gchar* get() const { return text_; }
  [[nodiscard]] std::string str() const { return text_ != nullptr ? std::string(text_) : std::string(); }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  gchar* text_ = nullptr;
};

// A GError filled in by a call; empty until then.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (error_ != nullptr) g_error_free(error_);
  }

  GError** out() { return &error_; }
  [[nodiscard]] const GError* get() const { return error_; }
  [[nodiscard]] std::string message() const {
    return error_ != nullptr && error_->message != nullptr ? std::string(error_->message) : std::string();
  }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

// One reference to a GVariant. Which one is said where it is made, from the
// producing function's documentation:
//   adopt  - a full reference the caller owns: "@" formats of g_variant_get,
//            g_variant_get_child_value, g_dbus_connection_call_finish, ...;
//   sink   - a new value that may still be floating (g_variant_new*, a builder's end);
//            g_variant_take_ref sinks it, and adopts it when it is not floating;
//   retain - a borrowed value ("transfer none"): a reference of our own is added.
// Sinking a value that is not floating would add a reference that nobody drops.
class GVariantPtr {
 public:
  GVariantPtr() = default;
  static GVariantPtr adopt(GVariant* value) {
    GVariantPtr owned;
    owned.value_ = value;
    return owned;
  }
  static GVariantPtr sink(GVariant* value) { return adopt(value != nullptr ? g_variant_take_ref(value) : nullptr); }
  static GVariantPtr retain(GVariant* value) { return adopt(value != nullptr ? g_variant_ref(value) : nullptr); }

  GVariantPtr(const GVariantPtr&) = delete;
  GVariantPtr& operator=(const GVariantPtr&) = delete;
  GVariantPtr(GVariantPtr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  GVariantPtr& operator=(GVariantPtr&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~GVariantPtr() {
    if (value_ != nullptr) g_variant_unref(value_);
  }
  [[nodiscard]] GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  GVariant* value_ = nullptr;
};

// One reference to a GBytes: adopted ("transfer full", g_bytes_new*) or retained
// (borrowed, "transfer none").
class GBytesPtr {
 public:
  GBytesPtr() = default;
  static GBytesPtr adopt(GBytes* bytes) {
    GBytesPtr owned;
    owned.bytes_ = bytes;
    return owned;
  }
  static GBytesPtr retain(GBytes* bytes) { return adopt(bytes != nullptr ? g_bytes_ref(bytes) : nullptr); }

  GBytesPtr(const GBytesPtr&) = delete;
  GBytesPtr& operator=(const GBytesPtr&) = delete;
  GBytesPtr(GBytesPtr&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
  GBytesPtr& operator=(GBytesPtr&& other) noexcept {
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~GBytesPtr() {
    if (bytes_ != nullptr) g_bytes_unref(bytes_);
  }
  [[nodiscard]] GBytes* get() const { return bytes_; }
  explicit operator bool() const { return bytes_ != nullptr; }

 private:
  GBytes* bytes_ = nullptr;
};

// A signal handler connection, disconnected when this goes (unless the instance
// went first: the weak pointer tells).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {
    if (instance_ != nullptr) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      if (other.instance_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(other.instance_), &other.instance_);
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
      if (instance_ != nullptr) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_ != nullptr) {
      if (id_ != 0) g_signal_handler_disconnect(instance_, id_);
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace kelvo::shell::gtk

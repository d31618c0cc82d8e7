// Owning handles for the GLib objects the platform layer holds for the length
// of one call, so every early return releases them. Private to src/.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace torvelane::platform_runtime::detail {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectHandle = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorHandle = std::unique_ptr<GError, GErrorFree>;

struct GHashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using GHashTableHandle = std::unique_ptr<GHashTable, GHashTableUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharHandle = std::unique_ptr<gchar, GFree>;

// Collects a GError out-parameter and owns whatever it receives.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  GErrorHandle take() { return GErrorHandle(std::exchange(raw_, nullptr)); }
  bool set() const { return raw_ != nullptr; }
  std::string text() const { return raw_ != nullptr && raw_->message != nullptr ? raw_->message : ""; }
  const GError* get() const { return raw_; }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (raw_ != nullptr)
      g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

}  // namespace torvelane::platform_runtime::detail

#pragma once

// Owners for GLib, GObject and GIO handles. Each adopts the reference (or the allocation) it is
// given, as a "transfer full" return hands it over, and never adds one: wrap a borrowed pointer
// only after taking a reference of its own (g_object_ref, g_variant_ref_sink).

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace vx::glib {

template <class T, auto Release>
struct Releaser {
    void operator()(T* handle) const { Release(handle); }
};

// Any GObject (GDBusConnection, GAppInfo, GInputStream, GdkPixbuf, ...).
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

using ErrorPtr = std::unique_ptr<GError, Releaser<GError, g_error_free>>;
using VariantPtr = std::unique_ptr<GVariant, Releaser<GVariant, g_variant_unref>>;
using VariantIterPtr = std::unique_ptr<GVariantIter, Releaser<GVariantIter, g_variant_iter_free>>;
using BytesPtr = std::unique_ptr<GBytes, Releaser<GBytes, g_bytes_unref>>;

// A g_malloc'd buffer or string.
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};
template <class T = gchar>
using MallocPtr = std::unique_ptr<T, Free>;

// A NULL-terminated array of strings from g_strsplit and the like.
using StrvPtr = std::unique_ptr<gchar*, Releaser<gchar*, g_strfreev>>;

// A list whose elements are GObjects the list owns.
struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

// The "GError** error" out-parameter of a call, filled into an owner when the full expression
// ends: `glib::ErrorPtr error; call(..., glib::ErrorOut(error));`.
class ErrorOut {
public:
    explicit ErrorOut(ErrorPtr& owner) : m_owner(owner) {}
    ~ErrorOut() { m_owner.reset(m_raw); }
    ErrorOut(const ErrorOut&) = delete;
    ErrorOut& operator=(const ErrorOut&) = delete;

    operator GError**() { return &m_raw; }  // NOLINT(google-explicit-constructor): stands in for GError**

private:
    ErrorPtr& m_owner;
    GError* m_raw = nullptr;
};

// A GError's message, or "unknown error" for a call that failed without one.
inline const char* message_of(const GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}
inline const char* message_of(const ErrorPtr& error) { return message_of(error.get()); }

}  // namespace vx::glib

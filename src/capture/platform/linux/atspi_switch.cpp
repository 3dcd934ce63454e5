// The switch is the accessibility bus's "IsEnabled" property (interface org.a11y.Status of
// org.a11y.Bus on the session bus). On desktops that keep it in their settings the bus launcher
// stores it there too, so it outlives the session: putting it back at exit matters.

#include "capture/a11y_switch.h"

#include "common/log.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace vx::capture {
namespace {

constexpr int kTimeoutMs = 2000;
constexpr const char* kTarget = "vx_capture";

struct SessionBus {
    GDBusConnection* connection = nullptr;
    std::string error;
    SessionBus() {
        GError* raw = nullptr;
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
        if (raw != nullptr) {
            error = raw->message;
            g_error_free(raw);
        }
    }
    ~SessionBus() {
        if (connection != nullptr) g_object_unref(connection);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
};

// Calls org.freedesktop.DBus.Properties on the bus launcher; the reply, or the error's text.
GVariant* properties_call(SessionBus& bus, const char* method, GVariant* args, const char* reply_type,
                          std::string& error) {
    if (bus.connection == nullptr) {
        if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
        error = "no session bus: " + bus.error;
        return nullptr;
    }
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.connection, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method, args,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &raw);
    if (raw != nullptr) {
        error = raw->message;
        g_error_free(raw);
    }
    return reply;
}

std::optional<bool> read_flag(SessionBus& bus, const char* name, std::string& error) {
    GVariant* reply = properties_call(bus, "Get", g_variant_new("(ss)", "org.a11y.Status", name), "(v)", error);
    if (reply == nullptr) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    std::optional<bool> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        out = g_variant_get_boolean(value) != 0;
    else
        error = "not a boolean";
    g_variant_unref(value);
    return out;
}

bool write_enabled(SessionBus& bus, bool enabled, std::string& error) {
    GVariant* reply = properties_call(
        bus, "Set", g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)), "()",
        error);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

AccessibilitySwitch AccessibilitySwitch::turn_on() {
    SessionBus bus;
    std::string error;
    auto enabled = read_flag(bus, "IsEnabled", error);
    if (!enabled) {
        log::warn(kTarget, "could not read the accessibility switch; applications may not expose their trees",
                  {{"error", error}});
        return AccessibilitySwitch(false);
    }
    if (*enabled) return AccessibilitySwitch(false);
    if (!write_enabled(bus, true, error)) {
        log::warn(kTarget, "could not turn the accessibility switch on; applications may not expose their trees",
                  {{"error", error}});
        return AccessibilitySwitch(false);
    }
    log::info(kTarget, "accessibility switch turned on while the program runs");
    return AccessibilitySwitch(true);
}

void AccessibilitySwitch::restore() {
    if (!m_turned_on) return;
    m_turned_on = false;
    SessionBus bus;
    std::string error;
    if (read_flag(bus, "ScreenReaderEnabled", error).value_or(false)) {
        log::info(kTarget, "accessibility switch left on: a screen reader runs");
        return;
    }
    if (!write_enabled(bus, false, error)) {
        log::warn(kTarget, "could not turn the accessibility switch back off", {{"error", error}});
        return;
    }
    log::info(kTarget, "accessibility switch turned back off");
}

}  // namespace vx::capture

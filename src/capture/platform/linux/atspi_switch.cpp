// The switch is the accessibility bus's "IsEnabled" property (interface org.a11y.Status of
// org.a11y.Bus on the session bus). On desktops that keep it in their settings the bus launcher
// stores it there too, so it outlives the session: putting it back at exit matters.

#include "capture/a11y_switch.h"

#include "common/log.h"
#include "common/platform/linux/glib_handles.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace vx::capture {
namespace {

constexpr int kTimeoutMs = 2000;
constexpr const char* kTarget = "vx_capture";

struct SessionBus {
    glib::ObjectPtr<GDBusConnection> connection;
    std::string error;
    SessionBus() {
        glib::ErrorPtr raw;
        connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::ErrorOut(raw)));
        if (raw) error = raw->message;
    }
};

// Calls org.freedesktop.DBus.Properties on the bus launcher; the reply, or the error's text.
glib::VariantPtr properties_call(SessionBus& bus, const char* method, GVariant* args, const char* reply_type,
                                 std::string& error) {
    // The floating arguments are ours from here, so every way out drops them; the call takes its own
    // reference.
    const glib::VariantPtr owned_args(args != nullptr ? g_variant_ref_sink(args) : nullptr);
    if (!bus.connection) {
        error = "no session bus: " + bus.error;
        return nullptr;
    }
    glib::ErrorPtr raw;
    glib::VariantPtr reply(g_dbus_connection_call_sync(bus.connection.get(), "org.a11y.Bus", "/org/a11y/bus",
                                                       "org.freedesktop.DBus.Properties", method, owned_args.get(),
                                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
                                                       nullptr, glib::ErrorOut(raw)));
    if (raw) error = raw->message;
    return reply;
}

std::optional<bool> read_flag(SessionBus& bus, const char* name, std::string& error) {
    glib::VariantPtr reply = properties_call(bus, "Get", g_variant_new("(ss)", "org.a11y.Status", name), "(v)", error);
    if (!reply) return std::nullopt;
    GVariant* unboxed = nullptr;
    g_variant_get(reply.get(), "(v)", &unboxed);
    const glib::VariantPtr value(unboxed);
    std::optional<bool> out;
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
        out = g_variant_get_boolean(value.get()) != 0;
    else
        error = "not a boolean";
    return out;
}

bool write_enabled(SessionBus& bus, bool enabled, std::string& error) {
    const glib::VariantPtr reply = properties_call(
        bus, "Set", g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)), "()",
        error);
    return reply != nullptr;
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

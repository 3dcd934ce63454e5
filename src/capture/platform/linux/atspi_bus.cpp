#include "capture/platform/linux/atspi_bus.h"

#include "common/env.h"

#include <cstdio>

namespace vx::capture::atspi {
namespace {

constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr int kConnectTimeoutMs = 2000;

Result<std::string, CaptureError> bus_address() {
    if (auto address = env_var("AT_SPI_BUS_ADDRESS"); address && !address->empty()) return *address;
    glib::ErrorPtr error;
    glib::ObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::ErrorOut(error)));
    if (!session)
        return fail(CaptureError::unavailable(std::string("no accessibility bus (session bus: ") +
                                              glib::message_of(error) + ")"));
    glib::VariantPtr reply(g_dbus_connection_call_sync(
        session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, kConnectTimeoutMs, nullptr, glib::ErrorOut(error)));
    session.reset();
    if (!reply)
        return fail(CaptureError::unavailable(std::string("no accessibility bus (org.a11y.Bus: ") +
                                              glib::message_of(error) + ")"));
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    if (address == nullptr || *address == '\0')
        return fail(CaptureError::unavailable("no accessibility bus (empty address)"));
    return std::string(address);
}

}  // namespace

bool ObjectRef::valid() const { return !bus_name.empty() && !path.empty() && path != kNullPath; }

ObjectRef object_ref(GVariant* so) {
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    g_variant_get(so, "(&s&o)", &name, &path);
    return ObjectRef{name != nullptr ? name : "", path != nullptr ? path : ""};
}

ObjectRef desktop() { return ObjectRef{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}; }

Result<std::shared_ptr<Bus>, CaptureError> Bus::connect(int call_timeout_ms) {
    auto address = bus_address();
    if (!address) return fail(std::move(address).error());
    glib::ErrorPtr error;
    glib::ObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, glib::ErrorOut(error)));
    if (!connection)
        return fail(CaptureError::unavailable(std::string("no accessibility bus (") + glib::message_of(error) + ")"));
    // A closed bus must not end the program; the next query connects again.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return std::shared_ptr<Bus>(new Bus(std::move(connection), call_timeout_ms));
}

bool Bus::closed() const { return g_dbus_connection_is_closed(m_connection.get()) != 0; }

Result<glib::VariantPtr, CallFailure> Bus::call(const ObjectRef& object, const char* interface, const char* method,
                                                GVariant* args, const char* reply_type) const {
    // The floating arguments are ours from here, so every way out drops them; the call takes its own
    // reference.
    const glib::VariantPtr owned_args(args != nullptr ? g_variant_ref_sink(args) : nullptr);
    if (!object.valid()) return fail(CallFailure::Error);
    glib::ErrorPtr error;
    glib::VariantPtr reply(g_dbus_connection_call_sync(
        m_connection.get(), object.bus_name.c_str(), object.path.c_str(), interface, method, owned_args.get(),
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, m_timeout_ms, nullptr, glib::ErrorOut(error)));
    if (reply) return reply;
    const bool timed_out = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                           g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                           g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
    return fail(timed_out ? CallFailure::Timeout : CallFailure::Error);
}

Result<glib::VariantPtr, CallFailure> Bus::property(const ObjectRef& object, const char* interface,
                                                    const char* name) const {
    auto reply = call(object, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return fail(reply.error());
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    return glib::VariantPtr(value);
}

Result<pid_t, CallFailure> Bus::process_of(const std::string& bus_name) {
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_pids.find(bus_name); found != m_pids.end()) return found->second;
    }
    auto reply = call(ObjectRef{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (!reply) return fail(reply.error());
    guint32 pid = 0;
    g_variant_get(reply->get(), "(u)", &pid);
    std::lock_guard lock(m_mutex);
    m_pids[bus_name] = static_cast<pid_t>(pid);
    return static_cast<pid_t>(pid);
}

Result<std::shared_ptr<Bus>, CaptureError> shared_bus() {
    constexpr int kCallTimeoutMs = 500;
    // One connection per process, like the platform's own accessibility client; it is dropped and
    // made again only when the bus has closed it.
    static std::mutex mutex;
    static std::shared_ptr<Bus> bus;
    static bool reported = false;
    std::lock_guard lock(mutex);
    if (bus && !bus->closed()) return bus;
    bus.reset();
    auto connected = Bus::connect(kCallTimeoutMs);
    if (!connected) {
        if (!reported) std::fprintf(stderr, "vx-capture(linux/a11y): %s\n", connected.error().text().c_str());
        reported = true;
        return fail(std::move(connected).error());
    }
    if (reported) std::fprintf(stderr, "vx-capture(linux/a11y): connected to the accessibility bus\n");
    reported = false;
    bus = std::move(*connected);
    return bus;
}

}  // namespace vx::capture::atspi

#include "capture/platform/linux/atspi_query.h"

namespace vx::capture::atspi {

std::optional<glib::VariantPtr> Query::call(const ObjectRef& object, const char* interface, const char* method,
                                            GVariant* args, const char* reply_type) {
    // The floating arguments are ours from here, so a stalled query drops them too.
    const glib::VariantPtr owned_args(args != nullptr ? g_variant_ref_sink(args) : nullptr);
    if (m_stalled) return std::nullopt;
    return keep(m_bus->call(object, interface, method, owned_args.get(), reply_type));
}

std::optional<glib::VariantPtr> Query::property(const ObjectRef& object, const char* interface, const char* name) {
    if (m_stalled) return std::nullopt;
    return keep(m_bus->property(object, interface, name));
}

std::optional<pid_t> Query::process_of(const std::string& bus_name) {
    if (m_stalled) return std::nullopt;
    auto pid = m_bus->process_of(bus_name);
    if (!pid) {
        m_stalled = pid.error() == CallFailure::Timeout;
        return std::nullopt;
    }
    return *pid;
}

std::optional<glib::VariantPtr> Query::keep(Result<glib::VariantPtr, CallFailure> reply) {
    if (reply) return std::move(*reply);
    if (reply.error() == CallFailure::Timeout) m_stalled = true;
    return std::nullopt;
}

}  // namespace vx::capture::atspi

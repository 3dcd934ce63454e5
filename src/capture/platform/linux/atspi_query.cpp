#include "capture/platform/linux/atspi_query.h"

namespace vx::capture::atspi {

std::optional<Variant> Query::call(const ObjectRef& object, const char* interface, const char* method, GVariant* args,
                                   const char* reply_type) {
    if (m_stalled) {
        if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
        return std::nullopt;
    }
    return keep(m_bus->call(object, interface, method, args, reply_type));
}

std::optional<Variant> Query::property(const ObjectRef& object, const char* interface, const char* name) {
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

std::optional<Variant> Query::keep(Result<Variant, CallFailure> reply) {
    if (reply) return std::move(*reply);
    if (reply.error() == CallFailure::Timeout) m_stalled = true;
    return std::nullopt;
}

}  // namespace vx::capture::atspi

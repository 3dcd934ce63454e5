#pragma once

// One accessibility query's use of the bus, with its time budget: after a call times out the
// query asks nothing more, so an application that stopped answering costs one time-out per query,
// not one per element.
//
// Thread rules: a Query belongs to the tree session that made it and is used only on that
// session's thread.

#ifndef __linux__
#error "Linux only"
#endif

#include "capture/platform/linux/atspi_bus.h"

#include <gio/gio.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace vx::capture::atspi {

class Query {
public:
    explicit Query(std::shared_ptr<Bus> bus) : m_bus(std::move(bus)) {}

    // As Bus::call and Bus::property; nothing on failure and, once stalled, without asking.
    std::optional<glib::VariantPtr> call(const ObjectRef& object, const char* interface, const char* method,
                                         GVariant* args, const char* reply_type);
    std::optional<glib::VariantPtr> property(const ObjectRef& object, const char* interface, const char* name);
    std::optional<pid_t> process_of(const std::string& bus_name);

private:
    std::optional<glib::VariantPtr> keep(Result<glib::VariantPtr, CallFailure> reply);

    std::shared_ptr<Bus> m_bus;
    bool m_stalled = false;
};

using QueryPtr = std::shared_ptr<Query>;

}  // namespace vx::capture::atspi

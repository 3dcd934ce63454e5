#include "shell/command_gate.h"

namespace vx::shell {
namespace {

constexpr std::string_view kFamilyPrefix = "plugin:";

GatedCommand family_command(std::string_view name) {
    GatedCommand gated{CommandRoute::Family, std::string(name.substr(kFamilyPrefix.size())), {}};
    if (auto bar = gated.family.find('|'); bar != std::string::npos) {
        gated.command = gated.family.substr(bar + 1);
        gated.family.resize(bar);
        if (auto second = gated.command.find('|'); second != std::string::npos) gated.command.resize(second);
    }
    return gated;
}

}  // namespace

GatedCommand CommandGate::pass(const std::string& name, std::string_view window_label, bool local) const {
    const bool family = name.rfind(kFamilyPrefix, 0) == 0;
    const bool own_listed = m_allow_list != nullptr && m_allow_list->own_commands_listed();
    if (!family && local && !own_listed) return GatedCommand{CommandRoute::Program, {}, {}};
    const bool allowed = m_allow_list != nullptr &&
                         m_allow_list->allows(name, config::CallerInfo{window_label, window_label, local});
    if (!allowed) return GatedCommand{};
    // A listed own command, were the program to list them.
    if (!family) return GatedCommand{CommandRoute::Program, {}, {}};
    return family_command(name);
}

}  // namespace vx::shell

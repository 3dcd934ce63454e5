#pragma once

// The allow-list gate every page command passes before it reaches a body. The program's own
// commands (snake_case names, which the program does not list) from a page of our own origin go
// straight to the program's command hook; every other call must have a grant in the allow list
// that fits the calling window and origin. A "plugin:<family>|<command>" call that passes goes to
// its built-in family.

#include "config/allow_list.h"

#include <string>
#include <string_view>

namespace vx::shell {

enum class CommandRoute {
    Refused,  // answered "Command <name> not allowed by ACL"
    Program,  // the program's command hook (src/app/dispatcher.cpp)
    Family,   // a built-in family, "plugin:<family>|<command>"
};

struct GatedCommand {
    CommandRoute route = CommandRoute::Refused;
    // For a family: its name and the command, the part after "|" up to a second "|" (empty
    // without one).
    std::string family;
    std::string command;
};

class CommandGate {
public:
    // Without a list only the program's own commands from our own pages pass.
    explicit CommandGate(const config::CommandAllowList* allow_list) : m_allow_list(allow_list) {}

    // `window_label` is the calling window's (empty without one); `local` whether its page is of
    // our own origin. Any thread: the list is fixed.
    [[nodiscard]] GatedCommand pass(const std::string& name, std::string_view window_label, bool local) const;

private:
    const config::CommandAllowList* m_allow_list;
};

}  // namespace vx::shell

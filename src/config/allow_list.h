#pragma once

// The shell commands the page may call: keys "plugin:<family>|<command>", each granted to content
// the shell serves itself ("local") in the window "main" only. The table is fixed at build time.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vx::config {

struct CommandGrant {
    std::vector<std::string> windows;   // window-label patterns (literal labels here)
    std::vector<std::string> webviews;  // webview-label patterns
    bool local = true;                  // granted to local content only
};

struct CallerInfo {
    std::string_view window_label;
    std::string_view webview_label;
    bool local = false;
};

class CommandAllowList {
public:
    // The program's table: 99 keys in eleven families.
    static const CommandAllowList& program();

    // True when the key (compared byte for byte) has a grant that fits the caller.
    bool allows(std::string_view key, const CallerInfo& caller) const;
    std::size_t size() const { return m_grants.size(); }
    const std::map<std::string, std::vector<CommandGrant>, std::less<>>& entries() const { return m_grants; }

    // When true the program's own commands would need entries too; off in this program.
    bool own_commands_listed() const { return false; }

private:
    std::map<std::string, std::vector<CommandGrant>, std::less<>> m_grants;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> m_denied;
};

}  // namespace vx::config

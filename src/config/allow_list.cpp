#include "config/allow_list.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace vx::config {
namespace {

struct Family {
    const char* name;
    std::initializer_list<const char*> commands;
};

// The granted commands of each family: the families' default sets plus window dragging.
const Family kGranted[] = {
    {"app",
     {"app_shell_version", "bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                "scale_factor",       "scene_identifier",   "theme",           "title",
                "start_dragging"}},
    {"process", {"exit", "restart"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};

bool label_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return p == label; });
}

}  // namespace

const CommandAllowList& CommandAllowList::program() {
    static const CommandAllowList table = [] {
        CommandAllowList t;
        const CommandGrant grant{{"main"}, {}, true};
        for (const auto& family : kGranted)
            for (const char* command : family.commands)
                t.m_grants[std::string("plugin:") + family.name + "|" + command].push_back(grant);
        return t;
    }();
    return table;
}

bool CommandAllowList::allows(std::string_view key, const CallerInfo& caller) const {
    if (m_denied.find(key) != m_denied.end()) return false;
    auto it = m_grants.find(key);
    if (it == m_grants.end()) return false;
    for (const auto& grant : it->second) {
        if (grant.local != caller.local) continue;
        if (label_matches(grant.webviews, caller.webview_label) || label_matches(grant.windows, caller.window_label))
            return true;
    }
    return false;
}

}  // namespace vx::config

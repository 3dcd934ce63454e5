#include "capture/role_map.h"

#include <array>
#include <utility>

namespace vx::capture {
namespace {

constexpr auto kRoles = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"push button", "button"},
    {"toggle button", "button"},
    {"button", "button"},
    {"push button menu", "split button"},
    {"entry", "edit"},
    {"password text", "edit"},
    {"editbar", "edit"},
    {"terminal", "edit"},
    {"label", "text"},
    {"static", "text"},
    {"caption", "text"},
    {"heading", "text"},
    {"paragraph", "text"},
    {"frame", "window"},
    {"window", "window"},
    {"dialog", "window"},
    {"alert", "window"},
    {"file chooser", "window"},
    {"color chooser", "window"},
    {"internal frame", "window"},
    {"desktop frame", "pane"},
    {"filler", "pane"},
    {"panel", "pane"},
    {"scroll pane", "pane"},
    {"split pane", "pane"},
    {"viewport", "pane"},
    {"layered pane", "pane"},
    {"root pane", "pane"},
    {"glass pane", "pane"},
    {"option pane", "pane"},
    {"section", "pane"},
    {"form", "pane"},
    {"grouping", "group"},
    {"check box", "check box"},
    {"radio button", "radio button"},
    {"combo box", "combo box"},
    {"list", "list"},
    {"list box", "list"},
    {"list item", "list item"},
    {"menu", "menu"},
    {"menu bar", "menu bar"},
    {"menu item", "menu item"},
    {"check menu item", "menu item"},
    {"radio menu item", "menu item"},
    {"tearoff menu item", "menu item"},
    {"page tab", "tab item"},
    {"page tab list", "tab"},
    {"scroll bar", "scroll bar"},
    {"slider", "slider"},
    {"spin button", "spinner"},
    {"table", "table"},
    {"tree table", "tree"},
    {"table cell", "data item"},
    {"table column header", "header item"},
    {"table row header", "header item"},
    {"column header", "header item"},
    {"row header", "header item"},
    {"tree", "tree"},
    {"tree item", "tree item"},
    {"link", "hyperlink"},
    {"document web", "document"},
    {"document frame", "document"},
    {"document text", "document"},
    {"document email", "document"},
    {"document spreadsheet", "document"},
    {"document presentation", "document"},
    {"image", "image"},
    {"icon", "image"},
    {"desktop icon", "image"},
    {"tool bar", "tool bar"},
    {"tool tip", "tool tip"},
    {"status bar", "status bar"},
    {"progress bar", "progress bar"},
    {"separator", "separator"},
    {"title bar", "title bar"},
    {"calendar", "calendar"},
});

}  // namespace

std::string uia_role_from_atspi(std::string_view atspi_role, bool editable) {
    if (atspi_role == "text") return editable ? "edit" : "text";
    for (const auto& [atspi, uia] : kRoles)
        if (atspi == atspi_role) return std::string(uia);
    return std::string(atspi_role);
}

}  // namespace vx::capture

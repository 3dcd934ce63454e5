#include "app/commands.h"

namespace vx::app {

CommandResult get_theme(AppState& state) {
    store::Store store = VX_TRY(open_store(state));
    auto theme = store.get_setting<std::string>(store::kThemeSettingKey);
    if (!theme) return fail(theme.error().text());
    // Not checked against the known keys: the page decides what it can show.
    if (!*theme) return ordered_json(nullptr);
    return ordered_json(**theme);
}

CommandResult set_theme(AppState& state, const std::string& theme) {
    if (theme != "cream" && theme != "white" && theme != "dark") return fail("unknown theme: " + theme);
    store::Store store = VX_TRY(open_store(state));
    auto stored = store.set_setting(store::kThemeSettingKey, vx::json(theme));
    if (!stored) return fail(stored.error().text());
    return ordered_json(nullptr);
}

CommandResult resize_window(shell::Window& window, double width, double height) {
    auto sized = window.set_inner_size(width, height);
    if (!sized) return fail(sized.error().message);
    return ordered_json(nullptr);
}

}  // namespace vx::app

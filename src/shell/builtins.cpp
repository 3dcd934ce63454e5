#include "shell/builtins.h"

#include "shell/resources.h"

#include <cmath>
#include <limits>

namespace vx::shell {
namespace {

class AppFamily : public Plugin {
public:
    std::string name() const override { return "app"; }
    bool handle(PluginCall& call) override {
        const auto& config = call.app.context().config;
        if (call.command == "version") return call.responder->resolve(config.version_text), true;
        if (call.command == "name") return call.responder->resolve(config.product_name), true;
        if (call.command == "identifier") return call.responder->resolve(config.identifier), true;
        if (call.command == "app_shell_version") return call.responder->resolve(kShellVersion), true;
        if (call.command == "supports_multiple_windows") return call.responder->resolve(true), true;
        return false;
    }
};

ordered_json physical_size(double w, double h, double scale) {
    return ordered_json{{"width", std::lround(w * scale)}, {"height", std::lround(h * scale)}};
}

class WindowFamily : public Plugin {
public:
    std::string name() const override { return "window"; }
    bool handle(PluginCall& call) override {
        std::shared_ptr<Window> window = call.window;
        if (auto label = call.args.find("label"); label != call.args.end() && label->is_string()) {
            window = call.app.get_window(label->get<std::string>());
        }
        const std::string& c = call.command;
        if (c == "get_all_windows") {
            ordered_json labels = ordered_json::array();
            if (call.window) labels.push_back(call.window->label());
            return call.responder->resolve(labels), true;
        }
        if (!window) return call.responder->reject("window not found"), true;
        if (c == "start_dragging" || c == "internal_toggle_maximize") {
            auto done = c == "start_dragging" ? window->start_dragging() : window->toggle_maximize();
            if (!done) return call.responder->reject(done.error().message), true;
            return call.responder->resolve(nullptr), true;
        }
        WindowInfo i = window->info();
        if (c == "inner_size")
            return call.responder->resolve(physical_size(i.inner_width, i.inner_height, i.scale)), true;
        if (c == "outer_size")
            return call.responder->resolve(physical_size(i.outer_width, i.outer_height, i.scale)), true;
        if (c == "inner_position" || c == "outer_position")
            return call.responder->resolve(ordered_json{{"x", i.x}, {"y", i.y}}), true;
        if (c == "scale_factor") return call.responder->resolve(i.scale), true;
        if (c == "title") return call.responder->resolve(i.title), true;
        const std::pair<const char*, bool> flags[] = {
            {"is_focused", i.focused},     {"is_maximized", i.maximized},     {"is_minimized", i.minimized},
            {"is_visible", i.visible},     {"is_fullscreen", i.fullscreen},   {"is_resizable", i.resizable},
            {"is_decorated", i.decorated}, {"is_maximizable", i.maximizable}, {"is_minimizable", i.minimizable},
            {"is_closable", i.closable},   {"is_enabled", i.enabled},         {"is_always_on_top", i.always_on_top},
        };
        for (const auto& [flag, value] : flags)
            if (c == flag) return call.responder->resolve(value), true;
        return false;
    }
};

class ResourcesFamily : public Plugin {
public:
    std::string name() const override { return "resources"; }
    bool handle(PluginCall& call) override {
        if (call.command != "close") return false;
        auto rid = call.args.find("rid");
        if (rid == call.args.end() || !rid->is_number_unsigned())
            return call.responder->reject("invalid args `rid` for command `close`: expected a resource id"), true;
        auto table = call.app.state<ResourceTable>();
        const std::uint64_t id = rid->get<std::uint64_t>();
        // Ids are 32-bit: a larger number names no resource rather than a truncated one.
        if (!table || id > std::numeric_limits<std::uint32_t>::max() || !table->close(static_cast<std::uint32_t>(id)))
            return call.responder->reject("resource id " + std::to_string(rid->get<std::uint64_t>()) + " is invalid"),
                   true;
        return call.responder->resolve(nullptr), true;
    }
};

class ProcessFamily : public Plugin {
public:
    std::string name() const override { return "process"; }
    bool handle(PluginCall& call) override {
        if (call.command == "exit") {
            int code = 0;
            if (auto c = call.args.find("code"); c != call.args.end() && c->is_number_integer()) code = c->get<int>();
            call.responder->resolve(nullptr);
            call.app.exit(code);
            return true;
        }
        if (call.command == "restart") {
            call.responder->resolve(nullptr);
            call.app.restart();
            return true;
        }
        return false;
    }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> make_builtin_plugins() {
    std::vector<std::unique_ptr<Plugin>> out;
    out.push_back(std::make_unique<AppFamily>());
    out.push_back(std::make_unique<WindowFamily>());
    out.push_back(std::make_unique<ResourcesFamily>());
    return out;
}

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessFamily>(); }

}  // namespace vx::shell

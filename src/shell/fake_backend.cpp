#include "shell/fake_backend.h"

#include <optional>
#include <string>
#include <string_view>

namespace vx::shell {

FakeWindow::FakeWindow(FakeBackend* backend, config::MainWindowConfig config)
    : m_backend(backend), m_config(std::move(config)), m_width(m_config.width), m_height(m_config.height) {}

Result<void, ShellError> FakeWindow::set_inner_size(double width, double height) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_destroyed) return fail(ShellError{"window is gone"});
    m_width = width;
    m_height = height;
    m_ops.push_back("set_inner_size " + std::to_string(width) + "x" + std::to_string(height));
    return {};
}

Result<void, ShellError> FakeWindow::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_destroyed) return fail(ShellError{"window is gone"});
        if (fail_close) return fail(ShellError{*fail_close});
        m_ops.push_back("close");
    }
    // Like a real loop: the close request is handled after the current call returns.
    m_backend->post([self = shared_from_this()] {
        self->m_backend->core()->on_window_event(*self, WindowEvent::CloseRequested);
        self->destroy();
    });
    return {};
}

Result<void, ShellError> FakeWindow::start_dragging() { return record("start_dragging"); }
Result<void, ShellError> FakeWindow::toggle_maximize() { return record("toggle_maximize"); }
Result<void, ShellError> FakeWindow::unminimize() { return record("unminimize"); }
Result<void, ShellError> FakeWindow::set_focus() { return record("set_focus"); }

Result<void, ShellError> FakeWindow::record(std::string operation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ops.push_back(std::move(operation));
    return {};
}

WindowInfo FakeWindow::info() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    WindowInfo i;
    i.inner_width = i.outer_width = m_width;
    i.inner_height = i.outer_height = m_height;
    i.visible = !m_destroyed;
    i.resizable = m_config.resizable;
    i.decorated = m_config.decorations;
    i.title = m_config.title;
    return i;
}

void FakeWindow::evaluate_script(const std::string& script) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scripts.push_back(script);
    }
    if (on_delivery) {
        auto all = deliveries();
        if (!all.empty()) on_delivery(all.back());
    }
}

namespace {

// The JSON text of a delivery's single-quoted string, its escapes undone: a backslash before a
// quote or a backslash, \xHH and \uHHHH (U+2028, U+2029).
std::optional<std::string> delivered_text(std::string_view quoted) {
    std::string text;
    text.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            text += quoted[i];
            continue;
        }
        if (++i >= quoted.size()) return std::nullopt;
        const char kind = quoted[i];
        if (kind == '\\' || kind == '\'') {
            text += kind;
            continue;
        }
        const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
        if (digits == 0 || i + digits >= quoted.size()) return std::nullopt;
        const unsigned long code = std::stoul(std::string(quoted.substr(i + 1, digits)), nullptr, 16);
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else {  // U+2028 or U+2029, as UTF-8
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
        i += digits;
    }
    return text;
}

}  // namespace

std::vector<Delivery> FakeWindow::deliveries() const {
    // Taken apart by hand: a regular expression over a large answer (a long session list) recurses
    // once per character and runs out of stack.
    static constexpr std::string_view prefix = "window.__VX__ && window.__VX__._deliver(";
    static constexpr std::string_view suffix = "');";
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Delivery> out;
    for (const std::string_view s : m_scripts) {
        if (s.size() < prefix.size() + suffix.size() || s.substr(0, prefix.size()) != prefix ||
            s.substr(s.size() - suffix.size()) != suffix)
            continue;
        const std::string_view rest = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
        const std::size_t digits = rest.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string_view::npos || rest.substr(digits, 3) != ", '") continue;
        auto text = delivered_text(rest.substr(digits + 3));
        auto payload = text ? parse_ordered_json(*text) : std::nullopt;
        out.push_back(Delivery{std::stoull(std::string(rest.substr(0, digits))), payload ? *payload : ordered_json()});
    }
    return out;
}

std::vector<std::string> FakeWindow::operations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ops;
}

void FakeWindow::page_message(const std::string& text, bool local) {
    m_backend->core()->on_page_message(shared_from_this(), text, local);
}

void FakeWindow::destroy() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_destroyed) return;
        m_destroyed = true;
    }
    auto self = shared_from_this();
    m_backend->core()->on_window_event(*self, WindowEvent::Destroyed);
    m_backend->core()->on_window_gone(*self);
}

FakeBackend::FakeBackend() : m_main(std::this_thread::get_id()) {}

Result<void, ShellError> FakeBackend::init() {
    if (fail_init) return fail(ShellError{*fail_init});
    return {};
}

Result<std::shared_ptr<Window>, ShellError> FakeBackend::create_window(const config::MainWindowConfig& config) {
    if (fail_window) return fail(ShellError{*fail_window});
    auto window = std::make_shared<FakeWindow>(this, config);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windows.push_back(window);
    return std::shared_ptr<Window>(window);
}

std::shared_ptr<FakeWindow> FakeBackend::window(const std::string& label) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& w : m_windows)
        if (w->label() == label) return w;
    return nullptr;
}

void FakeBackend::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_posted.notify_all();
}

void FakeBackend::run_pending() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

void FakeBackend::run_until(const std::function<bool()>& done) {
    for (;;) {
        run_pending();
        if (done()) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_posted.wait(lock, [&] { return !m_tasks.empty(); });
    }
}

void FakeBackend::run_loop() {
    for (;;) {
        run_pending();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_quit) return;
        m_posted.wait(lock, [&] { return !m_tasks.empty() || m_quit; });
        if (m_quit && m_tasks.empty()) return;
    }
}

void FakeBackend::quit() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_posted.notify_all();
}

}  // namespace vx::shell

#include "shell/platform/linux/ordered_input.h"

#include "common/log.h"

#include <algorithm>

namespace vx::shell {
namespace {

// How often the page is asked while events are held, and how long its count may stand still
// before the held events go on anyway (a key the page never saw must not hold clicks for good).
constexpr guint kAskEveryMs = 4;
constexpr gint64 kStallUs = 1'000'000;

bool is_button(const GdkEvent* event) {
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: return true;
    default: return false;
    }
}

}  // namespace

const char* OrderedInput::page_script() {
    return "(function () {"
           "  var seen = 0;"
           "  Object.defineProperty(window, '__vxKeysSeen', { get: function () { return seen; } });"
           "  window.addEventListener('keydown', function (e) { if (e.isTrusted) seen++; }, true);"
           "})();";
}

void OrderedInput::attach(WebKitWebView* view) {
    m_view = view;
    m_cancel.reset(g_cancellable_new());
    g_signal_connect(view, "key-press-event", G_CALLBACK(&OrderedInput::on_key), this);
    g_signal_connect(view, "key-release-event", G_CALLBACK(&OrderedInput::on_key), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&OrderedInput::on_button), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(&OrderedInput::on_button), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&OrderedInput::on_load), this);
}

void OrderedInput::detach() {
    if (m_view == nullptr) return;
    g_signal_handlers_disconnect_by_data(m_view, this);
    // A look at the page still under way ends cancelled and touches nothing of ours.
    g_cancellable_cancel(m_cancel.get());
    m_cancel.reset();
    // Only a timer still attached has an id here (on_tick clears it when it ends the source), so
    // the removal finds it.
    if (m_timer != 0) g_source_remove(m_timer);
    m_timer = 0;
    m_held.clear();
    m_view = nullptr;
}

gboolean OrderedInput::on_key(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<OrderedInput*>(data);
    if (self->m_replaying) return FALSE;
    if (!self->m_held.empty()) {
        self->m_held.emplace_back(gdk_event_copy(event));
        return TRUE;
    }
    if (event->type == GDK_KEY_PRESS) self->count_press(event->key);
    return FALSE;
}

gboolean OrderedInput::on_button(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<OrderedInput*>(data);
    if (self->m_replaying) return FALSE;
    return self->hold(event) ? TRUE : FALSE;
}

void OrderedInput::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<OrderedInput*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document counts from nothing; what was held for the old one goes on at once.
    self->m_keys_sent = self->m_keys_seen = 0;
    self->m_recent.clear();
    self->release_held();
}

void OrderedInput::count_press(const GdkEventKey& key) {
    // The view hands a key its page left unhandled back to GTK as the same event again (for the
    // toolkit's own key bindings); that one reached the page already and is not counted twice.
    const Recent mark{key.time, key.hardware_keycode, key.state};
    if (std::find(m_recent.begin(), m_recent.end(), mark) != m_recent.end()) return;
    if (m_recent.size() == kRecentKeys) m_recent.erase(m_recent.begin());
    m_recent.push_back(mark);
    ++m_keys_sent;
}

bool OrderedInput::hold(GdkEvent* event) {
    if (m_held.empty() && m_keys_seen >= m_keys_sent) return false;
    m_held.emplace_back(gdk_event_copy(event));
    if (m_held.size() == 1) {
        m_progress_at = g_get_monotonic_time();
        ask_page();
        m_timer = g_timeout_add(kAskEveryMs, &OrderedInput::on_tick, this);
    }
    return true;
}

gboolean OrderedInput::on_tick(gpointer data) {
    auto* self = static_cast<OrderedInput*>(data);
    if (self->m_held.empty()) {
        self->m_timer = 0;
        return G_SOURCE_REMOVE;
    }
    if (g_get_monotonic_time() - self->m_progress_at > kStallUs) {
        log::debug("vistrel_app_lib", "the page stopped counting keys; held input goes on",
                   {{"count", std::to_string(self->m_keys_sent - self->m_keys_seen)}});
        self->m_keys_seen = self->m_keys_sent;
        self->release_held();
    } else if (!self->m_asking) {
        self->ask_page();
    }
    if (!self->m_held.empty()) return G_SOURCE_CONTINUE;
    self->m_timer = 0;
    return G_SOURCE_REMOVE;
}

void OrderedInput::ask_page() {
    m_asking = true;
    static const char kAsk[] = "window.__vxKeysSeen";
    webkit_web_view_evaluate_javascript(m_view, kAsk, sizeof kAsk - 1, nullptr, nullptr, m_cancel.get(),
                                        &OrderedInput::on_count, this);
}

void OrderedInput::on_count(GObject* view, GAsyncResult* result, gpointer data) {
    glib::ErrorPtr error;
    const glib::ObjectPtr<JSCValue> value(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, glib::ErrorOut(error)));
    if (value == nullptr) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // detached: `data` may be gone
        static_cast<OrderedInput*>(data)->m_asking = false;
        return;
    }
    auto* self = static_cast<OrderedInput*>(data);
    if (jsc_value_is_number(value.get())) {
        const double count = jsc_value_to_double(value.get());
        const auto seen = count > 0 ? static_cast<std::uint64_t>(count) : 0;
        if (seen != self->m_keys_seen) {
            self->m_keys_seen = seen;
            self->m_progress_at = g_get_monotonic_time();
        }
    }
    self->m_asking = false;
    self->release_held();
}

void OrderedInput::release_held() {
    m_replaying = true;
    std::size_t done = 0;
    for (; done < m_held.size(); ++done) {
        GdkEvent* event = m_held[done].get();
        // A click after keys still on their way waits for them.
        if (is_button(event) && m_keys_seen < m_keys_sent) break;
        if (event->type == GDK_KEY_PRESS) count_press(event->key);
        gtk_main_do_event(event);
    }
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(done));
    m_replaying = false;
}

}  // namespace vx::shell

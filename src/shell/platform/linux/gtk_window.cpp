#include "shell/platform/linux/gtk_window.h"

#include "common/log.h"
#include "common/platform/linux/glib_handles.h"
#include "shell/app_core.h"
#include "shell/card_outline.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/scheme_handlers.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace vx::shell {
namespace {

// WebKit's user scripts and cairo's regions, released like GLib's own handles.
using UserScriptPtr = std::unique_ptr<WebKitUserScript, glib::Releaser<WebKitUserScript, webkit_user_script_unref>>;
using RegionPtr = std::unique_ptr<cairo_region_t, glib::Releaser<cairo_region_t, cairo_region_destroy>>;

}  // namespace

Result<void, ShellError> GtkShellWindow::build(WebKitWebContext* context) {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (m_window == nullptr) return fail(ShellError{"failed to create the window " + m_config.label});
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, m_config.title.c_str());
    gtk_window_set_decorated(window, m_config.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(window, m_config.resizable ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, m_config.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_keep_above(window, m_config.always_on_top ? TRUE : FALSE);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, m_config.focus ? TRUE : FALSE);
    const auto& icon = m_backend->core()->context().icon;
    const auto icon_bytes = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
    if (icon.rgba.size() == icon_bytes && !icon.rgba.empty()) {
        glib::ObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
            icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr));
        gtk_window_set_icon(window, pixbuf.get());
    }
    if (m_config.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window)))
            gtk_widget_set_visual(m_window, rgba);
        gtk_widget_set_app_paintable(m_window, TRUE);
    }

    glib::ObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The bridge script (with this run's key) goes only into pages of our own origin.
    const gchar* allow[] = {"vistrel://localhost/*", nullptr};
    const UserScriptPtr script(webkit_user_script_new(m_backend->core()->page_script().c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
    const UserScriptPtr counter(webkit_user_script_new(OrderedInput::page_script(),
                                                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), counter.get());
    g_signal_connect(content.get(), "script-message-received::vx", G_CALLBACK(&GtkShellWindow::on_message), this);
    webkit_user_content_manager_register_script_message_handler(content.get(), kMessageHandler);

    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(), nullptr));
    content.reset();
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    if (g_getenv("VX_WEBVIEW_CONSOLE") != nullptr)
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (m_config.transparent) {
        GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(m_view, &clear);
    }
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkShellWindow::on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(&GtkShellWindow::on_create), this);
    // First among the view's handlers: a held click reaches the others when it is handed on.
    m_input_order.attach(m_view);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(&GtkShellWindow::on_press), this);
    g_signal_connect(m_view, "button-release-event", G_CALLBACK(&GtkShellWindow::on_release), this);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

    g_signal_connect(m_window, "destroy", G_CALLBACK(&GtkShellWindow::on_destroy), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(&GtkShellWindow::on_focus_in), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(&GtkShellWindow::on_configure), this);
    if (m_config.transparent) {
        g_signal_connect(m_window, "size-allocate", G_CALLBACK(&GtkShellWindow::on_size_allocate), this);
        g_signal_connect(gtk_widget_get_screen(m_window), "composited-changed",
                         G_CALLBACK(&GtkShellWindow::on_composited_changed), this);
    }

    m_self = shared_from_this();
    m_alive = true;
    apply_size(m_config.width, m_config.height);
    if (m_config.visible) gtk_widget_show_all(m_window);
    std::string page = kOriginPrefix + m_config.page;
    webkit_web_view_load_uri(m_view, page.c_str());
    return {};
}

void GtkShellWindow::apply_size(double width, double height) {
    // GTK 3 ignores plain resizes of a window the user may not resize: pin it with hints of the
    // same size, which the window manager and GTK both honour.
    int w = std::max(1, static_cast<int>(std::lround(width)));
    int h = std::max(1, static_cast<int>(std::lround(height)));
    GdkGeometry hints{};
    hints.min_width = hints.max_width = w;
    hints.min_height = hints.max_height = h;
    auto mask = static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE);
    if (m_config.resizable) mask = static_cast<GdkWindowHints>(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, mask);
    gtk_window_set_default_size(GTK_WINDOW(m_window), w, h);
    gtk_window_resize(GTK_WINDOW(m_window), w, h);
}

// Without a compositing manager an X screen shows a window's transparent pixels as black, and a
// window without an alpha channel cannot be transparent at all.
bool GtkShellWindow::shows_transparency() const {
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    return gdk_screen_is_composited(screen) && rgba != nullptr && gtk_widget_get_visual(m_window) == rgba;
}

// Where the screen cannot show the transparent margin and corners, the window is cut (its drawn
// and its input shape) to the page's card, so the desktop shows around the card instead of a
// black square and a press beside the card reaches what lies beneath, as it would through the
// transparent margin. The cut follows every size the page gives the window and is taken away
// when a compositing manager starts.
void GtkShellWindow::update_shape(int width, int height) {
    if (shows_transparency()) {
        if (!m_cut) return;
        gtk_widget_shape_combine_region(m_window, nullptr);
        gtk_widget_input_shape_combine_region(m_window, nullptr);
        m_cut = false;
        log::info("vistrel_app_lib", "the screen shows transparency: the window is no longer cut to its card");
        return;
    }
    if (m_cut && width == m_cut_width && height == m_cut_height) return;
    const auto rects = rounded_card_outline(width, height);
    // A window too small to hold a card keeps its whole area rather than vanish.
    if (rects.empty()) return;
    const RegionPtr region(cairo_region_create());
    for (const auto& r : rects) {
        const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
        cairo_region_union_rectangle(region.get(), &rect);
    }
    gtk_widget_shape_combine_region(m_window, region.get());
    gtk_widget_input_shape_combine_region(m_window, region.get());
    if (!m_cut) log::info("vistrel_app_lib", "the screen shows no transparency: the window is cut to its card");
    m_cut = true;
    m_cut_width = width;
    m_cut_height = height;
}

Result<void, ShellError> GtkShellWindow::on_main(std::function<void(GtkShellWindow&)> action) {
    if (!m_alive || m_backend->quitting()) return fail(ShellError{"the window " + m_config.label + " is gone"});
    if (m_backend->on_main_thread()) {
        action(*this);
        return {};
    }
    std::weak_ptr<GtkShellWindow> weak = weak_from_this();
    m_backend->post([weak, action = std::move(action)] {
        if (auto self = weak.lock(); self && self->m_alive) action(*self);
    });
    return {};
}

Result<void, ShellError> GtkShellWindow::set_inner_size(double width, double height) {
    return on_main([width, height](GtkShellWindow& w) { w.apply_size(width, height); });
}

Result<void, ShellError> GtkShellWindow::close() {
    return on_main([](GtkShellWindow& w) { gtk_window_close(GTK_WINDOW(w.m_window)); });
}

// The page asks for the move after its own mousedown, which reaches us through the web process:
// a quick click can be over by then. A move begun for a released button is one the window manager
// never ends (it waits for a release that has already happened), so the window would follow the
// pointer. Only a press that is still held, on the server as well as in our events, starts one.
Result<void, ShellError> GtkShellWindow::start_dragging() {
    return on_main([](GtkShellWindow& w) {
        if (w.m_press_button == 0) return;
        const int button = std::exchange(w.m_press_button, 0);
        if (!w.primary_button_held()) return;
        gtk_window_begin_move_drag(GTK_WINDOW(w.m_window), button, w.m_press_x, w.m_press_y, w.m_press_time);
    });
}

bool GtkShellWindow::primary_button_held() const {
    GdkWindow* window = gtk_widget_get_window(m_window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (window == nullptr || pointer == nullptr) return false;
    GdkModifierType mask = static_cast<GdkModifierType>(0);
    // Asks the X server, so a release still on its way to us counts.
    gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

Result<void, ShellError> GtkShellWindow::toggle_maximize() {
    return on_main([](GtkShellWindow& w) {
        // A window the user may not resize keeps its size: the page sizes it.
        if (!w.m_config.resizable || !w.m_config.maximizable) return;
        if (gtk_window_is_maximized(GTK_WINDOW(w.m_window)))
            gtk_window_unmaximize(GTK_WINDOW(w.m_window));
        else
            gtk_window_maximize(GTK_WINDOW(w.m_window));
    });
}

Result<void, ShellError> GtkShellWindow::unminimize() {
    return on_main([](GtkShellWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.m_window)); });
}

Result<void, ShellError> GtkShellWindow::set_focus() {
    return on_main([](GtkShellWindow& w) { gtk_window_present(GTK_WINDOW(w.m_window)); });
}

WindowInfo GtkShellWindow::info() const {
    WindowInfo i;
    i.title = m_config.title;
    i.resizable = m_config.resizable;
    i.decorated = m_config.decorations;
    i.always_on_top = m_config.always_on_top;
    i.maximizable = m_config.maximizable;
    i.minimizable = m_config.minimizable;
    i.closable = m_config.closable;
    if (!m_alive || !m_backend->on_main_thread()) return i;
    GtkWindow* window = GTK_WINDOW(m_window);
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(window, &w, &h);
    gtk_window_get_position(window, &x, &y);
    i.scale = gtk_widget_get_scale_factor(m_window);
    i.inner_width = i.outer_width = w;
    i.inner_height = i.outer_height = h;
    i.x = static_cast<int>(x * i.scale);
    i.y = static_cast<int>(y * i.scale);
    i.focused = gtk_window_is_active(window);
    i.maximized = gtk_window_is_maximized(window);
    i.visible = gtk_widget_get_visible(m_window);
    if (GdkWindow* gdk = gtk_widget_get_window(m_window)) {
        GdkWindowState state = gdk_window_get_state(gdk);
        i.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        i.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    return i;
}

void GtkShellWindow::evaluate_script(const std::string& script) {
    if (!m_alive) return;
    // No callback: the scripts sent here are deliveries, which check that the bridge is there
    // first, and one that reaches a page that has gone has no one left to answer.
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->m_alive.exchange(false)) return;
    // The view and its content manager are torn down after this handler and may outlive this
    // object: none of their signals may reach it any more.
    if (self->m_view != nullptr) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(self->m_view), self);
        g_signal_handlers_disconnect_by_data(self->m_view, self);
        self->m_input_order.detach();
    }
    // The screen outlives the window.
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(self->m_window), self);
    auto keep = std::move(self->m_self);
    AppCore* core = self->m_backend->core();
    core->on_window_event(*self, WindowEvent::Destroyed);
    core->on_window_gone(*self);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->m_backend->core()->on_window_event(*self, WindowEvent::CloseRequested);
    return FALSE;  // the default: destroy the window
}

gboolean GtkShellWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (event->button == 1) {
        self->m_press_button = static_cast<int>(event->button);
        self->m_press_x = static_cast<int>(event->x_root);
        self->m_press_y = static_cast<int>(event->y_root);
        self->m_press_time = event->time;
    }
    return FALSE;
}

gboolean GtkShellWindow::on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (event->button == 1) self->m_press_button = 0;
    return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->m_backend->core()->on_window_event(*self, WindowEvent::Focused);
    return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->m_backend->core()->on_window_event(*self, WindowEvent::Resized);
    return FALSE;
}

void GtkShellWindow::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (self->m_alive) self->update_shape(allocation->width, allocation->height);
}

void GtkShellWindow::on_composited_changed(GdkScreen*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (self->m_alive)
        self->update_shape(gtk_widget_get_allocated_width(self->m_window),
                           gtk_widget_get_allocated_height(self->m_window));
}

void GtkShellWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    const glib::MallocPtr<char> text(jsc_value_to_string(value));
    std::string message = text != nullptr ? text.get() : "";
    bool local = on_page_origin(webkit_web_view_get_uri(self->m_view));
    self->m_backend->core()->on_page_message(self->shared_from_this(), message, local);
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The page never leaves its origin: a dropped file or a link elsewhere would replace it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !on_page_origin(uri)) {
        log::debug("vistrel_app_lib", "refused a navigation", {{"path", uri != nullptr ? uri : ""}});
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

}  // namespace vx::shell

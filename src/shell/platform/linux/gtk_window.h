#pragma once

// A window of the WebKitGTK back end: a GTK 3 toplevel holding the page's WebKitWebView, with the
// bridge's script message handler, the page's navigation rules, and the press that an interactive
// move starts from. Window operations may come from any thread and run on the main thread.

#include "shell/platform/linux/ordered_input.h"
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace vx::shell {

class GtkBackend;

class GtkShellWindow : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkBackend* backend, config::MainWindowConfig config)
        : m_backend(backend), m_config(std::move(config)) {}
    ~GtkShellWindow() override = default;

    Result<void, ShellError> build(WebKitWebContext* context);
    std::string label() const override { return m_config.label; }
    Result<void, ShellError> set_inner_size(double width, double height) override;
    Result<void, ShellError> close() override;
    Result<void, ShellError> start_dragging() override;
    Result<void, ShellError> toggle_maximize() override;
    Result<void, ShellError> unminimize() override;
    Result<void, ShellError> set_focus() override;
    WindowInfo info() const override;
    void evaluate_script(const std::string& script) override;

private:
    Result<void, ShellError> on_main(std::function<void(GtkShellWindow&)> action);
    void apply_size(double width, double height);
    bool shows_transparency() const;
    void update_shape(int width, int height);

    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
    bool primary_button_held() const;
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
    static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static void on_composited_changed(GdkScreen*, gpointer self);
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    GtkBackend* m_backend;
    config::MainWindowConfig m_config;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::atomic<bool> m_alive{false};
    // The primary press on the page that is still held, for an interactive move; cleared when the
    // button is released or the move has begun.
    int m_press_button = 0;
    int m_press_x = 0, m_press_y = 0;
    guint32 m_press_time = 0;
    // The window keeps itself alive while GTK holds it; released on destroy.
    std::shared_ptr<GtkShellWindow> m_self;
    OrderedInput m_input_order;
    // Whether the window is cut to its card, and at which size (see update_shape).
    bool m_cut = false;
    int m_cut_width = 0, m_cut_height = 0;
};

}  // namespace vx::shell

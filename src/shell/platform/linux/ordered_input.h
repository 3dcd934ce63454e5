#pragma once

#include "common/platform/linux/glib_handles.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vx::shell {

// Keeps the page's keyboard and mouse input in the order it was typed and clicked.
//
// The web view hands key presses to its web process one at a time, each after the last one's
// answer, but sends mouse buttons on a queue of their own: a click that follows fast typing
// overtakes the keys still waiting, so a button's handler reads a field that lacks the last
// characters typed into it. Here each key press given to the view is counted, a script in the page
// counts the keydown events that reached it, and a button event that comes while the page is behind
// is held (with every key and button event after it) until the page has caught up, then handed to
// the view again in its order.
class OrderedInput {
public:
    // The page-side counter: added to the page at document start, before any script of the page.
    static const char* page_script();

    // Connects to the view's key and button events; the view must outlive `detach` or this object.
    void attach(WebKitWebView* view);
    // Ends the waiting: held events are dropped, a pending look at the page is cancelled.
    void detach();
    ~OrderedInput() { detach(); }

private:
    static gboolean on_key(GtkWidget*, GdkEvent* event, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEvent* event, gpointer self);
    static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_tick(gpointer self);
    static void on_count(GObject* view, GAsyncResult* result, gpointer self);

    struct Recent {
        guint32 time;
        guint16 keycode;
        guint state;
        bool operator==(const Recent&) const = default;
    };
    static constexpr std::size_t kRecentKeys = 64;
    using EventPtr = std::unique_ptr<GdkEvent, glib::Releaser<GdkEvent, gdk_event_free>>;

    void count_press(const GdkEventKey& key);
    bool hold(GdkEvent* event);
    void ask_page();
    void release_held();

    WebKitWebView* m_view = nullptr;
    glib::ObjectPtr<GCancellable> m_cancel;
    // Key presses handed to the page since it loaded, and the last count the page gave back.
    std::uint64_t m_keys_sent = 0;
    std::uint64_t m_keys_seen = 0;
    std::vector<Recent> m_recent;
    std::vector<EventPtr> m_held;
    bool m_replaying = false;
    bool m_asking = false;
    guint m_timer = 0;
    // When the page's count last moved while events were held (monotonic microseconds).
    gint64 m_progress_at = 0;
};

}  // namespace vx::shell

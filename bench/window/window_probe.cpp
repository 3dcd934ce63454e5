// Reads the real program's page from outside, through its accessibility tree, for
// real_window_bench.sh:
//   vx_window_probe shown PID PREFIX TIMEOUT_S
//     waits for the recorder's name field and for the first text beginning with PREFIX (a row of
//     the session list); prints "field MS row MS", each the wall clock (ms since the epoch) at
//     which it was first seen.
//   vx_window_probe keys PID COUNT
//     clicks the name field through XTest, then types COUNT letters into it, one at a time, and
//     times each from the key press to the field's text growing, read back over the tree; prints
//     "median MS max MS".
// The tree is read by polling, so "seen" is at most one walk of it (a few ms with the list's
// rows in view only) after the page put it there; a node can be in the tree shortly before it
// is painted.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Frees a GError left by a call whose failure only means "not there (yet)".
struct Err {
    GError* e = nullptr;
    ~Err() {
        if (e) g_error_free(e);
    }
    GError** out() {
        if (e) g_clear_error(&e);
        return &e;
    }
};

std::string take(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

int child_count(AtspiAccessible* a) {
    Err err;
    int n = atspi_accessible_get_child_count(a, err.out());
    return err.e ? 0 : n;
}

AtspiAccessible* child_at(AtspiAccessible* a, int i) {
    Err err;
    return atspi_accessible_get_child_at_index(a, i, err.out());
}

std::string text_of(AtspiAccessible* a) {
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return {};
    Err err;
    int count = atspi_text_get_character_count(t, err.out());
    std::string out = count > 0 ? take(atspi_text_get_text(t, 0, count, err.out())) : "";
    g_object_unref(t);
    return out;
}

// The page's document in the program's window (a new reference), or null.
AtspiAccessible* find_document(AtspiAccessible* a, int depth = 0) {
    if (depth > 12) return nullptr;
    Err err;
    if (atspi_accessible_get_role(a, err.out()) == ATSPI_ROLE_DOCUMENT_WEB && !err.e && child_count(a) > 0)
        return static_cast<AtspiAccessible*>(g_object_ref(a));
    for (int i = 0, n = child_count(a); i < n; ++i) {
        AtspiAccessible* c = child_at(a, i);
        if (!c) continue;
        AtspiAccessible* d = find_document(c, depth + 1);
        g_object_unref(c);
        if (d) return d;
    }
    return nullptr;
}

AtspiAccessible* document_of(pid_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    for (int i = 0, n = child_count(desktop); i < n && !found; ++i) {
        AtspiAccessible* app = child_at(desktop, i);
        if (!app) continue;
        Err err;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app, err.out())) == pid && !err.e)
            found = find_document(app);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

struct Walk {
    AtspiAccessible* field = nullptr;  // the first entry (a new reference)
    bool row = false;                  // a text beginning with the prefix
};

void walk(AtspiAccessible* a, const std::string& prefix, Walk& out, int depth = 0) {
    if (depth > 40) return;
    Err err;
    AtspiRole role = atspi_accessible_get_role(a, err.out());
    if (role == ATSPI_ROLE_ENTRY && !out.field) out.field = static_cast<AtspiAccessible*>(g_object_ref(a));
    if (!prefix.empty() && !out.row) {
        std::string name = take(atspi_accessible_get_name(a, err.out()));
        if (name.rfind(prefix, 0) == 0 || text_of(a).rfind(prefix, 0) == 0) out.row = true;
    }
    for (int i = 0, n = child_count(a); i < n; ++i) {
        AtspiAccessible* c = child_at(a, i);
        if (!c) continue;
        walk(c, prefix, out, depth + 1);
        g_object_unref(c);
    }
}

void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

int shown(pid_t pid, const std::string& prefix, int timeout_s) {
    const auto end = Clock::now() + std::chrono::seconds(timeout_s);
    long long field_ms = -1, row_ms = -1;
    AtspiAccessible* doc = nullptr;
    while (Clock::now() < end && (field_ms < 0 || row_ms < 0)) {
        drain();
        // The view shows an empty document until the page's own replaces it: look again until the
        // field is there.
        if (field_ms < 0 && doc) {
            g_object_unref(doc);
            doc = nullptr;
        }
        if (!doc) doc = document_of(pid);
        if (doc) {
            Walk w;
            walk(doc, row_ms < 0 ? prefix : "", w);
            const long long now = wall_ms();
            if (w.field && field_ms < 0) field_ms = now;
            if (w.row && row_ms < 0) row_ms = now;
            if (w.field) g_object_unref(w.field);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (doc) g_object_unref(doc);
    std::printf("field %lld row %lld\n", field_ms, row_ms);
    return field_ms >= 0 && row_ms >= 0 ? 0 : 1;
}

int field_length(AtspiText* text) {
    Err err;
    int n = atspi_text_get_character_count(text, err.out());
    return err.e ? -1 : n;
}

int keys(pid_t pid, int count) {
    AtspiAccessible* doc = document_of(pid);
    if (!doc) {
        std::fprintf(stderr, "no page document for %d\n", pid);
        return 1;
    }
    Walk w;
    walk(doc, "", w);
    g_object_unref(doc);
    if (!w.field) {
        std::fprintf(stderr, "no name field\n");
        return 1;
    }
    AtspiComponent* component = atspi_accessible_get_component_iface(w.field);
    AtspiText* text = atspi_accessible_get_text_iface(w.field);
    Err err;
    AtspiRect* r = component ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, err.out()) : nullptr;
    if (!r || !text) {
        std::fprintf(stderr, "the name field has no extents or text\n");
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XTestFakeMotionEvent(display, -1, r->x + r->width / 2, r->y + r->height / 2, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    g_free(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym("a"));
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const int before = field_length(text);
        const auto pressed = Clock::now();
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        XFlush(display);
        const auto end = pressed + std::chrono::seconds(30);
        while (field_length(text) <= before && Clock::now() < end) {
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
        // Apart enough that one key's work does not run into the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    XCloseDisplay(display);
    g_object_unref(text);
    if (component) g_object_unref(component);
    g_object_unref(w.field);
    std::sort(ms.begin(), ms.end());
    std::printf("median %.1f max %.1f\n", ms[ms.size() / 2], ms.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (atspi_init() > 1) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "shown" && argc == 5) return shown(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
    if (what == "keys" && argc == 4) return keys(std::atoi(argv[2]), std::max(1, std::atoi(argv[3])));
    std::fprintf(stderr, "usage: %s shown PID PREFIX TIMEOUT_S | keys PID COUNT\n", argv[0]);
    return 2;
}

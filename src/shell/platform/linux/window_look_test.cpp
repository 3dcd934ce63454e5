// The transparent window on a screen that cannot show transparency (the test desktop: Xvfb and a
// window manager, no compositing manager): a card page in the real web view, a screenshot of the
// screen where the window is, and the desktop's own colour wherever the page paints nothing.
#include "common/platform/linux/glib_handles.h"
#include "common/testing/log_capture.h"
#include "config/app_config.h"
#include "shell/shell.h"
#include "shell/test_assets.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vx::shell {
namespace {

namespace fs = std::filesystem;

using Rgb = std::array<int, 3>;
constexpr Rgb kDesktop = {0x3c, 0x8d, 0x5a};  // the root window's colour, set by the test
constexpr Rgb kCard = {0xf5, 0xef, 0xe4};     // the fixture card's background

struct Shot {
    glib::ObjectPtr<GdkPixbuf> pixels;
    int width = 0, height = 0;
    Rgb at(int x, int y) const {
        const guchar* p = gdk_pixbuf_get_pixels(pixels.get()) + y * gdk_pixbuf_get_rowstride(pixels.get()) +
                          x * gdk_pixbuf_get_n_channels(pixels.get());
        return {p[0], p[1], p[2]};
    }
};

// What the screen shows where the window is (the root window's picture: the window and, where it
// is cut away, what lies beneath).
void take_shot(GtkWidget* window, Shot& shot) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    shot.width = gdk_window_get_width(gdk);
    shot.height = gdk_window_get_height(gdk);
    shot.pixels.reset(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, shot.width, shot.height));
}

void paint_desktop(Rgb colour) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const ::Window root = gdk_x11_get_default_root_xwindow();
    XSetWindowBackground(display, root, (static_cast<unsigned long>(colour[0]) << 16) | (colour[1] << 8) | colour[2]);
    XClearWindow(display, root);
    XFlush(display);
}

GtkWidget* shown_window() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

// Takes screenshots until the screen shows the window at the page's size with the card drawn in
// it (or a minute has passed), then closes the window.
void close_when_drawn(GtkWidget* window, Shot& shot, bool& drawn, const AppHandle& app) {
    struct Wait {
        GtkWidget* window;
        Shot* shot;
        bool* drawn;
        AppHandle app;
        std::chrono::steady_clock::time_point deadline;
    };
    auto wait = std::make_unique<Wait>(
        Wait{window, &shot, &drawn, app, std::chrono::steady_clock::now() + std::chrono::minutes(1)});
    auto poll = [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        take_shot(w->window, *w->shot);
        *w->drawn = w->shot->pixels != nullptr && w->shot->width == 360 && w->shot->height == 228 &&
                    w->shot->at(180, 114) == kCard;
        if (!*w->drawn && std::chrono::steady_clock::now() < w->deadline) return G_SOURCE_CONTINUE;
        if (auto main = w->app.get_window("main")) (void)main->close();
        return G_SOURCE_REMOVE;
    };
    g_timeout_add_full(G_PRIORITY_DEFAULT, 50, poll, wait.release(),
                       [](gpointer data) { delete static_cast<Wait*>(data); });
}

TEST(GtkWindowLook, WithoutACompositorTheDesktopShowsAroundTheCard) {
    if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop session";
    const vx::testing::LogCapture logs;
    FixtureTable files(load_page(fs::path(VX_SHELL_TESTDATA) / "card_page"));
    auto context = *config::build_app_context(files.table);
    ASSERT_TRUE(context.config.windows[0].transparent);

    Shot shot;
    bool composited = false, drawn = false;
    auto built = Shell::Builder()
                     .invoke_handler([&](InvokeRequest& r, std::shared_ptr<Responder> responder) {
                         if (r.command == "resize") {
                             auto done = r.window->set_inner_size(r.args["width"].get<double>(),
                                                                  r.args["height"].get<double>());
                             return done ? responder->resolve(nullptr) : responder->reject(done.error().message), true;
                         }
                         if (r.command != "drawn") return false;
                         responder->resolve(nullptr);
                         GtkWidget* window = shown_window();
                         composited = gdk_screen_is_composited(gtk_widget_get_screen(window));
                         paint_desktop(kDesktop);
                         close_when_drawn(window, shot, drawn, r.app);
                         return true;
                     })
                     .build(context);
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ((*built)->run(), 0);
    if (composited) GTEST_SKIP() << "a compositing manager runs on this display";
    ASSERT_TRUE(drawn) << "the window was never shown at 360 x 228 with its card drawn\n" << logs.text();

    if (const char* dir = g_getenv("VX_SCREENSHOT_DIR")) {
        const std::string file = (fs::path(dir) / "window-without-compositor.png").string();
        EXPECT_TRUE(gdk_pixbuf_save(shot.pixels.get(), file.c_str(), "png", nullptr, nullptr)) << file;
    }
    struct Point {
        const char* what;
        int x, y;
        Rgb expected;
    };
    const Point points[] = {
        {"the window's top left corner", 0, 0, kDesktop},
        {"the window's top right corner", 359, 0, kDesktop},
        {"the window's bottom left corner", 0, 227, kDesktop},
        {"the window's bottom right corner", 359, 227, kDesktop},
        {"the left margin", 3, 114, kDesktop},
        {"the bottom margin", 180, 224, kDesktop},
        {"the card's rounded top left corner", 9, 9, kDesktop},
        {"the card's rounded bottom right corner", 350, 218, kDesktop},
        {"the middle of the card", 180, 114, kCard},
        {"the card inside its top left curve", 30, 30, kCard},
        {"the card inside its bottom right curve", 329, 197, kCard},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.what);
        const Rgb got = shot.at(p.x, p.y);
        EXPECT_EQ(got, p.expected) << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") at " << p.x << "," << p.y;
    }
    // Nothing of the window is black or darkened: every pixel is the desktop's or the card's
    // (its background, its border #d8cfbf and their blend), the curves' half-covered pixels too.
    int dark = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const Rgb c = shot.at(x, y);
            if (c != kDesktop && std::min({c[0], c[1], c[2]}) < 0xb0) ++dark;
        }
    EXPECT_EQ(dark, 0);
    EXPECT_NE(logs.text().find("the window is cut to its card"), std::string::npos) << logs.text();
}

}  // namespace
}  // namespace vx::shell

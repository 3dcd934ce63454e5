// The back end's event loop: GTK's main loop on the main thread, and tasks posted to it from any
// thread as idle sources.

#include "shell/platform/linux/gtk_backend.h"

#include "common/log.h"

#include <gtk/gtk.h>

#include <exception>
#include <utility>

namespace vx::shell {

void GtkBackend::post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* fn = static_cast<std::function<void()>*>(data);
            try {
                (*fn)();
            } catch (const std::exception& error) {
                log::error("vistrel_app_lib", "main-thread task failed", {{"error", error.what()}});
            } catch (...) {
                log::error("vistrel_app_lib", "main-thread task failed");
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkBackend::run_loop() {
    if (!m_quit) gtk_main();
}

void GtkBackend::quit() {
    post([this] {
        if (!m_quit) {
            m_quit = true;
            gtk_main_quit();
        }
    });
}

}  // namespace vx::shell

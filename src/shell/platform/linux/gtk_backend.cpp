#include "shell/platform/linux/gtk_backend.h"

#include "common/platform/linux/glib_handles.h"
#include "shell/app_core.h"
#include "shell/platform/linux/glib_log_forwarding.h"
#include "shell/platform/linux/gtk_window.h"
#include "shell/platform/linux/scheme_handlers.h"
#include "system/folders.h"

#include <gtk/gtk.h>

#include <mutex>
#include <string>

namespace vx::shell {

Result<void, ShellError> GtkBackend::init() {
    // Once a process: GDK keeps a copy of the allowed backends and drops, unfreed, the one a
    // second call replaces.
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_writer_func(&forward_glib_log, nullptr, nullptr);
        gdk_set_allowed_backends("x11");
    });
    if (!gtk_init_check(nullptr, nullptr)) return fail(ShellError{"failed to initialise GTK: cannot open display"});
    m_main = std::this_thread::get_id();
    return {};
}

WebKitWebContext* GtkBackend::context() {
    if (m_context != nullptr) return m_context;
    // Storage (the page's local storage) lives in the data folder so it survives restarts.
    std::string base, cache;
    if (auto dir = system::data_dir(m_core->context().config.identifier)) {
        base = (*dir / "webview").string();
    }
    cache = std::string(g_get_user_cache_dir()) + "/" + m_core->context().config.identifier;
    glib::ObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", base.empty() ? nullptr : base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    m_context = webkit_web_context_new_with_website_data_manager(data.get());
    webkit_web_context_register_uri_scheme(m_context, kPageScheme, &GtkBackend::serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    if (auto dir = system::data_dir(m_core->context().config.identifier)) {
        m_assets.emplace(m_core->context().config.asset_scope, *dir);
        webkit_web_context_register_uri_scheme(m_context, kAssetScheme, &GtkBackend::serve_asset, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
    }
    return m_context;
}

Result<std::shared_ptr<Window>, ShellError> GtkBackend::create_window(const config::MainWindowConfig& config) {
    auto window = std::make_shared<GtkShellWindow>(this, config);
    VX_TRY_VOID(window->build(context()));
    return std::shared_ptr<Window>(window);
}

void GtkBackend::serve(WebKitURISchemeRequest* request, gpointer data) {
    serve_page_request(request, static_cast<GtkBackend*>(data)->m_core->page_server());
}

void GtkBackend::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    serve_asset_request(request, static_cast<GtkBackend*>(data)->m_assets);
}

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace vx::shell

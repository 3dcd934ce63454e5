#include "shell/platform/linux/scheme_handlers.h"

#include "common/platform/linux/glib_handles.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vx::shell {

const std::string kOriginPrefix = std::string(kPageOrigin) + "/";

bool on_page_origin(const char* uri) { return uri != nullptr && std::string_view(uri).rfind(kOriginPrefix, 0) == 0; }

void serve_page_request(WebKitURISchemeRequest* request, const PageServer& pages) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!on_page_origin(uri) && std::string_view(uri) != kPageOrigin) {
        glib::ErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageResponse page = pages.serve(path != nullptr ? path : "/");
    gsize size = page.body.size();
    glib::ObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(g_memdup2(page.body.data(), size), static_cast<gssize>(size), g_free));
    glib::ObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
    if (page.csp) soup_message_headers_append(headers, "Content-Security-Policy", page.csp->c_str());
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_asset_request(WebKitURISchemeRequest* request, const std::optional<AssetScope>& assets) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = assets ? assets->resolve(path != nullptr ? path : "") : std::nullopt;
    glib::ObjectPtr<GFileInputStream> stream;
    if (file) {
        glib::ObjectPtr<GFile> gfile(g_file_new_for_path(file->c_str()));
        stream.reset(g_file_read(gfile.get(), nullptr, nullptr));
    }
    if (stream == nullptr) {
        glib::ErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "outside the asset scope"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(*file, ec);
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream.get()), ec ? -1 : static_cast<gint64>(size),
                                     content_type_for(file->string()).c_str());
}

}  // namespace vx::shell

#include "shell/platform/linux/scheme_handlers.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vx::shell {

const std::string kOriginPrefix = std::string(kPageOrigin) + "/";

bool on_page_origin(const char* uri) { return uri != nullptr && std::string_view(uri).rfind(kOriginPrefix, 0) == 0; }

void serve_page_request(WebKitURISchemeRequest* request, const PageServer& pages) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!on_page_origin(uri) && std::string_view(uri) != kPageOrigin) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageResponse page = pages.serve(path != nullptr ? path : "/");
    gsize size = page.body.size();
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(page.body.data(), size),
                                                               static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
    if (page.csp) soup_message_headers_append(headers, "Content-Security-Policy", page.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve_asset_request(WebKitURISchemeRequest* request, const std::optional<AssetScope>& assets) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = assets ? assets->resolve(path != nullptr ? path : "") : std::nullopt;
    GFileInputStream* stream = nullptr;
    if (file) {
        GFile* gfile = g_file_new_for_path(file->c_str());
        stream = g_file_read(gfile, nullptr, nullptr);
        g_object_unref(gfile);
    }
    if (stream == nullptr) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "outside the asset scope");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(*file, ec);
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), ec ? -1 : static_cast<gint64>(size),
                                     content_type_for(file->string()).c_str());
    g_object_unref(stream);
}

}  // namespace vx::shell

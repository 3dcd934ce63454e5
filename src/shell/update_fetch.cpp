#include "shell/update_fetch.h"

#include "common/http_client.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace vx::shell {

Result<HttpResult, std::string> https_get(const std::string& url, const HttpOptions& options) {
    if (url.rfind("https://", 0) != 0) return fail(std::string("refusing a non-HTTPS update URL"));
    vx::http::HttpClientOptions client_options;
    client_options.schemes = "https";
    // A release host may hand the download on to its file servers.
    client_options.max_redirects = 5;
    client_options.ca_file = options.ca_file;
    // A download of tens of megabytes may take long; only a stalled one ends as an error.
    client_options.answer_timeout = std::chrono::milliseconds(0);
    auto client = vx::http::HttpClient::create(client_options);
    if (!client) return fail("http client: " + client.error().cause());
    vx::http::HttpRequest request;
    request.method = vx::http::HttpMethod::Get;
    request.url = url;
    const auto cap = static_cast<std::size_t>(
        std::min<std::uint64_t>(options.max_body_bytes, std::numeric_limits<std::size_t>::max()));
    request.max_body_bytes = cap;
    request.over_cap = vx::http::OverCap::Drop;
    request.on_body_start = options.on_start;
    request.on_body_piece = options.on_chunk;
    auto got = (*client)->send(request);
    if (!got) return fail("http error: " + got.error().cause());
    // Only a whole manifest or release is of use; an error answer's status alone is read.
    if (got->body_truncated && got->status >= 200 && got->status <= 299)
        return fail("http error: the answer is longer than " + std::to_string(options.max_body_bytes) + " bytes");
    return HttpResult{got->status, std::move(got->body)};
}

}  // namespace vx::shell

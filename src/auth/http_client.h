#pragma once

// The client for the sign-in server: form POSTs over libcurl with an overall time limit per
// request, no redirects followed (a 3xx comes back to the caller as it is), http and https only.
// A new client is built for every sign-in and every refresh attempt. Calls block.

#include "auth/auth_settings.h"
#include "common/result.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vx::auth {

struct HttpResponse {
    long status = 0;
    std::string body;
};

struct HttpClientOptions {
    // Counted from the start of each request, covering the whole exchange.
    std::chrono::milliseconds timeout = kTokenRequestTimeout;
};

class HttpClient {
public:
    // "http client: {}" when libcurl cannot give a handle.
    [[nodiscard]] static Result<HttpClient, std::string> create(HttpClientOptions options = {});

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // POSTs the pairs as an application/x-www-form-urlencoded body. The error is the client's
    // text (a refused URL, a failed connection, the time limit); it never holds the URL or body.
    [[nodiscard]] Result<HttpResponse, std::string> post_form(const std::string& url,
                                                              const std::vector<std::pair<std::string, std::string>>& form);

private:
    struct Handle;
    HttpClient(std::unique_ptr<Handle> handle, HttpClientOptions options);
    std::unique_ptr<Handle> m_handle;
    HttpClientOptions m_options;
};

}  // namespace vx::auth

#pragma once

// The client of the sign-in server's token endpoint, over the program's HTTP client
// (common/http_client.h, which holds the safety rules): form POSTs with an overall time limit per request, no redirects
// followed (a 3xx comes back to the caller as it is), http and https only. A new client is built for every sign-in and
// every refresh attempt. Calls block.
//
// Answer bodies are kept only up to a cap that fits what is read from them (a token answer, or
// the reason of an error answer); a body past its cap, announced or sent, ends the transfer at
// once, so a broken or hostile server costs neither memory nor the rest of the time limit.

#include "auth/auth_settings.h"
#include "auth/token_set.h"
#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vx::http {
class HttpClient;
}

namespace vx::auth {

enum class BodyStatus {
    Complete = 1,
    // The answer's body passed its cap; `body` is then empty and the transfer was ended.
    OverLimit,
};

struct TokenEndpointAnswer {
    long status = 0;
    std::string body;
    BodyStatus body_status = BodyStatus::Complete;
    // The cap that was passed, when OverLimit.
    std::size_t body_limit_bytes = 0;
};

struct TokenEndpointOptions {
    // Counted from the start of each request, covering the whole exchange.
    std::chrono::milliseconds timeout = kTokenRequestTimeout;
    // Largest body kept from a 2xx answer.
    std::size_t max_answer_bytes = kTokenAnswerLimitBytes;
    // Largest body kept from any other answer: only its "error" member is ever read.
    std::size_t max_error_body_bytes = kErrorBodyLimitBytes;
};

class TokenEndpointClient {
public:
    // "http client: {}" when libcurl cannot give a handle.
    [[nodiscard]] static Result<TokenEndpointClient, std::string> create(TokenEndpointOptions options = {});

    TokenEndpointClient(TokenEndpointClient&&) noexcept;
    TokenEndpointClient& operator=(TokenEndpointClient&&) noexcept;
    ~TokenEndpointClient();

    // POSTs the pairs as an application/x-www-form-urlencoded body. The error is the client's
    // text (a refused URL, a failed connection, the time limit); it never holds the URL or body.
    // A body past its cap is an answer with BodyStatus::OverLimit, not an error.
    [[nodiscard]] Result<TokenEndpointAnswer, std::string> post_form(
        const std::string& url, const std::vector<std::pair<std::string, std::string>>& form);

private:
    TokenEndpointClient(std::shared_ptr<vx::http::HttpClient> client, TokenEndpointOptions options);
    std::shared_ptr<vx::http::HttpClient> m_client;
    TokenEndpointOptions m_options;
};

// The TokenResp of a 2xx answer, or the client's text for why its body cannot be read
// ("error decoding response body: ..."), an over-long body included.
[[nodiscard]] Result<TokenResp, std::string> decode_token_answer(const TokenEndpointAnswer& response);

// The "error" member of an error answer when the body is a JSON object holding it as a string,
// else "unknown_error".
std::string error_reason(const std::string& body);

}  // namespace vx::auth

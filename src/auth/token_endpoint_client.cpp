#include "auth/token_endpoint_client.h"

#include "common/http_client.h"
#include "common/json.h"
#include "common/url.h"

#include <fmt/format.h>

namespace vx::auth {

TokenEndpointClient::TokenEndpointClient(std::shared_ptr<vx::http::HttpClient> client, TokenEndpointOptions options)
    : m_client(std::move(client)), m_options(options) {}
TokenEndpointClient::TokenEndpointClient(TokenEndpointClient&&) noexcept = default;
TokenEndpointClient& TokenEndpointClient::operator=(TokenEndpointClient&&) noexcept = default;
TokenEndpointClient::~TokenEndpointClient() = default;

Result<TokenEndpointClient, std::string> TokenEndpointClient::create(TokenEndpointOptions options) {
    vx::http::HttpClientOptions http;
    http.total_timeout = options.timeout;
    http.max_error_body_bytes = options.max_error_body_bytes;
    auto client = vx::http::HttpClient::create(http);
    if (!client) return fail("http client: " + client.error().cause());
    return TokenEndpointClient(std::move(*client), options);
}

Result<TokenEndpointAnswer, std::string> TokenEndpointClient::post_form(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& form) {
    const std::string body = vx::form_urlencode_pairs(form);
    vx::http::HttpRequest request;
    request.method = vx::http::HttpMethod::Post;
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = body;
    request.max_body_bytes = m_options.max_answer_bytes;
    request.over_cap = vx::http::OverCap::Drop;
    // No "Expect: 100-continue" round trip for a small form.
    request.expect_continue = false;
    auto sent = m_client->send(request);
    if (!sent) return fail(sent.error().cause());
    if (sent->body_truncated) return TokenEndpointAnswer{sent->status, {}, BodyStatus::OverLimit, sent->body_cap};
    return TokenEndpointAnswer{sent->status, std::move(sent->body), BodyStatus::Complete, 0};
}

Result<TokenResp, std::string> decode_token_answer(const TokenEndpointAnswer& response) {
    constexpr const char* kPrefix = "error decoding response body: ";
    if (response.body_status == BodyStatus::OverLimit)
        return fail(fmt::format("{}the answer is larger than {} bytes", kPrefix, response.body_limit_bytes));
    auto answer = parse_token_resp(response.body);
    if (!answer) return fail(kPrefix + answer.error());
    return answer;
}

std::string error_reason(const std::string& body) {
    auto parsed = vx::parse_json_limited(body);
    if (parsed && parsed->is_object()) {
        auto it = parsed->find("error");
        if (it != parsed->end() && it->is_string()) return it->get<std::string>();
    }
    return "unknown_error";
}

}  // namespace vx::auth

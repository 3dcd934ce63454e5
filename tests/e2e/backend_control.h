#pragma once

// The backend stub's test endpoints ("/_test/…"), asked the way the end-to-end tests ask them.

#include "common/http_client.h"
#include "common/json.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::e2e {

// POSTs `body` to the stub's `path` and gives its JSON answer (null, with a test failure, when none).
inline vx::json backend_control(vx::http::HttpClient& client, const std::string& origin, const std::string& path,
                                const vx::json& body = vx::json::object()) {
    vx::http::HttpRequest request;
    request.url = origin + path;
    std::string text = body.dump();
    request.body = text;
    auto answer = client.send(request);
    EXPECT_TRUE(answer) << path;
    if (!answer) return {};
    return vx::parse_json(answer->body).value_or(vx::json());
}

}  // namespace vx::e2e

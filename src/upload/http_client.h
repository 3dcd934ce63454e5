#pragma once

// The upload pipeline speaks through the program's one HTTP client; its names, as the worker,
// the backend client and the part PUTs use them.

#include "common/http_client.h"

namespace vx::upload {

using vx::http::AnswerWait;
using vx::http::BodyRead;
using vx::http::HttpClient;
using vx::http::HttpClientOptions;
using vx::http::HttpError;
using vx::http::HttpHeader;
using vx::http::HttpMethod;
using vx::http::HttpRequest;
using vx::http::HttpResponse;
using vx::http::valid_header_text;

}  // namespace vx::upload

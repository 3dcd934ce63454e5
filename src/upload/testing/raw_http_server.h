#pragma once

// The tests' loopback HTTP server, by the names the upload tests use.

#include "common/testing/raw_http_server.h"

namespace vx::upload::testing {

using vx::testing::RawHttpServer;
using vx::testing::RecordedRequest;
using vx::testing::Reply;

}  // namespace vx::upload::testing

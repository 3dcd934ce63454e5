#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vx::upload {

// Gives the access token that backend requests carry right now, or nothing (the request then goes
// out without an Authorization header). Called once per backend request; must not block on the
// network and must be callable from the worker thread.
using TokenProvider = std::function<std::optional<std::string>()>;

}  // namespace vx::upload

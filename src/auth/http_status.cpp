#include "auth/http_status.h"

#include "auth/auth_settings.h"
#include "auth/strict_json.h"
#include "common/http_status.h"
#include "common/json.h"

namespace vx::auth {

std::string status_text(long code) { return vx::http_status_line(code); }

std::string error_reason(const std::string& body) {
    if (!detail::json_within_depth(body, kJsonDepthLimit)) return "unknown_error";
    auto parsed = vx::parse_json(body);
    if (parsed && parsed->is_object()) {
        auto it = parsed->find("error");
        if (it != parsed->end() && it->is_string()) return it->get<std::string>();
    }
    return "unknown_error";
}

}  // namespace vx::auth

#pragma once

// The signed-in user, as the store keeps it (at most one) and as the sign-in and auth-status
// commands answer it.

#include "common/json.h"

#include <optional>
#include <string>

namespace vx::store {

struct UserProfile {
    std::string id;     // the sign-in subject
    std::string email;  // empty when the sign-in gave none; never absent
    std::optional<std::string> name;

    bool operator==(const UserProfile&) const = default;
};

// {"id":...,"email":...,"name":...} in that order; "name" is left out when absent, never null.
vx::ordered_json to_json(const UserProfile& profile);
// The compact text of to_json (no white space).
std::string user_profile_body(const UserProfile& profile);

}  // namespace vx::store

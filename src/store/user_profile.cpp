#include "store/user_profile.h"

namespace vx::store {

vx::ordered_json to_json(const UserProfile& profile) {
    vx::ordered_json body = vx::ordered_json::object();
    body["id"] = profile.id;
    body["email"] = profile.email;
    if (profile.name) body["name"] = *profile.name;
    return body;
}

std::string user_profile_body(const UserProfile& profile) { return vx::dump(to_json(profile)); }

}  // namespace vx::store

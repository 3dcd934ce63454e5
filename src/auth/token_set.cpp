#include "auth/token_set.h"

#include "auth/strict_json.h"
#include "common/json.h"
#include "common/saturating.h"

namespace vx::auth {

std::string to_json_text(const TokenSet& set) {
    vx::ordered_json j = vx::ordered_json::object();
    j["access_token"] = set.access_token;
    if (set.refresh_token) j["refresh_token"] = *set.refresh_token;
    j["expires_in"] = set.expires_in;
    j["obtained_at_unix"] = set.obtained_at_unix;
    if (set.subject) j["sub"] = *set.subject;
    return vx::dump(j);
}

std::optional<TokenSet> parse_token_set(std::string_view text) {
    auto object = detail::parse_object(text);
    if (!object) return std::nullopt;
    auto access = detail::required_string(*object, "access_token");
    auto refresh = detail::optional_string(*object, "refresh_token");
    auto expires = detail::optional_u64(*object, "expires_in");
    auto obtained = detail::optional_u64(*object, "obtained_at_unix");
    auto subject = detail::optional_string(*object, "sub");
    if (!access || !refresh || !expires || !obtained || !*expires || !subject) return std::nullopt;
    // Only an absent "obtained_at_unix" defaults to 0; null is not a number.
    if (auto it = object->find("obtained_at_unix"); it != object->end() && it->is_null()) return std::nullopt;
    return TokenSet{*access, *refresh, **expires, obtained->value_or(0), *subject};
}

Result<TokenResp, std::string> parse_token_resp(std::string_view text) {
    auto object = VX_TRY(detail::parse_object(text));
    TokenResp answer;
    answer.access_token = VX_TRY(detail::required_string(object, "access_token"));
    answer.refresh_token = VX_TRY(detail::optional_string(object, "refresh_token"));
    answer.expires_in = VX_TRY(detail::optional_u64(object, "expires_in"));
    answer.id_token = VX_TRY(detail::optional_string(object, "id_token"));
    return answer;
}

TokenSet token_set_from(const TokenResp& answer, std::uint64_t now_unix, std::optional<std::string> subject) {
    return TokenSet{answer.access_token, answer.refresh_token, answer.expires_in.value_or(0), now_unix,
                    std::move(subject)};
}

bool is_due(const TokenSet& set, std::uint64_t now_unix, std::uint64_t lead_secs) {
    if (set.expires_in == 0) return false;
    return vx::saturating_add(now_unix, lead_secs) >= vx::saturating_add(set.obtained_at_unix, set.expires_in);
}

bool belongs_to_profile(const TokenSet& set, const std::optional<std::string>& profile_id) {
    return !profile_id || set.subject == profile_id;
}

}  // namespace vx::auth

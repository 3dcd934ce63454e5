#pragma once

// The stored token set, the token endpoint's answer, and their JSON forms.

#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::auth {

struct TokenSet {
    std::string access_token;
    std::optional<std::string> refresh_token;
    // Lifetime of the access token in seconds; 0 means unknown, and such a set is never refreshed.
    std::uint64_t expires_in = 0;
    // Whole seconds since 1970 when the set was obtained.
    std::uint64_t obtained_at_unix = 0;
    // Whose tokens these are: the id_token's subject at the sign-in, kept by every refresh, so
    // start-up can tell whether the stored profile is the same user's. Absent in sets stored by
    // earlier versions.
    std::optional<std::string> subject = std::nullopt;

    bool operator==(const TokenSet&) const = default;
};

// The 2xx answer of the token endpoint, for both grants.
struct TokenResp {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> id_token;
};

// {"access_token":..,"refresh_token":..,"expires_in":N,"obtained_at_unix":N,"sub":..}: compact,
// in that order, "refresh_token" and "sub" left out when absent.
std::string to_json_text(const TokenSet& set);

// Reads the stored form: one object, only white space after it, duplicates refused, unknown
// members ignored, "expires_in" required, "obtained_at_unix" defaulting to 0, "sub" a string or
// absent.
std::optional<TokenSet> parse_token_set(std::string_view text);

// Reads a token answer; the error says what is wrong without quoting the body.
Result<TokenResp, std::string> parse_token_resp(std::string_view text);

// The set made from an answer at `now_unix`, for the user `subject`.
TokenSet token_set_from(const TokenResp& answer, std::uint64_t now_unix, std::optional<std::string> subject = {});

// True when the set should be renewed at `now_unix`: a known lifetime with at most `lead_secs`
// of it left. Both sums saturate at the largest value.
bool is_due(const TokenSet& set, std::uint64_t now_unix, std::uint64_t lead_secs);

// Whether `set` may be used beside the profile the store holds (`profile_id`, nothing when it holds
// none): only when it is that user's. A set that does not say whose it is belongs to no profile; with
// no profile stored, any set may be used, since no one's recordings can be sent under another's name.
bool belongs_to_profile(const TokenSet& set, const std::optional<std::string>& profile_id);

}  // namespace vx::auth

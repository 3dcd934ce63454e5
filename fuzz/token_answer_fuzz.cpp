// Feeds arbitrary bytes to every reader of the token endpoint's text and of the stored token set:
// the 2xx answer, the reason of an error answer, and the credential entry's JSON form.

#include "auth/token_endpoint_client.h"
#include "auth/token_set.h"
#include "common/json.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool names_empty_error(const std::string& text) {
    auto parsed = vx::parse_json(text);
    if (!parsed || !parsed->is_object()) return false;
    auto it = parsed->find("error");
    return it != parsed->end() && it->is_string() && it->get_ref<const std::string&>().empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (auto answer = vx::auth::parse_token_resp(text)) {
        // What an answer becomes must read back as itself from the credential entry.
        const vx::auth::TokenSet set = vx::auth::token_set_from(*answer, 1'700'000'000);
        auto stored = vx::auth::parse_token_set(vx::auth::to_json_text(set));
        if (!stored || *stored != set) __builtin_trap();
    }
    if (auto set = vx::auth::parse_token_set(text)) {
        auto again = vx::auth::parse_token_set(vx::auth::to_json_text(*set));
        if (!again || *again != *set) __builtin_trap();
    }
    // The reason is the answer's own "error" text, so it is empty only when that text is.
    if (vx::auth::error_reason(text).empty() && !names_empty_error(text)) __builtin_trap();
    return 0;
}

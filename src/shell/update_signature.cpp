#include "shell/update_signature.h"

#include "shell/minisign.h"

#include <optional>

namespace vx::shell {

Result<void, std::string> verify_release(std::string_view pubkey_setting, const Release& release,
                                         std::string_view bytes, const config::SemVer& current) {
    auto key = VX_TRY(parse_minisign_key_setting(pubkey_setting));
    auto verified = VX_TRY(minisign_verify(key, release.signature, bytes));
    auto offered = config::SemVer::parse(release.version);
    if (!offered) return fail("the update manifest's version " + release.version + " is not a semantic version");
    return check_signed_version(verified.trusted_comment, *offered, current);
}

Result<void, std::string> check_signed_version(std::string_view trusted_comment, const config::SemVer& offered,
                                               const config::SemVer& current) {
    std::optional<config::SemVer> named;
    std::size_t start = 0;
    while (start < trusted_comment.size()) {
        std::size_t end = trusted_comment.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = trusted_comment.size();
        std::string_view word = trusted_comment.substr(start, end - start);
        start = end + 1;
        if (!word.empty() && word.front() == 'v') word.remove_prefix(1);
        auto version = config::SemVer::parse(word);
        if (!version) continue;
        if (named) return fail(std::string("the update's signed comment names more than one version"));
        named = std::move(version);
    }
    if (!named) return fail(std::string("the update's signed comment names no version"));
    if (config::compare(*named, offered) != std::strong_ordering::equal || named->build != offered.build)
        return fail("the update's signed version " + named->to_string() + " is not the offered version " +
                    offered.to_string());
    if (config::compare(*named, current) != std::strong_ordering::greater)
        return fail("the update's signed version " + named->to_string() + " is not newer than the running version " +
                    current.to_string());
    return {};
}

}  // namespace vx::shell

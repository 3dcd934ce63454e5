#include "shell/update_manifest.h"

#include "common/json_fields.h"
#include "shell/minisign.h"

namespace vx::shell {
namespace {

// A manifest member that is absent or not a string counts as not given.
std::optional<std::string> optional_text(const ordered_json& j, const char* key) {
    auto text = string_field(j, key);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

Result<std::optional<Release>, std::string> parse_manifest(std::string_view text, const std::string& platform,
                                                           const config::SemVer& current) {
    auto manifest = parse_ordered_json_limited(text);
    if (!manifest || !manifest->is_object()) return fail(std::string("the update manifest is not a JSON object"));
    auto version_text = optional_text(*manifest, "version");
    if (!version_text) return fail(std::string("the update manifest has no version"));
    std::string_view v = *version_text;
    if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    auto version = config::SemVer::parse(v);
    if (!version) return fail("the update manifest's version " + *version_text + " is not a semantic version");
    if (config::compare(*version, current) != std::strong_ordering::greater) return std::optional<Release>();
    auto platforms = object_field(*manifest, "platforms");
    if (!platforms || !(*platforms)->contains(platform))
        return fail("the update manifest offers nothing for " + platform);
    const auto& entry = (*platforms)->at(platform);
    auto url = optional_text(entry, "url");
    auto signature = optional_text(entry, "signature");
    if (!url || !signature) return fail("the update manifest's entry for " + platform + " lacks url or signature");
    auto sig_text = base64_decode(*signature);
    if (!sig_text) return fail(std::string("the update signature is not valid Base64"));
    Release release;
    release.version = std::string(v);
    release.notes = optional_text(*manifest, "notes");
    release.pub_date = optional_text(*manifest, "pub_date");
    release.url = *url;
    release.signature = *sig_text;
    release.raw = *manifest;
    return std::optional<Release>(std::move(release));
}

}  // namespace vx::shell

// The update manifest parser, as the start-up check feeds it whatever the endpoint answered.
#include "config/semver.h"
#include "shell/update_manifest.h"
#include "shell/update_signature.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vx::config::SemVer current = *vx::config::SemVer::parse("0.1.1-beta.8");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = vx::shell::parse_manifest(text, "linux-x86_64", current);
    if (parsed && *parsed) {
        const auto& release = **parsed;
        auto version = vx::config::SemVer::parse(release.version);
        if (!version || vx::config::compare(*version, current) != std::strong_ordering::greater) __builtin_trap();
        (void)vx::dump(release.raw);
        (void)vx::shell::check_signed_version(release.signature, *version, current);
    }
    return 0;
}

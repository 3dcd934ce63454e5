#include "shell/update_manifest.h"

#include "config/semver.h"
#include "shell/updater_test_support.h"

#include <gtest/gtest.h>

namespace vx::shell {
namespace {

using testing::kData;
using testing::manifest;
using testing::slurp;

TEST(Manifest, OffersOnlyStrictlyNewerReleases) {
    auto current = *config::SemVer::parse("0.1.1-beta.8");
    const std::string sig = slurp(kData / "release.bin.minisig");
    struct Case {
        const char* version;
        bool offered;
    };
    const Case cases[] = {{"0.1.1", true},  {"0.1.1-beta.9", true},  {"0.1.1-beta.10", true},
                          {"v0.2.0", true}, {"0.1.1-beta.8", false}, {"0.1.1-beta.7", false},
                          {"0.1.0", false}, {"0.1.1-alpha", false}};
    for (const auto& c : cases) {
        auto r = parse_manifest(manifest(c.version, "https://127.0.0.1/x", sig), "linux-x86_64", current);
        ASSERT_TRUE(r) << c.version << ": " << r.error();
        EXPECT_EQ(r->has_value(), c.offered) << c.version;
    }
    EXPECT_FALSE(parse_manifest("{}", "linux-x86_64", current));
    EXPECT_FALSE(parse_manifest(R"({"version":"banana"})", "linux-x86_64", current));
    EXPECT_FALSE(parse_manifest(manifest("1.0.0", "https://x", sig), "windows-x86_64", current));
}

}  // namespace
}  // namespace vx::shell

#include "shell/update_signature.h"

#include "config/semver.h"

#include <gtest/gtest.h>

namespace vx::shell {
namespace {

TEST(Updater, SignedVersionMustBeTheOfferedOneAndNewer) {
    const auto current = *config::SemVer::parse("0.1.1-beta.8");
    const auto offered = *config::SemVer::parse("1.2.0");
    struct Case {
        const char* comment;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {"vistrel 1.2.0 release", ""},
        {"v1.2.0", ""},
        {"timestamp:1765843200\tvistrel\t1.2.0", ""},
        {"vistrel 1.2.1", "the update's signed version 1.2.1 is not the offered version 1.2.0"},
        {"vistrel 1.2.0-rc.1", "the update's signed version 1.2.0-rc.1 is not the offered version 1.2.0"},
        {"vistrel 1.2.0+build.5", "the update's signed version 1.2.0+build.5 is not the offered version 1.2.0"},
        {"vistrel 11.2.0", "the update's signed version 11.2.0 is not the offered version 1.2.0"},
        {"vistrel-1.2.0", "the update's signed comment names no version"},
        {"file:release.bin", "the update's signed comment names no version"},
        {"", "the update's signed comment names no version"},
        {"vistrel 1.2.0 replaces 0.1.0", "the update's signed comment names more than one version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        auto checked = check_signed_version(c.comment, offered, current);
        if (*c.error == '\0') {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.error);
        }
    }
    EXPECT_EQ(check_signed_version("vistrel 0.1.0", *config::SemVer::parse("0.1.0"), current).error(),
              "the update's signed version 0.1.0 is not newer than the running version 0.1.1-beta.8");
}

}  // namespace
}  // namespace vx::shell

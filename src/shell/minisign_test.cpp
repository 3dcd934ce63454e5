// Minisign checks with fixtures made by minisign (testdata/updater).
#include "shell/minisign.h"

#include "config/app_config.h"
#include "shell/updater_test_support.h"

#include <gtest/gtest.h>

namespace vx::shell {
namespace {

using testing::b64;
using testing::kData;
using testing::replace_all;
using testing::slurp;

TEST(Minisign, SignatureTable) {
    auto key = parse_minisign_key(slurp(kData / "test.pub"));
    ASSERT_TRUE(key) << key.error();
    const std::string file = slurp(kData / "release.bin");
    const std::string sig = slurp(kData / "release.bin.minisig");
    const std::string legacy = slurp(kData / "release.bin.legacy.minisig");
    std::string flipped = file;
    flipped[5] ^= 1;
    struct Case {
        const char* what;
        std::string signature, data;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"prehashed", sig, file, ""},
        {"legacy", legacy, file, ""},
        {"CRLF lines", replace_all(sig, "\n", "\r\n"), file, ""},
        {"a flipped byte", sig, flipped, "the update's signature does not match its file"},
        {"an appended byte", sig, file + "x", "the update's signature does not match its file"},
        {"an edited trusted comment", replace_all(sig, "9.9.9", "9.9.8"), file,
         "the update signature's trusted comment does not verify"},
        {"three lines", sig.substr(0, sig.rfind("trusted comment")), file,
         "the update signature is not a minisign signature"},
        {"bad Base64", replace_all(sig, "RUT", "R*T"), file, "the update signature is not a minisign signature"},
        {"empty", "", file, "the update signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
        auto verified = minisign_verify(*key, c.signature, c.data);
        if (c.error.empty()) {
            EXPECT_TRUE(verified) << c.what << ": " << verified.error();
        } else {
            ASSERT_FALSE(verified) << c.what;
            EXPECT_EQ(verified.error(), c.error) << c.what;
        }
    }
    EXPECT_EQ(minisign_verify(*key, sig, file)->trusted_comment, "vistrel 9.9.9 test release");
    auto other = parse_minisign_key(slurp(kData / "other.pub"));
    ASSERT_TRUE(other);
    EXPECT_EQ(minisign_verify(*other, sig, file).error(), "the update was signed with another key");
}

TEST(Minisign, KeySettingIsBase64OfTheKeyFile) {
    std::string setting = b64(slurp(kData / "test.pub"));
    EXPECT_EQ(setting.size(), 152u);
    EXPECT_TRUE(parse_minisign_key_setting(setting));
    EXPECT_TRUE(parse_minisign_key_setting(config::default_updater_settings().pubkey));
    EXPECT_FALSE(parse_minisign_key_setting("not base64!"));
    EXPECT_FALSE(parse_minisign_key_setting(b64("untrusted comment: x\nAAAA\n")));
    EXPECT_EQ(base64_decode("YQ=="), "a");
    EXPECT_EQ(base64_decode("YWI="), "ab");
    EXPECT_FALSE(base64_decode("YQ="));
    EXPECT_FALSE(base64_decode("Y=Q="));
}

}  // namespace
}  // namespace vx::shell

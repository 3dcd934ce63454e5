#include "auth/credential_blob.h"
#include "auth/testing/memory_credential.h"
#include "auth/token_store.h"
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace vx::auth {
namespace {

// A token set whose JSON is exactly `units` UTF-16 code units long.
TokenSet set_of_units(std::size_t units, std::string filler = "x") {
    TokenSet set{"", std::nullopt, 1, 2};
    const std::size_t base = to_json_text(set).size();  // ASCII: one unit per byte
    std::string token;
    const std::size_t filler_units = vx::utf8_to_utf16(filler).size();
    while (base + vx::utf8_to_utf16(token).size() + filler_units <= units) token += filler;
    while (base + vx::utf8_to_utf16(token).size() < units) token += "x";
    set.access_token = token;
    return set;
}

std::vector<std::uint8_t> bytes_of(std::u16string_view units) {
    std::vector<std::uint8_t> out;
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

TEST(CredentialBlob, EncodesUtf16LittleEndianWithoutTerminator) {
    auto blob = encode_credential_blob("A\xC3\xA9\xF0\x9F\x94\x91");  // A, é, U+1F511 (a surrogate pair)
    ASSERT_TRUE(blob);
    EXPECT_EQ(*blob, (std::vector<std::uint8_t>{0x41, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x11, 0xDD}));
    auto text = decode_credential_blob(blob->data(), blob->size());
    EXPECT_EQ(text, "A\xC3\xA9\xF0\x9F\x94\x91");
}

TEST(CredentialBlob, RefusesMoreThan2560Bytes) {
    for (const std::string filler : {"x", "\xF0\x9F\x94\x91"}) {  // plain ASCII, then two units per character
        SCOPED_TRACE(filler);
        auto at_limit = set_of_units(1280, filler);
        std::string text = to_json_text(at_limit);
        ASSERT_EQ(vx::utf8_to_utf16(text).size(), 1280u);
        auto blob = encode_credential_blob(text);
        ASSERT_TRUE(blob);
        EXPECT_EQ(blob->size(), 2560u);
    }
    auto over = encode_credential_blob(to_json_text(set_of_units(1281)));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message,
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
}

TEST(CredentialBlob, UnreadableBlobsReadAsNothing) {
    const std::vector<std::uint8_t> odd = {'{', 0, '}'};
    EXPECT_FALSE(decode_credential_blob(odd.data(), odd.size()));
    for (std::u16string units : {std::u16string(u"a\xD800"),
                                 std::u16string(u"\xDC00"
                                                u"a"),
                                 std::u16string(u"\xD800"
                                                u"a")}) {
        auto blob = bytes_of(units);
        EXPECT_FALSE(decode_credential_blob(blob.data(), blob.size()));
    }
    EXPECT_EQ(decode_credential_blob(nullptr, 0), "");
}

TEST(CredentialBlob, WindowsErrorTexts) {
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    const Case cases[] = {{87, "Windows ERROR_INVALID_PARAMETER"}, {1004, "Windows ERROR_INVALID_FLAGS"},
                          {1168, "Windows ERROR_NOT_FOUND"},       {1312, "Windows ERROR_NO_SUCH_LOGON_SESSION"},
                          {2202, "Windows ERROR_BAD_USERNAME"},    {5, "Windows error code 5"}};
    for (const auto& c : cases) EXPECT_EQ(windows_error_text(c.code), c.text);
    EXPECT_FALSE(classify_windows_error(1168));
    EXPECT_EQ(classify_windows_error(1312)->kind, CredentialErrorKind::Unavailable);
    EXPECT_EQ(classify_windows_error(1312)->message,
              "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
    EXPECT_EQ(classify_windows_error(5)->kind, CredentialErrorKind::Failure);
    EXPECT_EQ(classify_windows_error(5)->message, "Platform secure storage failure: Windows error code 5");
}

// The Windows rules through the token store: the cap refuses before writing, so the earlier set stays.
TEST(TokenStoreWithBlobRules, OversizedSetKeepsTheEarlierEntry) {
    auto entry = std::make_shared<testing::MemoryEntry>();
    auto store = testing::memory_blob_token_store(entry);
    ASSERT_TRUE(store->store(set_of_units(1280)));
    EXPECT_EQ(entry->bytes->size(), 2560u);
    EXPECT_EQ(store->load(), set_of_units(1280));

    auto refused = store->store(set_of_units(1281));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "store token: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_EQ(entry->writes, 1);
    EXPECT_EQ(store->load(), set_of_units(1280));

    entry->bytes = std::vector<std::uint8_t>{'{', 0, '}'};  // odd size
    EXPECT_EQ(store->load_detailed().status, LoadStatus::Absent);
}

TEST(TokenStore, ClearTwiceAndFailures) {
    auto entry = std::make_shared<testing::MemoryEntry>();
    auto store = testing::memory_token_store(entry);
    EXPECT_TRUE(store->clear());
    ASSERT_TRUE(store->store(TokenSet{"a", "r", 60, 1}));
    EXPECT_TRUE(store->clear());
    EXPECT_TRUE(store->clear());
    EXPECT_EQ(store->load_detailed().status, LoadStatus::Absent);

    ASSERT_TRUE(store->store(TokenSet{"a", "r", 60, 1}));
    entry->fail_with = storage_unavailable("no bus");
    // Unreachable is not "nothing stored", though load_token cannot tell them apart.
    EXPECT_EQ(store->load_detailed().status, LoadStatus::Unavailable);
    EXPECT_FALSE(store->load());
    EXPECT_EQ(store->store(TokenSet{"b", "r", 60, 1}).error(),
              "store token: Couldn't access platform secure storage: no bus");
    EXPECT_EQ(store->clear().error(), "clear token: Couldn't access platform secure storage: no bus");
    entry->fail_with.reset();
    EXPECT_EQ(store->load(), (TokenSet{"a", "r", 60, 1}));

    entry->text = "not json";
    EXPECT_EQ(store->load_detailed().status, LoadStatus::Absent);

    auto no_handle = TokenStore([]() -> Result<std::unique_ptr<CredentialBackend>, CredentialError> {
        return fail(storage_failure("no entry handle"));
    });
    EXPECT_EQ(no_handle.store(TokenSet{}).error(), "keychain: Platform secure storage failure: no entry handle");
    EXPECT_EQ(no_handle.clear().error(), "keychain: Platform secure storage failure: no entry handle");
}

TEST(TokenStore, CompoundStepsOnlyActOnTheSetTheyExpect) {
    auto entry = std::make_shared<testing::MemoryEntry>();
    auto store = testing::memory_token_store(entry);
    const TokenSet first{"a1", "r1", 60, 1};
    const TokenSet second{"a2", "r2", 60, 2};
    int hooks = 0;

    EXPECT_EQ(store->replace_if_current("r1", second, [&] { ++hooks; }).error().text, kRefreshSuperseded);  // empty
    ASSERT_TRUE(store->store(first));
    EXPECT_EQ(store->replace_if_current("rX", second, [&] { ++hooks; }).error().kind, ReplaceFailure::Kind::Superseded);
    EXPECT_EQ(store->load(), first);
    ASSERT_TRUE(store->replace_if_current("r1", second, [&] { ++hooks; }));
    EXPECT_EQ(store->load(), second);
    EXPECT_EQ(hooks, 1);

    ASSERT_TRUE(store->restore_if_current(first, LoadOutcome{}));  // not the stored one: left alone
    EXPECT_EQ(store->load(), second);
    ASSERT_TRUE(store->restore_if_current(second, LoadOutcome{}));
    EXPECT_FALSE(store->load());

    ASSERT_TRUE(store->store(TokenSet{"a", std::nullopt, 60, 1}));
    EXPECT_EQ(store->replace_if_current("r", second).error().text, kRefreshSuperseded);  // no refresh token stored

    entry->fail_with = storage_failure("locked");
    auto unreadable = store->replace_if_current("r", second);
    EXPECT_EQ(unreadable.error().kind, ReplaceFailure::Kind::Unreadable);
    EXPECT_EQ(unreadable.error().text, kRefreshSuperseded);
}

// The sign-in's put-back and the end of a dead sign-in act only on the set they were given.
TEST(TokenStore, PutBackAndEndOfASignInLeaveOtherSetsAlone) {
    auto entry = std::make_shared<testing::MemoryEntry>();
    auto store = testing::memory_token_store(entry);
    const TokenSet earlier{"a1", "r1", 60, 1};
    const TokenSet next{"a2", "r2", 60, 2};
    const TokenSet other{"a3", "r3", 60, 3};

    auto replaced = store->store_replacing(earlier);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, LoadStatus::Absent);
    replaced = store->store_replacing(next);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->set, earlier);
    ASSERT_TRUE(store->restore_if_current(next, *replaced));
    EXPECT_EQ(store->load(), earlier);
    ASSERT_TRUE(store->restore_if_current(next, *replaced));  // no longer `next`: left alone
    EXPECT_EQ(store->load(), earlier);
    ASSERT_TRUE(store->restore_if_current(earlier, LoadOutcome{}));  // nothing was there: deleted
    EXPECT_FALSE(store->load());

    int hooks = 0;
    ASSERT_TRUE(store->store(other));
    EXPECT_FALSE(store->end_if_current("r2", [&] { ++hooks; }).ended);  // another sign-in's set
    EXPECT_EQ(store->load(), other);
    EXPECT_EQ(hooks, 0);
    auto end = store->end_if_current("r3", [&] { ++hooks; });
    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.removal_error);
    EXPECT_FALSE(store->load());
    EXPECT_TRUE(store->end_if_current("r3", [&] { ++hooks; }).ended);  // already gone
    EXPECT_EQ(hooks, 2);

    ASSERT_TRUE(store->store(other));
    entry->fail_with = storage_failure("locked");
    end = store->end_if_current("r3", [&] { ++hooks; });
    EXPECT_TRUE(end.ended);  // dead tokens: signed out even when the entry cannot be touched
    EXPECT_TRUE(end.removal_error);
    EXPECT_EQ(hooks, 3);
    EXPECT_FALSE(store->store_replacing(next));
    entry->fail_with.reset();
    EXPECT_EQ(store->load(), other);
}

}  // namespace
}  // namespace vx::auth

#include "auth/credential_blob.h"
#include "auth/token_store.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

#include <string>

namespace vx::auth {
namespace {

const wchar_t kTarget[] = L"zelvane-session.com.zelvane.vistrel";

// The credential as another program finds it: by target name and type alone.
struct RawCredential {
    bool found = false;
    DWORD error = 0;
    std::vector<std::uint8_t> blob;
    std::wstring user;
    DWORD persist = 0;
    DWORD type = 0;
};

RawCredential read_raw() {
    RawCredential raw;
    CREDENTIALW* credential = nullptr;
    if (!CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential)) {
        raw.error = GetLastError();
        return raw;
    }
    raw.found = true;
    raw.blob.assign(credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize);
    raw.user = credential->UserName != nullptr ? credential->UserName : L"";
    raw.persist = credential->Persist;
    raw.type = credential->Type;
    CredFree(credential);
    return raw;
}

void write_raw(const std::vector<std::uint8_t>& blob) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(kTarget);
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = const_cast<BYTE*>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = const_cast<wchar_t*>(L"someone-else");
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

TEST(CredentialManager, StoreLoadClearRoundTrip) {
    ASSERT_TRUE(clear_token());
    EXPECT_FALSE(load_token());  // a missing credential reads as nothing
    EXPECT_EQ(TokenStore::system().load_detailed().status, LoadStatus::Absent);
    EXPECT_EQ(read_raw().error, 1168u);

    const TokenSet set{"acc\xC3\xA9ss-\xF0\x9F\x94\x91", "refresh", 3600, 1700000000};
    ASSERT_TRUE(store_token(set));
    EXPECT_EQ(load_token(), set);
    RawCredential raw = read_raw();
    ASSERT_TRUE(raw.found);
    EXPECT_EQ(raw.type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(raw.persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(raw.user, L"zelvane-session");
    EXPECT_EQ(raw.blob, encode_credential_blob(to_json_text(set)).value());  // UTF-16LE, no terminator

    ASSERT_TRUE(clear_token());
    EXPECT_FALSE(load_token());
    EXPECT_TRUE(clear_token());  // twice is no error
}

TEST(CredentialManager, EnforcesThe2560ByteLimitItself) {
    // Wine's Credential Manager takes larger blobs; the limit is ours to keep.
    ASSERT_TRUE(clear_token());
    TokenSet fits{"", std::nullopt, 1, 2};
    fits.access_token = std::string(1280 - to_json_text(fits).size(), 'a');
    ASSERT_TRUE(store_token(fits));
    EXPECT_EQ(read_raw().blob.size(), 2560u);

    TokenSet too_long = fits;
    too_long.access_token += "a";
    auto refused = store_token(too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "store token: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_EQ(load_token(), fits);
    ASSERT_TRUE(clear_token());
}

TEST(CredentialManager, AnEntryThatIsNotATokenSetLoadsAsNothing) {
    write_raw({'{', 0, '}'});  // odd size
    EXPECT_FALSE(load_token());
    write_raw({0x00, 0xD8, 'a', 0});  // unpaired surrogate
    EXPECT_FALSE(load_token());
    write_raw(encode_credential_blob(R"({"access_token":"a"})").value());  // no expires_in
    EXPECT_FALSE(load_token());
    write_raw(encode_credential_blob(R"({"access_token":"a","expires_in":5})").value());
    EXPECT_EQ(load_token(), (TokenSet{"a", std::nullopt, 5, 0}));
    ASSERT_TRUE(clear_token());
}

}  // namespace
}  // namespace vx::auth

#pragma once

// load_token / store_token / clear_token over the one credential entry, plus the two compound
// steps the refresh and the sign-in need.
//
// One mutex per TokenStore serialises every write with the refresh's "is the stored set still
// the one I read" check, so a sign-out or a new sign-in that lands during a refresh is never
// undone by it. The mutex is held only across credential-store calls (and the short cache
// writes handed in as `while_locked`), never across a network wait.

#include "auth/credential_store.h"
#include "auth/token_set.h"
#include "common/result.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vx::auth {

inline constexpr const char* kRefreshSuperseded = "refresh superseded (signed out or re-authenticated)";

enum class LoadStatus {
    // A readable set is stored.
    Found = 1,
    // No entry, or one that does not read as a token set.
    Absent,
    // The store could not be asked (unreachable, locked, failing); what it holds is unknown.
    Unavailable,
};

struct LoadOutcome {
    LoadStatus status = LoadStatus::Absent;
    std::optional<TokenSet> set;
};

class TokenStore {
public:
    using BackendFactory = std::function<Result<std::unique_ptr<CredentialBackend>, CredentialError>()>;

    // Each operation opens the entry anew through `open_backend` and releases it before returning.
    explicit TokenStore(BackendFactory open_backend);
    TokenStore(const TokenStore&) = delete;
    TokenStore& operator=(const TokenStore&) = delete;

    // The process-wide store over the platform's credential entry.
    static TokenStore& system();

    // The stored set, or nothing for any failure. Logs nothing.
    std::optional<TokenSet> load();
    // The same, telling an unreachable store apart from an empty one.
    LoadOutcome load_detailed();

    // Writes the set whole; "serialize token: {}", "keychain: {}" or "store token: {}".
    [[nodiscard]] Result<void, std::string> store(const TokenSet& set);

    // Deletes the entry (a missing one counts as deleted), then runs `while_locked` before any
    // refresh can write again. "keychain: {}" or "clear token: {}".
    [[nodiscard]] Result<void, std::string> clear(const std::function<void()>& while_locked = {});

    // Deletes the entry only while it still holds `set`; an entry holding anything else is left.
    [[nodiscard]] Result<void, std::string> remove_if_current(const TokenSet& set);

    // The refresh's write: stores `next` only while the stored set still carries
    // `refresh_token`, then runs `while_locked`. Fails with kRefreshSuperseded when the set was
    // removed or replaced, or when the store cannot be read to tell.
    [[nodiscard]] Result<void, std::string> replace_if_current(const std::string& refresh_token, const TokenSet& next,
                                                               const std::function<void()>& while_locked = {});

private:
    LoadOutcome load_unlocked();
    Result<void, std::string> store_unlocked(const TokenSet& set);
    Result<void, std::string> clear_unlocked();

    BackendFactory m_open_backend;
    std::mutex m_mutex;
};

// The three operations on TokenStore::system().
std::optional<TokenSet> load_token();
[[nodiscard]] Result<void, std::string> store_token(const TokenSet& set);
[[nodiscard]] Result<void, std::string> clear_token();

}  // namespace vx::auth

#pragma once

// load_token / store_token / clear_token over the one credential entry, plus the compound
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

struct ReplaceFailure {
    enum class Kind {
        // Signed out or signed in again meanwhile: the stored set is someone else's now.
        Superseded = 1,
        // The store could not be read to tell.
        Unreadable,
        // The check passed but the write failed; the old set stays stored.
        NotStored,
    };
    Kind kind;
    std::string text;
};

struct SignInEnd {
    // False when the entry held another sign-in's set, which was left alone.
    bool ended = false;
    // Why the dead set could not be deleted; the caller's `while_locked` ran all the same.
    std::optional<std::string> removal_error;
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
    // The same, giving what the entry held just before, so it can be put back.
    [[nodiscard]] Result<LoadOutcome, std::string> store_replacing(const TokenSet& set);
    // Puts `previous` back (or deletes the entry when it held no readable set) while the entry
    // still holds `current`; an entry holding anything else is left.
    [[nodiscard]] Result<void, std::string> restore_if_current(const TokenSet& current, const LoadOutcome& previous);

    // Deletes the entry (a missing one counts as deleted), then runs `while_locked` before any
    // refresh can write again. "keychain: {}" or "clear token: {}".
    [[nodiscard]] Result<void, std::string> clear(const std::function<void()>& while_locked = {});

    // The refresh's write: stores `next` only while the stored set still carries
    // `refresh_token`, then runs `while_locked`. Fails with kRefreshSuperseded when the set was
    // removed or replaced, or when the store cannot be read to tell; with store()'s text when
    // the write fails.
    [[nodiscard]] Result<void, ReplaceFailure> replace_if_current(const std::string& refresh_token,
                                                                  const TokenSet& next,
                                                                  const std::function<void()>& while_locked = {});

    // Ends a sign-in whose refresh token can no longer be used: while the entry still carries
    // `refresh_token` it is deleted, and `while_locked` runs (it also runs when the entry is
    // empty or cannot be read, since the tokens are dead either way). An entry that holds another
    // sign-in's set is left, and `while_locked` does not run.
    [[nodiscard]] SignInEnd end_if_current(const std::string& refresh_token, const std::function<void()>& while_locked);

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

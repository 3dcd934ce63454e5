#include "auth/token_store.h"

namespace vx::auth {

TokenStore::TokenStore(BackendFactory open_backend) : m_open_backend(std::move(open_backend)) {}

TokenStore& TokenStore::system() {
    // The program ends with _Exit, so detached threads never meet this object's destructor.
    static TokenStore store(&open_platform_credential_backend);
    return store;
}

std::optional<TokenSet> TokenStore::load() { return load_detailed().set; }

LoadOutcome TokenStore::load_detailed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return load_unlocked();
}

LoadOutcome TokenStore::load_unlocked() {
    auto backend = m_open_backend();
    if (!backend) return {LoadStatus::Unavailable, std::nullopt};
    auto text = (*backend)->read();
    if (!text) return {LoadStatus::Unavailable, std::nullopt};
    if (!*text) return {LoadStatus::Absent, std::nullopt};
    auto set = parse_token_set(**text);
    if (!set) return {LoadStatus::Absent, std::nullopt};
    return {LoadStatus::Found, std::move(set)};
}

Result<void, std::string> TokenStore::store(const TokenSet& set) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return store_unlocked(set);
}

Result<LoadOutcome, std::string> TokenStore::store_replacing(const TokenSet& set) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadOutcome previous = load_unlocked();
    VX_TRY_VOID(store_unlocked(set));
    return previous;
}

Result<void, std::string> TokenStore::restore_if_current(const TokenSet& current, const LoadOutcome& previous) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadOutcome now = load_unlocked();
    if (now.status != LoadStatus::Found || now.set != current) return {};
    if (previous.status == LoadStatus::Found) return store_unlocked(*previous.set);
    return clear_unlocked();
}

Result<void, std::string> TokenStore::store_unlocked(const TokenSet& set) {
    // The writer cannot fail for these field types: invalid UTF-8 is replaced, not refused.
    std::string text = to_json_text(set);
    auto backend = m_open_backend();
    if (!backend) return fail("keychain: " + backend.error().message);
    auto written = (*backend)->write(text);
    if (!written) return fail("store token: " + written.error().message);
    return {};
}

Result<void, std::string> TokenStore::clear(const std::function<void()>& while_locked) {
    std::lock_guard<std::mutex> lock(m_mutex);
    VX_TRY_VOID(clear_unlocked());
    if (while_locked) while_locked();
    return {};
}

Result<void, std::string> TokenStore::clear_unlocked() {
    auto backend = m_open_backend();
    if (!backend) return fail("keychain: " + backend.error().message);
    auto removed = (*backend)->remove();
    if (!removed) return fail("clear token: " + removed.error().message);
    return {};
}

Result<void, ReplaceFailure> TokenStore::replace_if_current(const std::string& refresh_token, const TokenSet& next,
                                                            const std::function<void()>& while_locked) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadOutcome current = load_unlocked();
    if (current.status == LoadStatus::Unavailable)
        return fail(ReplaceFailure{ReplaceFailure::Kind::Unreadable, kRefreshSuperseded});
    if (current.status != LoadStatus::Found || !current.set->refresh_token ||
        *current.set->refresh_token != refresh_token)
        return fail(ReplaceFailure{ReplaceFailure::Kind::Superseded, kRefreshSuperseded});
    auto stored = store_unlocked(next);
    if (!stored) return fail(ReplaceFailure{ReplaceFailure::Kind::NotStored, std::move(stored.error())});
    if (while_locked) while_locked();
    return {};
}

SignInEnd TokenStore::end_if_current(const std::string& refresh_token, const std::function<void()>& while_locked) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadOutcome current = load_unlocked();
    SignInEnd end;
    if (current.status == LoadStatus::Found) {
        if (!current.set->refresh_token || *current.set->refresh_token != refresh_token) return end;
        if (auto removed = clear_unlocked(); !removed) end.removal_error = std::move(removed.error());
    } else if (current.status == LoadStatus::Unavailable) {
        end.removal_error = "keychain: the credential store could not be read";
    }
    end.ended = true;
    if (while_locked) while_locked();
    return end;
}

std::optional<TokenSet> load_token() { return TokenStore::system().load(); }
Result<void, std::string> store_token(const TokenSet& set) { return TokenStore::system().store(set); }
Result<void, std::string> clear_token() { return TokenStore::system().clear(); }

}  // namespace vx::auth

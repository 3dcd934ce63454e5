#pragma once

// Test stand-ins for the credential entry: an in-memory text or byte entry shared by every
// backend a TokenStore opens, with switches that make the next calls fail like an unreachable
// or refusing store.

#include "auth/credential_blob.h"
#include "auth/credential_store.h"
#include "auth/token_store.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vx::auth::testing {

struct MemoryEntry {
    std::mutex mutex;
    std::optional<std::string> text;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<CredentialError> fail_with;
    // Fails writes only, as a keyring that reads but refuses changes.
    std::optional<CredentialError> fail_writes_with;
    // Fails deletes only.
    std::optional<CredentialError> fail_removes_with;
    int writes = 0;
    // Called (without the entry's mutex) after every read has taken its value.
    std::function<void()> on_read;
};

class MemoryTextBackend final : public CredentialBackend {
public:
    explicit MemoryTextBackend(std::shared_ptr<MemoryEntry> entry) : m_entry(std::move(entry)) {}
    Result<std::optional<std::string>, CredentialError> read() override {
        Result<std::optional<std::string>, CredentialError> value;
        {
            std::lock_guard<std::mutex> lock(m_entry->mutex);
            if (m_entry->fail_with)
                value = fail(*m_entry->fail_with);
            else
                value = m_entry->text;
        }
        if (m_entry->on_read) m_entry->on_read();
        return value;
    }
    Result<void, CredentialError> write(std::string_view text) override {
        std::lock_guard<std::mutex> lock(m_entry->mutex);
        if (m_entry->fail_with) return fail(*m_entry->fail_with);
        if (m_entry->fail_writes_with) return fail(*m_entry->fail_writes_with);
        m_entry->text = std::string(text);
        ++m_entry->writes;
        return {};
    }
    Result<bool, CredentialError> remove() override {
        std::lock_guard<std::mutex> lock(m_entry->mutex);
        if (m_entry->fail_with) return fail(*m_entry->fail_with);
        if (m_entry->fail_removes_with) return fail(*m_entry->fail_removes_with);
        bool had = m_entry->text.has_value();
        m_entry->text.reset();
        return had;
    }

private:
    std::shared_ptr<MemoryEntry> m_entry;
};

class MemoryBytes final : public CredentialBytes {
public:
    explicit MemoryBytes(std::shared_ptr<MemoryEntry> entry) : m_entry(std::move(entry)) {}
    Result<std::optional<std::vector<std::uint8_t>>, CredentialError> read_bytes() override {
        std::lock_guard<std::mutex> lock(m_entry->mutex);
        if (m_entry->fail_with) return fail(*m_entry->fail_with);
        return m_entry->bytes;
    }
    Result<void, CredentialError> write_bytes(const std::vector<std::uint8_t>& blob) override {
        std::lock_guard<std::mutex> lock(m_entry->mutex);
        if (m_entry->fail_with) return fail(*m_entry->fail_with);
        m_entry->bytes = blob;
        ++m_entry->writes;
        return {};
    }
    Result<bool, CredentialError> remove_bytes() override {
        std::lock_guard<std::mutex> lock(m_entry->mutex);
        if (m_entry->fail_with) return fail(*m_entry->fail_with);
        bool had = m_entry->bytes.has_value();
        m_entry->bytes.reset();
        return had;
    }

private:
    std::shared_ptr<MemoryEntry> m_entry;
};

// A TokenStore over an in-memory text entry.
inline std::unique_ptr<TokenStore> memory_token_store(const std::shared_ptr<MemoryEntry>& entry) {
    return std::make_unique<TokenStore>([entry]() -> Result<std::unique_ptr<CredentialBackend>, CredentialError> {
        return std::unique_ptr<CredentialBackend>(std::make_unique<MemoryTextBackend>(entry));
    });
}

// A TokenStore over an in-memory byte entry with the Windows blob rules.
inline std::unique_ptr<TokenStore> memory_blob_token_store(const std::shared_ptr<MemoryEntry>& entry) {
    return std::make_unique<TokenStore>([entry]() -> Result<std::unique_ptr<CredentialBackend>, CredentialError> {
        return std::unique_ptr<CredentialBackend>(
            std::make_unique<Utf16BlobBackend>(std::make_unique<MemoryBytes>(entry)));
    });
}

}  // namespace vx::auth::testing

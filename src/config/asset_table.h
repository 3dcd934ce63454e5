#pragma once

// The page's files, Brotli-compressed into the program at build time. Each look-up decompresses
// into a fresh buffer; nothing is cached.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::config {

struct AssetEntry {
    std::string_view path;           // "/index.html", "/assets/..."
    const std::uint8_t* compressed;  // Brotli stream
    std::size_t compressed_size;
    std::size_t size;  // bytes after decompression
};

class AssetTable {
public:
    AssetTable() = default;
    AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes);

    // The decompressed bytes of the file at `path` (with its leading "/"), or nothing.
    std::optional<std::string> get(std::string_view path) const;
    bool contains(std::string_view path) const;
    const std::vector<AssetEntry>& entries() const { return m_entries; }

    // CSP sources ("'sha256-...'") added to every document: one per script file.
    const std::vector<std::string>& global_script_hashes() const { return m_script_hashes; }
    // Hashes of a document's own inline scripts and of styles: none in our page builds.
    std::vector<std::string> document_script_hashes(std::string_view) const { return {}; }
    std::vector<std::string> style_hashes(std::string_view) const { return {}; }

private:
    const AssetEntry* find(std::string_view path) const;
    std::vector<AssetEntry> m_entries;
    std::vector<std::string> m_script_hashes;
};

// The table generated from the page build (or the built-in fixture page when no build exists).
const AssetTable& embedded_assets();
// The folder the embedded table was generated from (for tests that compare bytes).
const char* embedded_assets_source();

// "'sha256-<base64>'" for the given bytes.
std::string csp_sha256(std::string_view bytes);

}  // namespace vx::config

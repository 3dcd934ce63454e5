#pragma once

// Tests only: an asset table built at run time from in-memory files (compressed like the build
// tool does), with the script hashes the page server adds.

#include "config/asset_table.h"

#include <brotli/encode.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vx::shell {

class FixtureTable {
public:
    explicit FixtureTable(const std::map<std::string, std::string>& files) {
        std::vector<config::AssetEntry> entries;
        std::vector<std::string> hashes;
        for (const auto& [path, bytes] : files) {
            std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
            auto& packed = m_store.emplace_back(size);
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                  reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, packed.data());
            m_paths.push_back(path);
            entries.push_back({m_paths.back(), packed.data(), size, bytes.size()});
            if (path.size() > 3 && path.substr(path.size() - 3) == ".js") hashes.push_back(config::csp_sha256(bytes));
        }
        table = config::AssetTable(std::move(entries), std::move(hashes));
    }
    config::AssetTable table;

private:
    std::deque<std::vector<std::uint8_t>> m_store;
    std::deque<std::string> m_paths;
};

// Every file below `root`, keyed by its page path ("/index.html").
inline std::map<std::string, std::string> load_page(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        files["/" + std::filesystem::relative(e.path(), root).generic_string()] = s.str();
    }
    return files;
}

}  // namespace vx::shell

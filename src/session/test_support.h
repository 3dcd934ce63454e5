#pragma once

// Helpers shared by the session tests: scratch folders and file reading.

#include "common/testing/unique_temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vx::session::testing {

class ScratchDir {
public:
    ScratchDir() : m_path(vx::testing::make_unique_temp_dir("vx-session")) { EXPECT_FALSE(m_path.empty()); }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::filesystem::path testdata(const std::string& name) {
    return std::filesystem::path(VX_SESSION_TESTDATA) / name;
}

}  // namespace vx::session::testing

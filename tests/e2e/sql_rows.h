#pragma once

// Reading a test's database the way sqlite3 prints it.

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace vx::e2e {

// Rows of a query, columns joined by "|", one line each.
inline std::string sql_rows(const std::filesystem::path& db, const std::string& text) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return {};
    }
    sqlite3_busy_timeout(handle, 5000);
    std::string out;
    sqlite3_exec(
        handle, text.c_str(),
        [](void* into, int columns, char** values, char**) {
            auto& s = *static_cast<std::string*>(into);
            for (int i = 0; i < columns; ++i)
                s += std::string(i ? "|" : "") + (values[i] != nullptr ? values[i] : "NULL");
            s += "\n";
            return 0;
        },
        &out, nullptr);
    sqlite3_close(handle);
    return out;
}

}  // namespace vx::e2e

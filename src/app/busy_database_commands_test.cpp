// Stop and Discard while another program holds the database for writing: each answers in the
// program's words what became of the recording, and works once the database is free.

#include "app/app_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace vx::app {
namespace {

using testing::AppHarness;
using testing::query_text;

// Another connection's write transaction, held until released.
class HeldDatabase {
public:
    explicit HeldDatabase(const std::filesystem::path& db) {
        EXPECT_EQ(sqlite3_open(reinterpret_cast<const char*>(db.u8string().c_str()), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~HeldDatabase() { release(); }
    void release() {
        if (!m_db) return;
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

TEST(BusyDatabaseCommands, StopAndDiscardSayTheRecordingIsKept) {
    AppHarness h;
    const std::string stopped = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    {
        HeldDatabase held(h.db());
        EXPECT_EQ(h.error("stop_recording"),
                  "Could not finish the recording: another program is using the database that lists your recordings. "
                  "The recording is kept on this computer; press Stop again to save it and submit it for upload.");
    }
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + stopped + "'"), "Submitted");

    // A session left stopped (no room to submit it), then discarded while the database is held.
    const std::string discarded = h.ok("start_recording", {{"name", "y"}}).get<std::string>();
    h.free_bytes->store(1);
    EXPECT_FALSE(h.call("stop_recording").first);
    h.free_bytes->store(std::uint64_t{64} << 30);
    {
        HeldDatabase held(h.db());
        EXPECT_EQ(h.error("discard_session"),
                  "Could not discard the recording: another program is using the database that lists your "
                  "recordings. The recording is kept; press Discard again in a moment.");
    }
    EXPECT_TRUE(std::filesystem::exists(h.state()->sessions_dir / discarded));
    EXPECT_EQ(h.ok("discard_session"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + discarded + "'"), "Discarded");
}

}  // namespace
}  // namespace vx::app

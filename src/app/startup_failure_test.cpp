// What a start-up failure tells: the fatal line kept for standard error, and a dialog in plain
// words that names the file or folder, the reason and what to do.
#include "app/startup_failure.h"

#include "common/json.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

namespace vx::app {
namespace {

namespace fs = std::filesystem;

const fs::path kFolder = fs::path("/home/ann/.local/share") / "com.zelvane.vistrel";
const fs::path kDatabase = kFolder / "vistrel.db";

std::string quoted(const fs::path& path) { return "\u201c" + path.string() + "\u201d"; }

TEST(StartupFailure, EachFailureNamesWhatFailedWhereAndWhatToDo) {
    struct Case {
        const char* name;
        StartupFailure failure;
        std::string stderr_line;
        std::string heading;
        std::vector<std::string> body_has;
    };
    const std::string setup = "Failed to setup app: error encountered during setup hook: ";
    const Case cases[] = {
        {"not a database",
         database_not_opened(kDatabase, store::StoreError::sqlite("file is not a database", SQLITE_NOTADB)),
         setup + "sqlite error: file is not a database",
         "Vistrel's database cannot be read.",
         {quoted(kDatabase), "(file is not a database)", "left as it is", "new, empty database"}},
        {"damaged",
         database_not_opened(kDatabase, store::StoreError::sqlite("database disk image is malformed", SQLITE_CORRUPT)),
         setup + "sqlite error: database disk image is malformed",
         "Vistrel's database is damaged.",
         {quoted(kDatabase), "database disk image is malformed", "left as it is", quoted(kFolder)}},
        {"locked (an extended busy code)",
         database_not_opened(kDatabase, store::StoreError::sqlite("database is locked", SQLITE_BUSY_SNAPSHOT)),
         setup + "sqlite error: database is locked",
         "Vistrel's database is locked by another program.",
         {quoted(kDatabase), "for 5 seconds", "left as it is", "Close the other program"}},
        {"read-only",
         database_not_opened(kDatabase,
                             store::StoreError::sqlite("attempt to write a readonly database", SQLITE_READONLY)),
         setup + "sqlite error: attempt to write a readonly database",
         "Vistrel cannot open its database.",
         {quoted(kDatabase), "read-only", quoted(kFolder)}},
        {"disk full",
         database_not_opened(kDatabase, store::StoreError::sqlite("database or disk is full", SQLITE_FULL)),
         setup + "sqlite error: database or disk is full",
         "The disk that holds Vistrel's database is full.",
         {quoted(kDatabase), "Free some space"}},
        {"another database error",
         database_not_opened(kDatabase, store::StoreError::sqlite("disk I/O error", SQLITE_IOERR_READ)),
         setup + "sqlite error: disk I/O error",
         "Vistrel cannot open its database.",
         {quoted(kDatabase), "(disk I/O error)", "left as it is"}},
        {"a row the store could not read",
         database_not_opened(kDatabase, store::StoreError::corrupt("unknown os beos")),
         setup + "corrupt data: unknown os beos",
         "Vistrel cannot open its database.",
         {quoted(kDatabase), "(unknown os beos)"}},
        {"folder not made",
         data_folder_not_created(kFolder, "Read-only file system"),
         setup + "Read-only file system",
         "Vistrel cannot create its data folder.",
         {quoted(kFolder), "Read-only file system", quoted(kFolder.parent_path())}},
        {"folder not locked",
         data_folder_not_locked(kFolder, "cannot open /x/vistrel.lock: Permission denied"),
         "cannot lock the data folder: cannot open /x/vistrel.lock: Permission denied",
         "Vistrel cannot use its data folder.",
         {quoted(kFolder), "Permission denied", "Nothing in the folder was changed"}},
        {"folder unknown",
         data_folder_unknown("no home directory (HOME is unset)"),
         setup + "unknown path",
         "Vistrel cannot find its data folder.",
         {"(no home directory (HOME is unset))"}},
        {"no web view",
         shell_not_built("this Windows build has no web view: the WebView2 host is not part of it"),
         "error while running Vistrel: this Windows build has no web view: the WebView2 host is not part of it",
         "Vistrel cannot open its window.",
         {"this Windows build has no web view", "Nothing was recorded or changed"}},
        {"no context",
         context_not_built("bad window"),
         "the generated application context failed during creation: bad window",
         "Vistrel cannot start.",
         {"(bad window)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.failure.stderr_line, c.stderr_line);
        EXPECT_EQ(c.failure.dialog.title, "Vistrel");
        EXPECT_EQ(c.failure.dialog.icon, DialogIcon::Error);
        EXPECT_EQ(c.failure.dialog.heading, c.heading);
        for (const auto& part : c.body_has)
            EXPECT_NE(c.failure.dialog.body.find(part), std::string::npos) << part << "\nin: " << c.failure.dialog.body;
    }
}

TEST(StartupFailure, TheDialogLineForTestsHoldsEveryPartAsJson) {
    const DialogText text{"Vistrel", "Vistrel cannot start.", "A \"quoted\" line\nand a second one.",
                          DialogIcon::Information};
    const auto line = dialog_json_line(text);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    auto parsed = parse_json(line);
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(*parsed, (json{{"title", "Vistrel"},
                             {"heading", "Vistrel cannot start."},
                             {"body", "A \"quoted\" line\nand a second one."},
                             {"icon", "information"}}));
}

}  // namespace
}  // namespace vx::app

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
        std::vector<std::string> body_lacks = {};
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
        {"folder not made: a read-only disk",
         data_folder_not_created(kFolder, std::make_error_code(std::errc::read_only_file_system)),
         setup + "Read-only file system",
         "Vistrel cannot create its data folder.",
         {quoted(kFolder), "Read-only file system", "The disk is read-only", "Nothing on the disk was changed"},
         {"you may write", "no file has"}},
        {"folder not made: no room",
         data_folder_not_created(kFolder, std::make_error_code(std::errc::no_space_on_device)),
         setup + "No space left on device",
         "Vistrel cannot create its data folder.",
         {quoted(kFolder), "No space left on device", "The disk is full. Free some space"},
         {"read-only", "permission"}},
        {"folder not made: no file entries left",
         data_folder_not_created(kFolder, std::make_error_code(std::errc::no_space_on_device), true),
         setup + "No space left on device",
         "Vistrel cannot create its data folder.",
         {quoted(kFolder), "room for more data but none for another file", "Nothing on the disk was changed"},
         {"read-only", "Free some space"}},
        {"folder not made: not permitted",
         data_folder_not_created(kFolder, std::make_error_code(std::errc::permission_denied)),
         setup + "Permission denied",
         "Vistrel cannot create its data folder.",
         {quoted(kFolder), "may not write to the folder " + quoted(kFolder.parent_path())},
         {"read-only"}},
        {"folder not made: a file in its place",
         data_folder_not_created(kFolder, std::make_error_code(std::errc::not_a_directory)),
         setup + "Not a directory",
         "Vistrel cannot create its data folder.",
         {quoted(kFolder), "A file has the name of that folder"},
         {"read-only"}},
        {"folder not locked: not permitted",
         data_folder_not_locked(kFolder, "cannot open /x/vistrel.lock: Permission denied",
                                std::make_error_code(std::errc::permission_denied)),
         "cannot lock the data folder: cannot open /x/vistrel.lock: Permission denied",
         "Vistrel cannot use its data folder.",
         {quoted(kFolder), "Permission denied", "may not write to the folder", "Nothing on the disk was changed"},
         {"read-only"}},
        {"folder not locked: no file entries left",
         data_folder_not_locked(kFolder, "cannot open /x/vistrel.lock: No space left on device",
                                std::make_error_code(std::errc::no_space_on_device), true),
         "cannot lock the data folder: cannot open /x/vistrel.lock: No space left on device",
         "Vistrel cannot use its data folder.",
         {quoted(kFolder), "none for another file", "Nothing on the disk was changed"},
         {"read-only", "permission"}},
        {"folder not locked: a folder in the lock file's place",
         data_folder_not_locked(kFolder, "cannot open /x/vistrel.lock: Is a directory",
                                std::make_error_code(std::errc::is_a_directory)),
         "cannot lock the data folder: cannot open /x/vistrel.lock: Is a directory",
         "Vistrel cannot use its data folder.",
         {quoted(kFolder), "A folder stands where Vistrel keeps the lock file"},
         {"read-only"}},
        {"a folder where the database should be",
         database_not_a_file(kDatabase, true),
         setup + "the database " + kDatabase.string() + " is a folder",
         "Vistrel cannot open its database.",
         {quoted(kDatabase) + " is a folder", "Move or rename it", "Nothing on the disk was changed"},
         {"read-only", "could not be opened for writing"}},
        {"a database made by this start on a full disk",
         database_not_opened(kDatabase, store::StoreError::sqlite("database or disk is full", SQLITE_FULL), false),
         setup + "sqlite error: database or disk is full",
         "The disk that holds Vistrel's database is full.",
         {quoted(kDatabase), "Nothing on the disk was changed", "Free some space"},
         {"left as it is"}},
        {"folder unknown: HOME relative",
         data_folder_unknown("HOME, the variable that names your home folder, is \u201chome/ann\u201d, which is not "
                             "a full path: one that begins with \u201c/\u201d"),
         setup + "unknown path",
         "Vistrel cannot find its data folder.",
         {"\u201chome/ann\u201d, which is not a full path"},
         {"unset"}},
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
        for (const auto& part : c.body_lacks)
            EXPECT_EQ(c.failure.dialog.body.find(part), std::string::npos) << part << "\nin: " << c.failure.dialog.body;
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

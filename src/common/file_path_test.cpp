#include "common/file_path.h"
#include "common/testing/unique_temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace vx {
namespace {

namespace fs = std::filesystem;

// Folders named as users name them: a file made and found through the UTF-8 text is the same file
// the system lists, and its listed name reads back as the same text.
TEST(FilePath, NonAsciiNamesRoundTripThroughTheSystem) {
    const fs::path scratch = vx::testing::make_unique_temp_dir("vx-path");
    ASSERT_FALSE(scratch.empty());
    const std::string names[] = {"Jos\xC3\xA9", "\xE9\x8C\xB2\xE7\x94\xBB", "caf\xC3\xA9 \xF0\x9F\x8E\xA5"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path folder = scratch / path_from_utf8(name);
        EXPECT_EQ(path_to_utf8(folder.filename()), name);
        ASSERT_TRUE(fs::create_directories(folder));
        std::ofstream(folder / "video.mp4", std::ios::binary) << "bytes of " << name;

        auto file = open_unlinked_file(path_from_utf8(path_to_utf8(folder / "video.mp4")));
        ASSERT_TRUE(file) << file.error();
        char buffer[64] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file->get());
        EXPECT_EQ(std::string(buffer, n), "bytes of " + name);
        EXPECT_FALSE(is_link(folder));
    }
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(scratch)) listed.push_back(path_to_utf8(entry.path().filename()));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected) << "the names as the system lists them";
    EXPECT_EQ(path_to_utf8(path_from_utf8("bad\xFF")), "bad\xEF\xBF\xBD");

    // A folder is refused (on Windows by the system itself: a folder opens only on request).
    EXPECT_FALSE(open_unlinked_file(scratch / path_from_utf8(names[0])));
    EXPECT_FALSE(open_unlinked_file(scratch / "missing"));
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
}  // namespace vx

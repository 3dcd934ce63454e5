#include "upload/part_reader.h"

#include "common/file_path.h"
#include "upload/testing/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vx::upload {
namespace {

using testing::ScratchDir;

// Every read lands whole in a buffer that starts on a page: the system's copy into one a few bytes
// past a page boundary costs three times as much. Parts are read in the plan's order and, after a
// resume, from further on; the file ending inside a part is "early eof".
TEST(PartReader, ReadsEachPartWholeIntoAPageAlignedBuffer) {
    ScratchDir dir;
    const std::uint64_t part = 1u << 20;
    const std::string bytes = testing::pattern_bytes(3 * part + 17, 7);
    const auto path = testing::write_file(dir.path() / "video.mp4", bytes);
    struct Case {
        const char* what;
        std::vector<PlannedPart> parts;
        std::string error;  // of the last part; the ones before it are read
    };
    const Case cases[] = {
        {"in order, last part short", {{0, part, 1}, {part, part, 2}, {2 * part, part, 3}, {3 * part, 17, 4}}, ""},
        {"resumed at part 3, then back to part 1", {{2 * part, part, 3}, {0, part, 1}}, ""},
        {"a part past the end", {{0, part, 1}, {3 * part, part, 4}}, "io error: early eof"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = vx::open_unlinked_file(path);
        ASSERT_TRUE(file) << file.error();
        PartReader reader(file->get());
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const PlannedPart& p = c.parts[i];
            SCOPED_TRACE(p.part_number);
            auto read = reader.read(p);
            if (i + 1 == c.parts.size() && !c.error.empty()) {
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error().text(), c.error);
                break;
            }
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(read->data()) % 4096, 0u);
            ASSERT_EQ(read->size(), p.len);
            EXPECT_TRUE(*read == std::string_view(bytes).substr(p.offset, p.len));
        }
    }
}

}  // namespace
}  // namespace vx::upload

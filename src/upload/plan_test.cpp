#include "upload/plan.h"

#include "upload/testing/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vx::upload {
namespace {

using testing::LogCapture;
using testing::ScratchDir;

TEST(PartSizeFor, GrowsInMebibyteStepsAboveTwoThousandParts) {
    struct Case {
        std::uint64_t n;
        std::optional<std::uint64_t> size;
    };
    const Case cases[] = {
        {1, 8388608},
        {16777216000, 8388608},
        {16777216001, 9437184},
        {100000000000, 50331648},
        {10737418240000, 5368709120},
        {10737418240001, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::string error;
        EXPECT_EQ(part_size_for(c.n, &error), c.size);
        if (!c.size) {
            EXPECT_EQ(error,
                      "file of 10737418240001 bytes is too large to upload: needs a part size above S3's "
                      "5368709120-byte per-part maximum to stay within 10000 parts");
        }
    }
}

TEST(PlanParts, SplitsIntoConsecutiveRangesAndKeepsOnlyPendingOnes) {
    using P = PlannedPart;
    EXPECT_EQ(plan_parts(10, 4), (std::vector<P>{{0, 4, 1}, {4, 4, 2}, {8, 2, 3}}));
    EXPECT_EQ(plan_parts(8, 4), (std::vector<P>{{0, 4, 1}, {4, 4, 2}}));
    EXPECT_EQ(plan_parts(0, 4), (std::vector<P>{{0, 0, 1}}));
    EXPECT_EQ(plan_parts(3, 4), (std::vector<P>{{0, 3, 1}}));

    auto planned = plan_parts(16, 4);
    EXPECT_EQ(pending_parts(planned, {1, 3}), (std::vector<P>{{4, 4, 2}, {12, 4, 4}}));
    EXPECT_EQ(pending_parts(planned, {3, 3, 1, 9}), (std::vector<P>{{4, 4, 2}, {12, 4, 4}}));
    EXPECT_EQ(pending_parts(planned, {}), planned);
}

TEST(PlanUploadFile, PlansOnlyFilesWithBytes) {
    ScratchDir dir;
    auto session = dir.path() / "sess-1";
    std::filesystem::create_directories(session);
    testing::write_file(session / "events.jsonl", "{}\n");
    testing::write_file(session / "html.jsonl", "");
    std::filesystem::resize_file(testing::write_file(session / "video.mp4", ""), 8388608);
    // The Windows runtime's std::filesystem makes no symbolic links (ENOSYS); the link case is
    // then left out and the test says so.
    std::error_code link_error;
    std::filesystem::create_symlink(session / "events.jsonl", session / "a11y.jsonl", link_error);
    const bool linked = !link_error;
    ASSERT_TRUE(linked || link_error == std::errc::function_not_supported) << link_error.message();
    std::filesystem::create_directories(session / "metadata.json");  // a folder, not a file

    struct Case {
        const char* file;
        std::optional<std::int64_t> bytes;
        std::int64_t part_size;
    };
    const Case cases[] = {
        {"video.mp4", 8388608, 8388608},                                      // exactly one smallest part
        {"events.jsonl", 3, 8388608},       {"a11y.jsonl", std::nullopt, 0},  // a link is never followed
        {"html.jsonl", std::nullopt, 0},                                      // empty
        {"audio.flac", std::nullopt, 0},                                      // missing
        {"metadata.json", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!linked && std::string_view(c.file) == "a11y.jsonl") continue;
        auto job = plan_upload_file(session, "sess-1", "user/ü", c.file);
        ASSERT_EQ(job.has_value(), c.bytes.has_value());
        if (!job) continue;
        EXPECT_EQ(job->total_bytes, *c.bytes);
        EXPECT_EQ(job->part_size, c.part_size);
        EXPECT_EQ(job->session_id, "sess-1");
        EXPECT_EQ(job->file_name, c.file);
        EXPECT_EQ(job->key, std::string("sessions/user/ü/sess-1/") + c.file);
        EXPECT_EQ(job->local_path, (session / c.file).string());
    }
    if (!linked) GTEST_SKIP() << "no symbolic links on this system: the link case did not run";
}

TEST(PlanUploadFile, FileAbovePartCountCapIsLoggedAndPlannedAtLargestPart) {
    ScratchDir dir;
    auto session = dir.path() / "s";
    std::filesystem::create_directories(session);
    testing::write_file(session / "video.mp4", "");
    std::error_code ec;
    std::filesystem::resize_file(session / "video.mp4", 10737418240001, ec);  // sparse
    if (ec) GTEST_SKIP() << "file system refuses a sparse 10 TB file: " << ec.message();

    LogCapture log;
    auto job = plan_upload_file(session, "s", "u", "video.mp4");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->part_size, 5368709120);
    EXPECT_EQ(job->total_bytes, 10737418240001);
    EXPECT_TRUE(
        log.contains("ERROR vistrel_app_lib::upload: file too large to fit S3 part-count cap; enqueuing at "
                     "max part size error=file of 10737418240001 bytes is too large to upload"))
        << log.text();
    EXPECT_TRUE(log.contains("10000 parts file=video.mp4 bytes=10737418240001")) << log.text();
}

}  // namespace
}  // namespace vx::upload

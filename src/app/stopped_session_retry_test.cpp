// The program's retry of a session it could not submit, against the user's commands on the same
// session: whichever comes first, the session ends with exactly one submit or one discard, and the
// retry reports only what happened.

#include "app/app_test_support.h"
#include "app/stopped_session_retry.h"

#include <gtest/gtest.h>

namespace vx::app {
namespace {

using testing::AppHarness;
using testing::query_text;
using Outcome = StoppedSessionTry::Outcome;

constexpr std::uint64_t kNoRoom = std::uint64_t{1} << 19;
constexpr std::uint64_t kRoom = std::uint64_t{64} << 30;

TEST(StoppedSessionRetry, EachOrderWithRecordDiscardAndSubmitEndsInOneSubmitOrOneDiscard) {
    struct Case {
        const char* name;
        const char* command;
        // The command comes before the retry's try; else after it.
        bool command_first;
        // The free space the command meets (the retry always finds room).
        std::uint64_t command_room;
        bool answer_ok;
        ordered_json answer;
        Outcome retry;
        const char* row;
        const char* jobs;
    };
    const std::string kept =
        "Could not discard the recording: it had already been submitted for upload, so it is kept.";
    const std::vector<Case> cases = {
        {"discard, then the retry", "discard_session", true, kRoom, true, nullptr, Outcome::Gone, "Discarded", "0"},
        {"the retry, then discard", "discard_session", false, kRoom, false, kept, Outcome::Submitted, "Submitted", "4"},
        {"submit, then the retry", "submit_session", true, kRoom, true, nullptr, Outcome::Submitted, "Submitted", "4"},
        {"the retry, then submit", "submit_session", false, kRoom, false,
         "Nothing to submit: the recording was already submitted for upload.", Outcome::Submitted, "Submitted", "4"},
        {"record, then the retry", "start_recording", true, kRoom, true, "new", Outcome::Submitted, "Submitted", "4"},
        {"record sets it aside, then the retry", "start_recording", true, kNoRoom, false, "no start",
         Outcome::Submitted, "Submitted", "4"},
        {"the retry, then record", "start_recording", false, kRoom, true, "new", Outcome::Submitted, "Submitted", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        h.state()->submit_retry_ms = 3600000;  // the loop never fires here; the test makes each try
        const std::string id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
        // Stopped, but not submitted: no room for it yet.
        h.free_bytes->store(kNoRoom);
        EXPECT_FALSE(h.call("stop_recording").first);
        EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + id + "'"), "Stopped");

        std::optional<StoppedSessionTry> tried;
        const auto retry = [&] {
            h.free_bytes->store(kRoom);
            tried = try_submit_stopped_session(*h.state(), id);
        };
        std::pair<bool, ordered_json> answer;
        const auto command = [&] {
            h.free_bytes->store(c.command_room);
            ordered_json args = ordered_json::object();
            if (std::string(c.command) == "start_recording") args = {{"name", "y"}};
            answer = h.call(c.command, args);
        };
        if (c.command_first) {
            command();
            retry();
        } else {
            retry();
            command();
        }

        ASSERT_TRUE(tried);
        EXPECT_EQ(tried->outcome, c.retry) << tried->error;
        EXPECT_EQ(answer.first, c.answer_ok) << dump(answer.second);
        if (c.answer == "new") {
            EXPECT_TRUE(answer.second.is_string() && answer.second != id) << dump(answer.second);
        } else if (c.answer == "no start") {
            EXPECT_EQ(answer.second.get<std::string>().rfind("Could not start recording: insufficient disk space", 0),
                      0u)
                << dump(answer.second);
        } else {
            EXPECT_EQ(answer.second, c.answer);
        }
        EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + id + "'"), c.row);
        EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs WHERE session_id = '" + id + "'"), c.jobs);
        // Nothing of it is left for a later try.
        const StoppedSessionTry again = try_submit_stopped_session(*h.state(), id);
        EXPECT_NE(again.outcome, Outcome::Waiting) << again.error;
        EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs WHERE session_id = '" + id + "'"), c.jobs);
        if (h.ok("recording_state") == "recording") {
            EXPECT_EQ(h.ok("stop_recording"), nullptr);
        }
    }
}

// While the disk has no room the retry submits nothing and says why; the full-disk Stop says so
// in the program's words.
TEST(StoppedSessionRetry, NothingIsSubmittedWhileTheDiskHasNoRoom) {
    AppHarness h;
    h.state()->submit_retry_ms = 3600000;
    const std::string id = h.ok("start_recording", {{"name", "x"}}).get<std::string>();
    h.free_bytes->store(kNoRoom);
    const std::string full =
        "Could not stop the recording: the disk that holds your recordings is full. Free up space on it, then press "
        "Stop again to save the recording and submit it for upload.";
    EXPECT_EQ(h.error("stop_recording"), full);
    const StoppedSessionTry tried = try_submit_stopped_session(*h.state(), id);
    EXPECT_EQ(tried.outcome, Outcome::Waiting);
    EXPECT_EQ(tried.error.rfind("insufficient disk space: 524288 bytes free", 0), 0u) << tried.error;
    EXPECT_EQ(h.error("stop_recording"), full);
    EXPECT_EQ(h.error("submit_session"),
              "insufficient disk space: 524288 bytes free on the sessions volume, need at "
              "least 1048576 (free up space and try again)");
    EXPECT_EQ(query_text(h.db(), "SELECT count(*) FROM upload_jobs"), "0");
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + id + "'"), "Stopped");
    h.free_bytes->store(kRoom);
    EXPECT_EQ(h.ok("stop_recording"), nullptr);
    EXPECT_EQ(query_text(h.db(), "SELECT state FROM sessions WHERE id = '" + id + "'"), "Submitted");
}

}  // namespace
}  // namespace vx::app

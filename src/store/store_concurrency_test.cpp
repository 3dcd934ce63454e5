// Several connections on one file, as the recorder, the commands and the upload worker use it.

#include "common/testing/latch.h"
#include "store/store.h"
#include "store/test_support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace vx::store {
namespace {

using testing::RawDb;
using testing::ScratchDir;

// A folder in memory when the system has one: the locks are the same as on a disk, but a commit
// does not wait for the disk, so the run measures the locking rather than the disk's speed.
std::filesystem::path memory_folder() {
    std::error_code error;
    std::filesystem::path shm = "/dev/shm";
    if (std::filesystem::is_directory(shm, error)) return shm;
    return std::filesystem::temp_directory_path();
}

// The busy time-out bounds one wait, not the whole run: with four writers and a reader on a
// loaded machine, a connection can lose every race for the lock until its wait runs out while
// the others go on committing. Such a call is tried again. A call that fails sooner, or with
// another error, did not wait for the lock as it should and fails the test. Gives the call's
// last result and counts the waits that ran out.
constexpr auto kWaitedOut = std::chrono::milliseconds(4500);  // the store waits 5000 ms

template <class Call>
auto retry_when_waited_out(Call call, int& waited_out) {
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        auto result = call();
        if (result || (result.error().sqlite_code() & 0xff) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() - start < kWaitedOut)
            return result;
        ++waited_out;
    }
}

TEST(StoreConcurrency, EveryJobIsClaimedExactlyOnce) {
    constexpr int kJobs = 300;
    constexpr int kClaimers = 4;
    ScratchDir dir(memory_folder());
    {
        auto store = Store::open(dir.db());
        ASSERT_TRUE(store) << store.error().text();
        for (int i = 0; i < kJobs; ++i) {
            const std::string name = "file-" + std::to_string(i);
            auto id = store->enqueue_upload_job({"s" + std::to_string(i % 7), name, "k/" + name, "/p/" + name, 1, 1},
                                                1);
            ASSERT_TRUE(id) << id.error().text();
        }
    }

    vx::testing::Latch start(kClaimers + 1);
    std::atomic<bool> claiming_done{false};
    std::vector<std::vector<std::int64_t>> claimed(kClaimers);
    std::vector<std::string> errors(kClaimers + 1);
    std::vector<int> waited_out(kClaimers + 1, 0);
    std::vector<std::thread> threads;
    threads.reserve(kClaimers + 1);
    for (int t = 0; t < kClaimers; ++t) {
        threads.emplace_back([&, t] {
            auto store = Store::open(dir.db());
            if (!start.arrive_and_wait()) {
                errors[t] = "the other threads never arrived";
                return;
            }
            if (!store) {
                errors[t] = store.error().text();
                return;
            }
            for (;;) {
                auto job = retry_when_waited_out([&] { return store->claim_next_job(10); }, waited_out[t]);
                if (!job) {
                    errors[t] = job.error().text();
                    return;
                }
                if (!*job) return;
                const std::int64_t id = (*job)->id;
                claimed[t].push_back(id);
                auto part = retry_when_waited_out([&] { return store->record_part(id, 1, "etag"); }, waited_out[t]);
                auto done = part ? retry_when_waited_out([&] { return store->mark_job_done(id, 20).map([](bool) {}); },
                                                         waited_out[t])
                                 : part;
                if (!done) {
                    errors[t] = done.error().text();
                    return;
                }
            }
        });
    }
    // A reader that keeps taking shared locks, as the page's polling does, so commits must wait
    // for it.
    threads.emplace_back([&] {
        auto store = Store::open(dir.db());
        if (!start.arrive_and_wait()) {
            errors[kClaimers] = "the other threads never arrived";
            return;
        }
        while (store && !claiming_done.load()) {
            for (int s = 0; s < 7; ++s) {
                auto count = retry_when_waited_out(
                    [&] { return store->count_unfinished_jobs("s" + std::to_string(s)); }, waited_out[kClaimers]);
                auto sessions = count ? store->list_sessions().map([](auto) { return std::int64_t{0}; }) : count;
                if (!sessions) {
                    errors[kClaimers] = sessions.error().text();
                    return;
                }
            }
        }
    });
    for (int t = 0; t < kClaimers; ++t) threads[t].join();
    claiming_done = true;
    threads.back().join();

    for (const auto& error : errors) EXPECT_EQ(error, "");
    int waits = 0;
    for (int count : waited_out) waits += count;
    RecordProperty("waits_run_out", waits);
    std::map<std::int64_t, int> times_claimed;
    for (const auto& ids : claimed) {
        for (auto id : ids) ++times_claimed[id];
    }
    EXPECT_EQ(times_claimed.size(), static_cast<std::size_t>(kJobs));
    for (const auto& [id, times] : times_claimed) EXPECT_EQ(times, 1) << "job " << id;
    RawDb raw(dir.db());
    EXPECT_EQ(raw.rows("SELECT status, count(*) FROM upload_jobs GROUP BY status"),
              std::vector<std::string>{"done|" + std::to_string(kJobs)});
    EXPECT_EQ(raw.value("SELECT count(*) FROM upload_job_parts"), std::to_string(kJobs));
}

}  // namespace
}  // namespace vx::store

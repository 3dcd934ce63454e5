// Several connections on one file, as the recorder, the commands and the upload worker use it.

#include "store/store.h"
#include "store/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <thread>

namespace vx::store {
namespace {

using testing::RawDb;
using testing::ScratchDir;

TEST(StoreConcurrency, EveryJobIsClaimedExactlyOnce) {
    constexpr int kJobs = 300;
    constexpr int kClaimers = 4;
    ScratchDir dir;
    {
        auto store = Store::open(dir.db());
        ASSERT_TRUE(store) << store.error().text();
        for (int i = 0; i < kJobs; ++i) {
            const std::string name = "file-" + std::to_string(i);
            auto id = store->enqueue_upload_job({"s" + std::to_string(i % 7), name, "k/" + name, "/p/" + name, 1, 1}, 1);
            ASSERT_TRUE(id) << id.error().text();
        }
    }

    std::latch start(kClaimers + 1);
    std::atomic<bool> claiming_done{false};
    std::vector<std::vector<std::int64_t>> claimed(kClaimers);
    std::vector<std::string> errors(kClaimers + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kClaimers; ++t) {
        threads.emplace_back([&, t] {
            auto store = Store::open(dir.db());
            start.arrive_and_wait();
            if (!store) {
                errors[t] = store.error().text();
                return;
            }
            for (;;) {
                auto job = store->claim_next_job(10);
                if (!job) {
                    errors[t] = job.error().text();
                    return;
                }
                if (!*job)
                    return;
                claimed[t].push_back((*job)->id);
                auto part = store->record_part((*job)->id, 1, "etag");
                auto done = part ? store->mark_job_done((*job)->id, 20) : part;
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
        start.arrive_and_wait();
        while (store && !claiming_done.load()) {
            for (int s = 0; s < 7; ++s) {
                auto count = store->count_unfinished_jobs("s" + std::to_string(s));
                auto sessions = count ? store->list_sessions().map([](auto) { return std::int64_t{0}; }) : count;
                if (!sessions) {
                    errors[kClaimers] = sessions.error().text();
                    return;
                }
            }
        }
    });
    for (int t = 0; t < kClaimers; ++t)
        threads[t].join();
    claiming_done = true;
    threads.back().join();

    for (const auto& error : errors)
        EXPECT_EQ(error, "");
    std::map<std::int64_t, int> times_claimed;
    for (const auto& ids : claimed) {
        for (auto id : ids)
            ++times_claimed[id];
    }
    EXPECT_EQ(times_claimed.size(), static_cast<std::size_t>(kJobs));
    for (const auto& [id, times] : times_claimed)
        EXPECT_EQ(times, 1) << "job " << id;
    RawDb raw(dir.db());
    EXPECT_EQ(raw.rows("SELECT status, count(*) FROM upload_jobs GROUP BY status"),
              std::vector<std::string>{"done|" + std::to_string(kJobs)});
    EXPECT_EQ(raw.value("SELECT count(*) FROM upload_job_parts"), std::to_string(kJobs));
}

}  // namespace
}  // namespace vx::store

// Upload-queue cycles (enqueue one job, claim one, mark it done) through the Store, beside the same
// statements run bare through the SQLite C API with statements prepared once, on the same file.
// The ratio of the two is what the store itself costs on top of SQLite.
//
//   vx_store_bench [--dir=FOLDER] [benchmark options]
//
// FOLDER holds the scratch database (default: the system's temporary folder); put it on the disk
// you want to measure, since every COMMIT syncs the file.

#include "store/store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using vx::store::NewUploadJob;
using vx::store::Store;

std::filesystem::path g_db_path;
std::atomic<std::int64_t> g_next_file{0};
std::once_flag g_schema_once;

// Rows already in the queue before the first cycle, so that the few thousand rows the runs add
// change the table's size (and so the cost of its indexes) by little, whichever run comes first.
constexpr int kPrefilledJobs = 200'000;

void ensure_schema() {
    std::call_once(g_schema_once, [] {
        auto store = Store::open(g_db_path);
        if (!store) {
            std::fprintf(stderr, "cannot create %s: %s\n", g_db_path.c_str(), store.error().text().c_str());
            std::exit(1);
        }
        sqlite3* db = nullptr;
        sqlite3_open(g_db_path.c_str(), &db);
        const std::string fill =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kPrefilledJobs) +
            ") INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status, "
            "attempts, next_attempt_ms, created_at_ms, updated_at_ms) SELECT 'old-' || (i / 7), 'file-' || i, "
            "'k/' || i, '/p/' || i, 1, 1, 'done', 0, 0, 0, 0 FROM n";
        char* message = nullptr;
        if (sqlite3_exec(db, fill.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::fprintf(stderr, "cannot fill %s: %s\n", g_db_path.c_str(), message != nullptr ? message : "?");
            std::exit(1);
        }
        sqlite3_close(db);
    });
}

// A wait for the write lock that ran out while other connections kept it: with several
// connections on a slow disk one of them can lose every race for 5 s. The cycle's time still
// counts; the run goes on with the next cycle, as the worker would, and counts it.
bool is_busy(int code) { return (code & 0xff) == SQLITE_BUSY; }

NewUploadJob next_job() {
    const std::string name = "file-" + std::to_string(g_next_file.fetch_add(1));
    return NewUploadJob{"bench-session", name, "sessions/u/bench-session/" + name, "/tmp/" + name, 1 << 20, 8 << 20};
}

void store_cycles(benchmark::State& state) {
    ensure_schema();
    auto store = Store::open(g_db_path);
    if (!store) {
        state.SkipWithError(store.error().text().c_str());
        return;
    }
    std::int64_t claimed = 0;
    std::int64_t waits_run_out = 0;
    for (auto _ : state) {
        auto id = store->enqueue_upload_job(next_job(), 1);
        auto job = id ? store->claim_next_job(2) : vx::fail(id.error());
        auto done = job && *job ? store->mark_job_done((*job)->id, 3).map([](bool) {}) : job.map([](const auto&) {});
        if (!done) {
            if (is_busy(done.error().sqlite_code())) {
                ++waits_run_out;
                continue;
            }
            state.SkipWithError(done.error().text().c_str());
            break;
        }
        claimed += *job ? 1 : 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["claimed"] = benchmark::Counter(static_cast<double>(claimed), benchmark::Counter::kAvgThreads);
    state.counters["busy"] = benchmark::Counter(static_cast<double>(waits_run_out), benchmark::Counter::kAvgThreads);
}

// The same work with nothing but the C API: same open flags and pragmas, same statements, each
// prepared once and reset after use, errors only checked.
class BareQueue {
public:
    BareQueue() {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
        m_ok = sqlite3_open_v2(g_db_path.c_str(), &m_db, flags, nullptr) == SQLITE_OK &&
               sqlite3_exec(m_db, "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;", nullptr, nullptr, nullptr) ==
                   SQLITE_OK &&
               prepare(m_begin_deferred, "BEGIN DEFERRED") && prepare(m_begin_immediate, "BEGIN IMMEDIATE") &&
               prepare(m_commit, "COMMIT") &&
               prepare(m_insert,
                       "INSERT OR IGNORE INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, "
                       "part_size, status, attempts, next_attempt_ms, created_at_ms, updated_at_ms) VALUES (?1, ?2, "
                       "?3, ?4, ?5, ?6, 'pending', 0, 0, ?7, ?7)") &&
               prepare(m_select_id, "SELECT id FROM upload_jobs WHERE session_id = ?1 AND file_name = ?2") &&
               prepare(m_claim,
                       "SELECT id, session_id, file_name, key, local_path, total_bytes, part_size, upload_id, "
                       "status, attempts, last_error, next_attempt_ms FROM upload_jobs WHERE status = 'pending' AND "
                       "next_attempt_ms <= ?1 ORDER BY next_attempt_ms, id LIMIT 1") &&
               prepare(m_mark_uploading,
                       "UPDATE upload_jobs SET status = 'uploading', updated_at_ms = ?2 WHERE id = ?1") &&
               prepare(m_mark_done,
                       "UPDATE upload_jobs SET status = 'done', last_error = NULL, updated_at_ms = ?2 WHERE id = ?1");
    }
    ~BareQueue() {
        for (sqlite3_stmt* statement : {m_begin_deferred, m_begin_immediate, m_commit, m_insert, m_select_id, m_claim,
                                        m_mark_uploading, m_mark_done})
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }

    bool ok() const { return m_ok; }
    // The failure of the last cycle, as it was when it happened: the rollback after it would
    // leave SQLite's message at "not an error".
    const std::string& error() const { return m_error; }
    int error_code() const { return m_error_code; }

    // Returns false on an error; `claimed` tells whether a job was found.
    bool cycle(const NewUploadJob& job, bool& claimed) {
        m_error.clear();
        m_error_code = SQLITE_OK;
        if (!run(m_begin_deferred)) return false;
        sqlite3_bind_text(m_insert, 1, job.session_id.data(), static_cast<int>(job.session_id.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(m_insert, 2, job.file_name.data(), static_cast<int>(job.file_name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(m_insert, 3, job.key.data(), static_cast<int>(job.key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(m_insert, 4, job.local_path.data(), static_cast<int>(job.local_path.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(m_insert, 5, job.total_bytes);
        sqlite3_bind_int64(m_insert, 6, job.part_size);
        sqlite3_bind_int64(m_insert, 7, 1);
        if (!run(m_insert)) return rollback();
        sqlite3_bind_text(m_select_id, 1, job.session_id.data(), static_cast<int>(job.session_id.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(m_select_id, 2, job.file_name.data(), static_cast<int>(job.file_name.size()),
                          SQLITE_TRANSIENT);
        if (const int rc = sqlite3_step(m_select_id); rc != SQLITE_ROW) return rollback(m_select_id, rc);
        benchmark::DoNotOptimize(sqlite3_column_int64(m_select_id, 0));
        sqlite3_reset(m_select_id);
        if (!run(m_commit)) return rollback();

        if (!run(m_begin_immediate)) return false;
        sqlite3_bind_int64(m_claim, 1, 2);
        const int rc = sqlite3_step(m_claim);
        claimed = rc == SQLITE_ROW;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rollback(m_claim, rc);
        std::int64_t id = 0;
        if (claimed) {
            id = sqlite3_column_int64(m_claim, 0);
            for (int column : {1, 2, 3, 4, 7, 8, 10}) benchmark::DoNotOptimize(sqlite3_column_text(m_claim, column));
            for (int column : {5, 6, 9, 11}) benchmark::DoNotOptimize(sqlite3_column_int64(m_claim, column));
        }
        sqlite3_reset(m_claim);
        if (claimed) {
            sqlite3_bind_int64(m_mark_uploading, 1, id);
            sqlite3_bind_int64(m_mark_uploading, 2, 2);
            if (!run(m_mark_uploading)) return rollback();
        }
        if (!run(m_commit)) return rollback();
        if (claimed) {
            sqlite3_bind_int64(m_mark_done, 1, id);
            sqlite3_bind_int64(m_mark_done, 2, 3);
            if (!run(m_mark_done)) return false;
        }
        return true;
    }

private:
    bool prepare(sqlite3_stmt*& statement, const char* sql) {
        return sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) == SQLITE_OK;
    }
    bool run(sqlite3_stmt* statement) {
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_DONE) keep_error(statement, rc);
        sqlite3_reset(statement);
        return rc == SQLITE_DONE;
    }
    void keep_error(sqlite3_stmt* statement, int rc) {
        if (!m_error.empty()) return;
        m_error_code = rc;
        m_error = std::string(sqlite3_sql(statement)) + ": " +
                  (rc == SQLITE_ROW || rc == SQLITE_DONE ? "unexpected step result" : sqlite3_errmsg(m_db));
    }
    bool rollback(sqlite3_stmt* pending = nullptr, int rc = SQLITE_OK) {
        if (pending != nullptr) {
            keep_error(pending, rc);
            sqlite3_reset(pending);
        }
        if (sqlite3_get_autocommit(m_db) == 0) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

    sqlite3* m_db = nullptr;
    bool m_ok = false;
    std::string m_error;
    int m_error_code = SQLITE_OK;
    sqlite3_stmt* m_begin_deferred = nullptr;
    sqlite3_stmt* m_begin_immediate = nullptr;
    sqlite3_stmt* m_commit = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_select_id = nullptr;
    sqlite3_stmt* m_claim = nullptr;
    sqlite3_stmt* m_mark_uploading = nullptr;
    sqlite3_stmt* m_mark_done = nullptr;
};

void bare_cycles(benchmark::State& state) {
    ensure_schema();
    BareQueue queue;
    if (!queue.ok()) {
        state.SkipWithError("cannot open or prepare the bare queue");
        return;
    }
    std::int64_t claimed = 0;
    std::int64_t waits_run_out = 0;
    for (auto _ : state) {
        bool found = false;
        if (!queue.cycle(next_job(), found)) {
            if (is_busy(queue.error_code())) {
                ++waits_run_out;
                continue;
            }
            state.SkipWithError(queue.error().c_str());
            break;
        }
        claimed += found ? 1 : 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["claimed"] = benchmark::Counter(static_cast<double>(claimed), benchmark::Counter::kAvgThreads);
    state.counters["busy"] = benchmark::Counter(static_cast<double>(waits_run_out), benchmark::Counter::kAvgThreads);
}

BENCHMARK(store_cycles)->Name("store/cycle")->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(bare_cycles)->Name("bare/cycle")->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);

// Prints the usual table and then, per connection count, the store's time per cycle over the
// bare one.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the benchmark; else its one run.
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || run.iterations == 0 || !(median || run.run_type == Run::RT_Iteration)) continue;
            const bool is_store = run.run_name.function_name.rfind("store/", 0) == 0;
            auto& seen = is_store ? m_store : m_bare;
            if (median || seen.find(run.threads) == seen.end() || !m_have_median[{is_store, run.threads}])
                seen[run.threads] = run.GetAdjustedRealTime();
            if (median) m_have_median[{is_store, run.threads}] = true;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nstore overhead: wall-clock time per cycle through the store / bare (%s)\n", g_db_path.c_str());
        for (const auto& [threads, store_time] : m_store) {
            auto bare = m_bare.find(threads);
            if (bare == m_bare.end() || bare->second <= 0) continue;
            std::printf("  %d connection%s: store %.1f us, bare %.1f us, ratio %.3f\n", threads,
                        threads == 1 ? "" : "s", store_time / 1e3, bare->second / 1e3, store_time / bare->second);
        }
    }

private:
    std::map<int, double> m_store;
    std::map<int, double> m_bare;
    std::map<std::pair<bool, int>, bool> m_have_median;
};

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dir=", 0) == 0)
            dir = arg.substr(6);
        else
            rest.push_back(argv[i]);
    }
    std::random_device random;
    const auto scratch = dir / ("vx-store-bench-" + std::to_string(random()));
    std::filesystem::create_directories(scratch);
    g_db_path = scratch / "vistrel.db";

    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    RatioReporter reporter(isatty(fileno(stdout)) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                       : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return 0;
}

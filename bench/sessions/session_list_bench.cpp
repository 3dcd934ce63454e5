// The page's `list_sessions` poll and `upload_status` over a store of many sessions, half (or all)
// of them with a failed video job, beside the former way of answering them: one count of failed
// (and unfinished) jobs per session not uploaded, the plan SQLite chose for it walking the status
// index's failed jobs once per session. Both read the same file.
//
//   vx_session_list_bench [--dir=FOLDER] [benchmark options]
//
// FOLDER holds the scratch databases (default: the system's temporary folder). Each case is
// named sessions/failed: 2000/1000 is 2,000 sessions of five jobs each, 1,000 of them uploaded
// and 1,000 with a failed video job.

#include "app/app_state.h"
#include "app/commands.h"
#include "store/store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

std::filesystem::path g_dir;

void check(int code, sqlite3* db, const char* what) {
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

// A database of `sessions` sessions, the first `failed` of them (in creation order) not uploaded
// with a failed "video.mp4" and four done jobs, the others uploaded with five done jobs. Made once
// per shape and kept for the runs.
std::filesystem::path database(int sessions, int failed) {
    static std::map<std::pair<int, int>, std::filesystem::path> made;
    auto& path = made[{sessions, failed}];
    if (!path.empty()) return path;
    path = g_dir / ("vx-session-list-" + std::to_string(sessions) + "-" + std::to_string(failed) + ".db");
    std::filesystem::remove(path);
    if (auto store = vx::store::Store::open(path); !store) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), store.error().text().c_str());
        std::exit(1);
    }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    const std::string n = std::to_string(sessions), f = std::to_string(failed);
    const std::string fill =
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        n +
        ") "
        "INSERT INTO sessions (id, task_instruction, target_app, os, created_at_ms, state, duration_ms, uploaded) "
        "SELECT printf('%08d-0000-4000-8000-000000000000', i), 'Reconcile the invoices of week ' || i, NULL, "
        "'linux', 1700000000000 + i * 1000, 'Submitted', 60000 + i, i > " +
        f +
        " FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        n +
        "), "
        "files(name) AS (VALUES ('video.mp4'), ('events.jsonl'), ('metadata.json'), ('a11y.jsonl'), ('audio.flac')) "
        "INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status, attempts, "
        "last_error, next_attempt_ms, created_at_ms, updated_at_ms) "
        "SELECT printf('%08d-0000-4000-8000-000000000000', i), name, 'sessions/u/' || i || '/' || name, "
        "'/data/sessions/' || i || '/' || name, 1048576, 8388608, "
        "CASE WHEN i <= " +
        f +
        " AND name = 'video.mp4' THEN 'failed' ELSE 'done' END, "
        "CASE WHEN i <= " +
        f +
        " AND name = 'video.mp4' THEN 10 ELSE 0 END, NULL, 0, 1, 1 FROM n, files;"
        "COMMIT;";
    char* message = nullptr;
    if (sqlite3_exec(db, fill.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "cannot fill %s: %s\n", path.c_str(), message != nullptr ? message : "?");
        std::exit(1);
    }
    sqlite3_close(db);
    return path;
}

void run_command(benchmark::State& bench, vx::app::CommandResult (*command)(vx::app::AppState&)) {
    vx::app::AppState state;
    state.db_path = database(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
    std::size_t answer_bytes = 0;
    for (auto _ : bench) {
        auto answer = command(state);
        if (!answer) {
            bench.SkipWithError(answer.error().c_str());
            return;
        }
        answer_bytes = vx::dump(*answer).size();
        benchmark::DoNotOptimize(answer_bytes);
    }
    bench.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}

void list_sessions_command(benchmark::State& bench) { run_command(bench, vx::app::list_sessions); }
void upload_status_command(benchmark::State& bench) { run_command(bench, vx::app::upload_status); }

// The former answer: the session rows, then for each one not uploaded its failed-job count (and,
// for the upload status, its unfinished-job count), with the statements exactly as they were.
void former_counts(benchmark::State& bench, bool with_unfinished) {
    const std::filesystem::path path = database(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* failed = nullptr;
    sqlite3_stmt* unfinished = nullptr;
    check(sqlite3_prepare_v2(db,
                             "SELECT id, task_instruction, target_app, os, created_at_ms, state, duration_ms, uploaded "
                             "FROM sessions ORDER BY created_at_ms DESC",
                             -1, &rows, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM upload_jobs WHERE session_id = ?1 AND status = 'failed'", -1,
                             &failed, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM upload_jobs WHERE session_id = ?1 AND status != 'done'", -1,
                             &unfinished, nullptr),
          db, "prepare");
    for (auto _ : bench) {
        std::int64_t total = 0;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            if (sqlite3_column_int64(rows, 7) != 0) continue;
            for (sqlite3_stmt* count : {failed, with_unfinished ? unfinished : nullptr}) {
                if (count == nullptr) continue;
                sqlite3_bind_text(count, 1, reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)), -1,
                                  SQLITE_TRANSIENT);
                check(sqlite3_step(count), db, "count");
                total += sqlite3_column_int64(count, 0);
                sqlite3_reset(count);
            }
        }
        sqlite3_reset(rows);
        benchmark::DoNotOptimize(total);
    }
    sqlite3_finalize(rows);
    sqlite3_finalize(failed);
    sqlite3_finalize(unfinished);
    sqlite3_close(db);
}

void former_list_sessions(benchmark::State& bench) { former_counts(bench, false); }
void former_upload_status(benchmark::State& bench) { former_counts(bench, true); }

void shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sessions", "failed"})->Args({2000, 1000})->Args({2000, 2000})->Args({2000, 0});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(list_sessions_command)->Apply(shapes);
BENCHMARK(upload_status_command)->Apply(shapes);
// Seconds per run: a few runs say enough.
BENCHMARK(former_list_sessions)->Apply(shapes)->Iterations(3);
BENCHMARK(former_upload_status)->Apply(shapes)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    g_dir = std::filesystem::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dir=", 0) == 0) g_dir = arg.substr(6);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The page's `list_sessions` poll (and `upload_status`) over a store of many sessions, beside the
// same query run through bare libsqlite3 on the same file: what the program adds to the query is
// the difference.
//
//   vx_session_list_bench [--sessions=2000,10000,50000] [--dir=FOLDER] [--make-only] [benchmark options]
//
// Each store holds the given number of sessions, half of them uploaded with seven done jobs, the
// other half not uploaded with seven failed jobs. FOLDER holds the scratch databases (default:
// the system's temporary folder); they are made once and kept for the runs. The last lines put
// the program's figure beside the bare query's for each size, with the script that carries the
// answer (written on the pool) and what the UI thread did when it wrote that script itself.
// With --make-only it writes the databases ("vx-session-list-N.db" in FOLDER) and ends: the seed of
// bench/window/real_window_bench.sh.

#include "app/app_state.h"
#include "app/commands.h"
#include "shell/bridge.h"
#include "store/session_queries.h"
#include "store/store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path g_dir;

void check(int code, sqlite3* db, const char* what) {
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

// A database of `sessions` sessions, every second one (in creation order) not uploaded with seven
// failed jobs, the others uploaded with seven done jobs.
std::filesystem::path database(int sessions) {
    static std::map<int, std::filesystem::path> made;
    auto& path = made[sessions];
    if (!path.empty()) return path;
    path = g_dir / ("vx-session-list-" + std::to_string(sessions) + ".db");
    std::filesystem::remove(path);
    if (auto store = vx::store::Store::open(path); !store) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), store.error().text().c_str());
        std::exit(1);
    }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    const std::string n = std::to_string(sessions);
    const std::string fill =
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        n +
        ") "
        "INSERT INTO sessions (id, task_instruction, target_app, os, created_at_ms, state, duration_ms, uploaded) "
        "SELECT printf('%08d-0000-4000-8000-000000000000', i), 'Reconcile the invoices of week ' || i, NULL, "
        "'linux', 1700000000000 + i * 1000, 'Submitted', 60000 + i, i % 2 = 0 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        n +
        "), "
        "files(name) AS (VALUES ('video.mp4'), ('events.jsonl'), ('metadata.json'), ('a11y.jsonl'), ('audio.flac'), "
        "('video.sync.json'), ('a11y.index.json')) "
        "INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status, attempts, "
        "last_error, next_attempt_ms, created_at_ms, updated_at_ms) "
        "SELECT printf('%08d-0000-4000-8000-000000000000', i), name, 'sessions/u/' || i || '/' || name, "
        "'/data/sessions/' || i || '/' || name, 1048576, 8388608, "
        "CASE WHEN i % 2 = 1 THEN 'failed' ELSE 'done' END, CASE WHEN i % 2 = 1 THEN 10 ELSE 0 END, "
        "NULL, 0, 1, 1 FROM n, files;"
        "COMMIT;";
    char* message = nullptr;
    if (sqlite3_exec(db, fill.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "cannot fill %s: %s\n", path.c_str(), message != nullptr ? message : "?");
        std::exit(1);
    }
    sqlite3_close(db);
    return path;
}

// The bytes of an answer, whether the command gives its JSON text or a JSON value.
template <class Answer>
std::size_t answer_bytes(const Answer& answer) {
    if constexpr (requires { answer.text; })
        return answer.text.size();
    else
        return vx::dump(answer).size();
}

template <class Command>
void run_command(benchmark::State& bench, Command command) {
    vx::app::AppState state;
    state.db_path = database(static_cast<int>(bench.range(0)));
    std::size_t bytes = 0;
    for (auto _ : bench) {
        auto answer = command(state);
        if (!answer) {
            bench.SkipWithError(answer.error().c_str());
            return;
        }
        bytes = answer_bytes(*answer);
        benchmark::DoNotOptimize(bytes);
    }
    bench.counters["answer_bytes"] = static_cast<double>(bytes);
}

void list_sessions_command(benchmark::State& bench) {
    run_command(bench, [](vx::app::AppState& s) { return vx::app::list_sessions(s); });
}
void upload_status_command(benchmark::State& bench) {
    run_command(bench, [](vx::app::AppState& s) { return vx::app::upload_status(s); });
}

// The store's query for the list through bare libsqlite3: open, every row stepped and its
// columns read, close.
void bare_query(benchmark::State& bench) {
    const std::filesystem::path path = database(static_cast<int>(bench.range(0)));
    for (auto _ : bench) {
        sqlite3* db = nullptr;
        check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        sqlite3_stmt* rows = nullptr;
        check(sqlite3_prepare_v2(db, vx::store::queries::kSessionsWithUploads, -1, &rows, nullptr), db, "prepare");
        std::size_t bytes = 0;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(rows); ++column) {
                if (sqlite3_column_type(rows, column) == SQLITE_TEXT)
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(rows, column));
                else
                    bytes += static_cast<std::size_t>(sqlite3_column_int64(rows, column));
            }
        }
        sqlite3_finalize(rows);
        sqlite3_close(db);
        benchmark::DoNotOptimize(bytes);
    }
}

// What reaches the page: the script that carries the answer. It is written on the blocking pool,
// after the query; the UI thread only hands it to the web view.
void script_on_pool(benchmark::State& bench) {
    vx::app::AppState state;
    state.db_path = database(static_cast<int>(bench.range(0)));
    auto answer = vx::app::list_sessions(state);
    if (!answer) {
        bench.SkipWithError(answer.error().c_str());
        return;
    }
    for (auto _ : bench) benchmark::DoNotOptimize(vx::shell::delivery_script_of_text(1, answer->text).size());
}

// The UI thread's pass over the answer when it came as a JSON value: written out as text, then
// into the script.
void former_ui_thread_pass(benchmark::State& bench) {
    vx::app::AppState state;
    state.db_path = database(static_cast<int>(bench.range(0)));
    auto answer = vx::app::list_sessions(state);
    auto value = answer ? vx::parse_ordered_json(answer->text) : std::nullopt;
    if (!value) {
        bench.SkipWithError("no list");
        return;
    }
    for (auto _ : bench) benchmark::DoNotOptimize(vx::shell::delivery_script(1, *value).size());
}

// Remembers each run's real time per iteration, for the table at the end.
class Collecting : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || !run.aggregate_name.empty()) continue;
            const std::string name = run.benchmark_name();  // "bare_query/sessions:2000"
            const auto slash = name.find('/');
            const int sessions = std::stoi(name.substr(name.find(':', slash) + 1));
            m_ms[sessions][name.substr(0, slash)] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_table() const {
        std::printf(
            "\nsessions            list_sessions (ms)  bare query (ms)  ratio  script on the pool (ms)  "
            "former UI-thread pass (ms)  upload_status (ms)\n");
        for (const auto& [size, times] : m_ms) {
            auto of = [&](const char* name) {
                auto found = times.find(name);
                return found == times.end() ? 0.0 : found->second;
            };
            const double list = of("list_sessions_command"), bare = of("bare_query");
            std::printf("%-19d %18.2f %16.2f %6.2f %24.2f %27.2f %19.2f\n", size, list, bare,
                        bare > 0 ? list / bare : 0.0, of("script_on_pool"), of("former_ui_thread_pass"),
                        of("upload_status_command"));
        }
    }

private:
    std::map<int, std::map<std::string, double>> m_ms;  // by session count, then benchmark
};

}  // namespace

int main(int argc, char** argv) {
    g_dir = std::filesystem::temp_directory_path();
    std::vector<int> sizes = {2000, 10000, 50000};
    std::vector<char*> rest;
    bool make_only = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dir=", 0) == 0) {
            g_dir = arg.substr(6);
        } else if (arg == "--make-only") {
            make_only = true;
        } else if (arg.rfind("--sessions=", 0) == 0) {
            sizes.clear();
            std::stringstream list(arg.substr(11));
            for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoi(item));
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (make_only) {
        for (int size : sizes) std::printf("%s\n", database(size).c_str());
        return 0;
    }
    for (auto* bench : {benchmark::RegisterBenchmark("list_sessions_command", list_sessions_command),
                        benchmark::RegisterBenchmark("bare_query", bare_query),
                        benchmark::RegisterBenchmark("script_on_pool", script_on_pool),
                        benchmark::RegisterBenchmark("former_ui_thread_pass", former_ui_thread_pass),
                        benchmark::RegisterBenchmark("upload_status_command", upload_status_command)}) {
        bench->ArgName("sessions")->Unit(benchmark::kMillisecond);
        for (int size : sizes) bench->Arg(size);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    Collecting reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}

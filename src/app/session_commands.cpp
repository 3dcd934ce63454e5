#include "app/commands.h"

#include <map>

namespace vx::app {

Result<store::Store, std::string> open_store(const AppState& state) {
    auto store = store::Store::open(state.db_path);
    if (!store) return fail(store.error().text());
    return std::move(*store);
}

namespace {

std::string text_of(const store::StoreError& error) { return error.text(); }

}  // namespace

CommandResult list_sessions(AppState& state) {
    store::Store store = VX_TRY(open_store(state));
    auto rows = store.list_sessions().map_error(text_of);
    if (!rows) return fail(std::move(rows.error()));
    std::map<std::string, std::string> reasons;
    if (auto held = state.stop_reasons.lock()) reasons = **held;
    ordered_json list = ordered_json::array();
    for (const store::SessionRow& row : *rows) {
        bool upload_failed = false;
        if (!row.uploaded) {
            auto failed = store.count_failed_jobs(row.id).map_error(text_of);
            if (!failed) return fail(std::move(failed.error()));
            upload_failed = *failed > 0;
        }
        list.push_back(ordered_json{{"id", row.id},
                                    {"task", row.task_instruction},
                                    {"state", row.state},
                                    {"duration_ms", row.duration_ms},
                                    {"uploaded", row.uploaded},
                                    {"upload_failed", upload_failed}});
        // Only for a recording the program stopped on its own in this run.
        if (auto reason = reasons.find(row.id); reason != reasons.end()) list.back()["stop_reason"] = reason->second;
    }
    return list;
}

CommandResult upload_status(AppState& state) {
    store::Store store = VX_TRY(open_store(state));
    auto rows = store.list_sessions().map_error(text_of);
    if (!rows) return fail(std::move(rows.error()));
    std::uint32_t sessions_uploaded = 0, sessions_pending = 0, sessions_failed = 0, files_pending = 0, files_failed = 0;
    for (const store::SessionRow& row : *rows) {
        if (row.uploaded) {
            ++sessions_uploaded;
            continue;
        }
        auto failed = store.count_failed_jobs(row.id).map_error(text_of);
        if (!failed) return fail(std::move(failed.error()));
        auto unfinished = store.count_unfinished_jobs(row.id).map_error(text_of);
        if (!unfinished) return fail(std::move(unfinished.error()));
        const std::int64_t pending = *unfinished - *failed;
        if (*failed > 0) {
            ++sessions_failed;
            files_failed += static_cast<std::uint32_t>(*failed);
        }
        if (pending > 0) {
            ++sessions_pending;
            files_pending += static_cast<std::uint32_t>(pending);
        }
    }
    return ordered_json{{"sessions_uploaded", sessions_uploaded},
                        {"sessions_pending", sessions_pending},
                        {"sessions_failed", sessions_failed},
                        {"files_pending", files_pending},
                        {"files_failed", files_failed}};
}

CommandResult retry_failed_uploads(AppState& state, const std::string& session_id) {
    store::Store store = VX_TRY(open_store(state));
    auto reset = store.retry_failed_jobs(session_id).map_error(text_of);
    if (!reset) return fail(std::move(reset.error()));
    return ordered_json(*reset);
}

}  // namespace vx::app

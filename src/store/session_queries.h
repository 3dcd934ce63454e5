#pragma once

// Queries whose plan tests check, so they are kept where both the store and its tests see them.

namespace vx::store::queries {

// Every session, newest first, with its failed and unfinished job counts. The jobs are grouped
// once (in session order, along the (session_id, file_name) index) and joined to the sessions:
// a correlated count per session would scan the status index's failed jobs once per session.
inline constexpr const char* kSessionsWithUploads =
    "SELECT s.id, s.task_instruction, s.target_app, s.os, s.created_at_ms, s.state, s.duration_ms, s.uploaded, "
    "COALESCE(j.failed, 0), COALESCE(j.unfinished, 0) FROM sessions AS s LEFT JOIN (SELECT session_id, "
    "SUM(status = 'failed') AS failed, SUM(status != 'done') AS unfinished FROM upload_jobs GROUP BY session_id) "
    "AS j ON j.session_id = s.id ORDER BY s.created_at_ms DESC";

}  // namespace vx::store::queries

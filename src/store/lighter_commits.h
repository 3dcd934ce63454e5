#pragma once

namespace vx::store {

// The pragmas that make the upload worker's frequent commits cheaper on this system, run once on
// its own connection; empty where the other connections' defaults must be kept.
const char* lighter_commits_pragmas();

}  // namespace vx::store

#pragma once

// The bodies of the program's commands, over AppState (those about the system around the program
// over the dispatcher's options or the calling window), one file of kin each: account_commands.cpp,
// recording_commands.cpp (its names in recording_names.cpp), submit.cpp, session_commands.cpp,
// theme_commands.cpp and system_commands.cpp. The dispatcher decodes the arguments and hands the answers on; each body
// gives its JSON answer (member order as declared) or the error text the page sees.
//
// Threads: the inline bodies run on the main thread. start_recording_blocking and
// stop_recording_body block for seconds (the recorder starts and stops capture) and run on the
// blocking pool; login_body blocks for as long as the browser sign-in takes and runs on a task
// thread of its own.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "auth/browser_login.h"
#include "auth/token_store.h"
#include "capture/video_settings.h"
#include "common/json.h"
#include "common/result.h"
#include "shell/shell.h"
#include "store/store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vx::app {

using CommandResult = Result<ordered_json, std::string>;

// A connection of its own for one command call; the StoreError's text when it cannot be opened.
Result<store::Store, std::string> open_store(const AppState& state);

// --- account ---------------------------------------------------------------------------------
CommandResult auth_status(AppState& state);
CommandResult logout(AppState& state, auth::TokenStore& token_store);
// Marks the program signed out (no profile in the AuthCache, no access token, a sign-in needed):
// the state auth_status answers, so the page asks the user to sign in, and uploads wait for it.
// Sets memory only. Run by logout and by the token refresh when the sign-in can no longer be
// renewed.
std::function<void()> signed_out_marker(const AppState& state);
// The browser sign-in, then the profile saved through the Recorder's store and the caches set.
CommandResult login_body(const std::shared_ptr<AppState>& state, const std::shared_ptr<shell::Window>& window,
                         const auth::BrowserLoginOptions& options);

// --- recording -------------------------------------------------------------------------------
// The recording's task name: app/recording_names.h.
capture::VideoSettings compute_video_size(const session::ScreenInfo& screen, capture::ResolutionMode mode,
                                          std::uint32_t fps);

CommandResult start_recording_blocking(AppState& state, const std::string& name);
CommandResult stop_recording_body(AppState& state);
// "recording" while a recording runs, "idle" otherwise (a stopped session too).
CommandResult recording_state(AppState& state);
// The watchdog's low-disk stop, on the blocking pool: what a user's Stop does, the stop and then
// the submit, so the recorder is Idle again. Why it stopped is kept in AppState's stop_reasons.
void stop_recording_on_low_disk(AppState& state);
// The text the page shows for a low-disk stop; `submit_error` when the stopped session could not
// be submitted.
std::string low_disk_stop_reason(const session::LowDiskStop& seen, const std::optional<std::string>& submit_error);
// The same when the screen encoder ended by itself: the recording stopped and submitted on the
// blocking pool as a low-disk stop is, and the reason kept in stop_reasons.
void stop_recording_on_screen_end(AppState& state);
std::string screen_end_stop_reason(const std::optional<std::string>& submit_error);
// The microphone of the running recording ended: logged, and told through recording_notice while
// the recording goes on. Takes only the notice's lock.
void note_microphone_end(AppState& state, const std::string& detail);
// The running recording's notice for the page, or null. Takes no recorder lock.
CommandResult recording_notice(AppState& state);
CommandResult discard_session(AppState& state);

// --- submit ----------------------------------------------------------------------------------
// Queues every non-empty session file of the stopped session, then moves the recorder on. When a
// file cannot be queued nothing moves: the error is answered and the session can be submitted again.
CommandResult submit_recorded_session(AppState& state);

// --- sessions and uploads --------------------------------------------------------------------
// The answer's JSON text, written on the thread that runs the query: the list grows with the store.
Result<shell::JsonText, std::string> list_sessions(AppState& state);
CommandResult upload_status(AppState& state);
CommandResult retry_failed_uploads(AppState& state, const std::string& session_id);

// --- theme and window size -------------------------------------------------------------------
CommandResult get_theme(AppState& state);
CommandResult set_theme(AppState& state, const std::string& theme);
CommandResult resize_window(shell::Window& window, double width, double height);

// --- the system around the program -----------------------------------------------------------
// These answer even when AppState is not registered.
CommandResult app_info();
// Opens an http or https address in the user's browser through `options.launch_url`.
CommandResult open_url(const DispatcherOptions& options, const std::string& text);
CommandResult close_window(shell::Window& window);
CommandResult permission_status(const DispatcherOptions& options);
CommandResult request_permission(const DispatcherOptions& options, const std::string& kind);
CommandResult open_permission_settings(const DispatcherOptions& options, const std::string& kind);
// Recording and the screen and accessibility permissions need an X11 session: on Wayland they are
// refused with kWaylandSession.
bool on_wayland(const DispatcherOptions& options);
extern const char* const kWaylandSession;

}  // namespace vx::app

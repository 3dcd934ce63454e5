#include "app/setup.h"

#include "app/commands.h"
#include "app/recovery.h"
#include "app/sidecar.h"
#include "app/stopped_session_retry.h"
#include "app/submit.h"
#include "auth/auth_settings.h"
#include "auth/token_refresh.h"
#include "auth/token_store.h"
#include "capture/a11y_capture.h"
#include "capture/audio_capture.h"
#include "capture/input_capture.h"
#include "capture/video_capture.h"
#include "common/env.h"
#include "common/log.h"
#include "shell/app_core.h"
#include "store/store.h"
#include "system/file_lock.h"
#include "upload/plan.h"
#include "upload/worker.h"

#include <system_error>

namespace vx::app {

namespace fs = std::filesystem;

CaptureSources make_platform_capture(const capture::ScreenSize& screen) {
    CaptureSources sources;
    auto video = std::make_unique<capture::VideoCapture>(30, capture::ResolutionMode::P1080);
    fs::path ffmpeg = resolve_sidecar("ffmpeg");
    fs::path ffprobe = resolve_sidecar("ffprobe");
    video->with_binaries(ffmpeg, ffprobe);
    sources.video = std::move(video);

    auto input = std::make_unique<capture::InputCapture>(screen.width, screen.height);
    input->with_screen_origin(screen.x, screen.y).with_point_probe(std::make_shared<capture::UiaPointProbe>());
    sources.input = std::move(input);

    sources.a11y = std::make_unique<capture::A11yCapture>();
    sources.html = std::make_unique<capture::NullSnapshotSource>();
    sources.audio = std::make_unique<capture::AudioCapture>();
    return sources;
}

SetupParts default_setup_parts(shell::AppHandle& app) {
    SetupParts parts;
    parts.data_dir = [app]() -> Result<fs::path, std::string> {
        auto dir = app.app_data_dir();
        if (!dir) return fail(dir.error().message);
        return *dir;
    };
    parts.screen_size = [] { return capture::screen_size(); };
    parts.capture = &make_platform_capture;
    parts.ffprobe = resolve_sidecar("ffprobe");
    parts.load_token = [] { return auth::load_token(); };
    parts.clear_token = [] { return auth::clear_token(); };
    parts.env = [](const char* name) { return env_var(name); };
    parts.spawn_upload_worker = [](fs::path db, std::string origin, upload::TokenProvider provider,
                                   ShutdownReceiver shutdown, UploadGate gate) {
        upload::UploadWorkerConfig config = upload::default_worker_config();
        config.sign_in_needed = std::move(gate.sign_in_needed);
        config.signed_in_user = std::move(gate.signed_in_user);
        return upload::spawn_upload_worker(std::move(db), std::move(origin), std::move(provider), std::move(shutdown),
                                           std::move(config));
    };
    parts.start_token_refresh = [](std::string issuer, std::shared_ptr<auth::AccessTokenCache> cache,
                                   ShutdownReceiver shutdown, std::function<void()> on_sign_in_lost,
                                   auth::StoredProfileId stored_profile_id) {
        auth::RefreshOptions options;
        options.on_sign_in_lost = std::move(on_sign_in_lost);
        options.stored_profile_id = std::move(stored_profile_id);
        return auth::start_token_refresh_thread(std::move(issuer), std::move(cache), std::move(shutdown),
                                                std::move(options));
    };
    return parts;
}

namespace {

// Tokens beside another user's profile: a sign-in that ended between storing its tokens and saving
// its profile, or tokens stored by a version that did not say whose they were. Showing the profile
// would send one user's recordings with the other's tokens, so neither is used: the program starts
// signed out, and the tokens go. A credential store that refuses to remove them keeps them, unused:
// the refresh leaves alone any set that is not the stored profile's user's.
void forget_unpaired_tokens(const SetupParts& parts, const auth::TokenSet& stored, const store::UserProfile& profile) {
    auto removed = parts.clear_token ? parts.clear_token() : Result<void, std::string>();
    const std::string tokens_of = stored.subject ? *stored.subject : std::string("(not recorded)");
    if (removed)
        log::warn("vistrel_app_lib", "stored sign-in is not the stored profile's user; signed out",
                  {{"user", profile.id}, {"tokens_of", tokens_of}});
    else
        log::warn("vistrel_app_lib", "stored sign-in is not the stored profile's user; signed out",
                  {{"user", profile.id}, {"tokens_of", tokens_of}, {"error", removed.error()}});
}

// The stored profile's id as the refresh thread sees it, read through a connection of that
// thread's own, opened when first needed and kept (only that thread calls it).
auth::StoredProfileId stored_profile_reader(fs::path db_path) {
    auto connection = std::make_shared<std::optional<store::Store>>();
    return [db_path = std::move(db_path), connection]() -> Result<std::optional<std::string>, std::string> {
        if (!*connection) {
            auto opened = store::Store::open(db_path);
            if (!opened) return fail(opened.error().text());
            *connection = std::move(*opened);
        }
        auto profile = (*connection)->get_user_profile();
        if (!profile) {
            connection->reset();
            return fail(profile.error().text());
        }
        if (!*profile) return std::optional<std::string>();
        return std::optional<std::string>((*profile)->id);
    };
}

// uploading_user as the worker asks it, on its own thread and its own connection.
std::function<std::optional<std::string>()> signed_in_user(const AppState& state) {
    auth::StoredProfileId stored = stored_profile_reader(state.db_path);
    return [auth = state.auth, token = state.token, needed = state.sign_in_needed, stored = std::move(stored)] {
        return uploading_user(*auth, *token, needed->load(), stored);
    };
}

// The data folder, made when it is missing.
Result<fs::path, std::string> make_data_dir(const SetupParts& parts) {
    const fs::path data_dir = VX_TRY(parts.data_dir());
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return fail(ec.message());
    if (!fs::is_directory(data_dir)) return fail(std::make_error_code(std::errc::not_a_directory).message());
    return data_dir;
}

session::Recorder make_recorder(const fs::path& sessions_dir, store::Store store, CaptureSources sources) {
    session::Recorder recorder(sessions_dir, std::move(store), std::move(sources.video), std::move(sources.input));
    recorder.with_a11y(std::move(sources.a11y)).with_html(std::move(sources.html)).with_audio(std::move(sources.audio));
    return recorder;
}

// A sessions volume running low stops the recording on the blocking pool, under the recorder
// lock: the watchdog that notices it is joined by that stop, so it must not wait for it. The
// state can outlive the shell (a shutdown's stop still running), so the pool is reached through
// a weak reference to the shell's core, and a late job finds the state gone and does nothing.
// A screen encoder that ended by itself stops the recording as a low disk does; a microphone
// that ended is told to the page while the recording goes on.
void hand_automatic_stops_to_pool(session::Recorder& recorder, shell::AppHandle& app,
                                  const std::weak_ptr<AppState>& weak_state) {
    std::weak_ptr<shell::AppCore> weak_core = app.core()->weak_from_this();
    recorder.with_low_disk_notice([weak_core, weak_state] {
        auto core = weak_core.lock();
        if (!core) return;
        auto queued = core->blocking_pool().submit([weak_state] {
            if (auto live = weak_state.lock()) stop_recording_on_low_disk(*live);
        });
        if (!queued)
            log::error("vistrel_app_lib", "could not queue the low-disk stop", {{"error", queued.error().message}});
    });
    recorder.with_capture_end_notice([weak_core, weak_state](const session::CaptureEnd& end) {
        if (end.source == session::CaptureEnd::Source::Microphone) {
            if (auto live = weak_state.lock()) note_microphone_end(*live, end.detail);
            return;
        }
        auto core = weak_core.lock();
        if (!core) return;
        auto queued = core->blocking_pool().submit([weak_state] {
            if (auto live = weak_state.lock()) stop_recording_on_screen_end(*live);
        });
        if (!queued)
            log::error("vistrel_app_lib", "could not queue the stop after the screen capture ended",
                       {{"error", queued.error().message}});
    });
}

// The sign-in the program starts with.
struct FirstSignIn {
    std::optional<std::string> token;
    auth::SignInState state;
    // No token, and a user has signed in here before: that user's recordings wait for a sign-in,
    // as after a sign-out in this run.
    bool sign_in_needed = false;
};

// The stored sign-in: its access token whatever its lifetime says; signed in only when the store
// also knows the profile, and then only when both are the same user's. Without one, the token the
// environment gives, exactly as set: not trimmed, and the empty text is a token too.
FirstSignIn restore_sign_in(const SetupParts& parts, store::Store& store) {
    FirstSignIn first;
    std::optional<auth::TokenSet> stored = parts.load_token();
    if (stored) {
        auto profile = store.get_user_profile();
        const std::optional<store::UserProfile> known = profile ? *profile : std::nullopt;
        const std::optional<std::string> known_id = known ? std::optional<std::string>(known->id) : std::nullopt;
        if (known && !auth::belongs_to_profile(*stored, known_id)) {
            forget_unpaired_tokens(parts, *stored, *known);
            stored.reset();
        } else {
            first.token = stored->access_token;
            if (known) first.state = *known;
        }
    }
    if (!stored) first.token = parts.env(kBackendTokenVariable);
    if (!first.token) {
        auto profile = store.get_user_profile();
        first.sign_in_needed = !profile || *profile;
    }
    return first;
}

// Recordings a crash, a kill or a power cut left behind, finalised and submitted on a thread of
// their own: probing a long video takes a while, and the page must not wait for it. The jobs
// appear in one step, whenever the worker looks.
void recover_in_background(const AppState& state, const SetupParts& parts,
                           const std::vector<store::SessionRow>& interrupted) {
    RecoveryContext recovery;
    recovery.db_path = state.db_path;
    recovery.sessions_dir = state.sessions_dir;
    if (!parts.ffprobe.empty()) recovery.ffprobe = parts.ffprobe;
    recovery.auth = state.auth;
    recovery.token = state.token;
    auto body = [recovery, interrupted] { recover_sessions(recovery, interrupted); };
    if (auto spawned = spawn_thread("vx-session-recovery", body)) {
        spawned->detach();
    } else {
        log::error("vistrel_app_lib", "failed to spawn session-recovery thread", {{"error", spawned.error().message}});
        body();
    }
}

// Its thread is kept in the state, for shutdown to join.
void start_upload_worker(AppState& state, const SetupParts& parts) {
    upload::TokenProvider provider = auth::make_token_provider(state.token);
    ShutdownReceiver worker_receiver = state.shutdown.subscribe();
    const std::string backend = env_or_default(parts.env(kBackendUrlVariable), kDefaultBackendOrigin);
    UploadGate gate{[needed = state.sign_in_needed] { return needed->load(); }, signed_in_user(state)};
    auto worker = parts.spawn_upload_worker(state.db_path, backend, std::move(provider), std::move(worker_receiver),
                                            std::move(gate));
    if (worker) {
        state.upload_worker.lock().value().get() = std::move(*worker);
    } else {
        log::error("vistrel_app_lib", "failed to spawn upload worker thread", {{"error", worker.error().message}});
    }
}

void start_token_refresh(AppState& state, const SetupParts& parts) {
    const std::string issuer = env_or_default(parts.env(auth::kIssuerVariable), auth::AuthSettings{}.default_issuer);
    // A set found beside another user's profile that could not be removed stays stored: the
    // refresh must leave it alone, as setup did.
    auto refresh = parts.start_token_refresh(issuer, state.token, state.shutdown.subscribe(), signed_out_marker(state),
                                             stored_profile_reader(state.db_path));
    if (refresh) {
        refresh->detach();
    } else {
        log::error("vistrel_app_lib", "failed to spawn token-refresh thread", {{"error", refresh.error().message}});
    }
}

}  // namespace

Result<void, std::string> setup(shell::AppHandle& app) { return setup_with(app, default_setup_parts(app)); }

shell::SetupHook setup_on(OpenedDataFolder opened) {
    const fs::path dir = opened.dir;
    // Held for as long as the hook lives: the shell keeps it until the program ends.
    auto lock = std::make_shared<system::FileLock>(std::move(opened.lock));
    // Handed over once; a second setup (none is made) would open a store of its own.
    auto handed_over = std::make_shared<std::optional<store::Store>>(std::move(opened.store));
    return [dir, lock, handed_over](shell::AppHandle& app) {
        SetupParts parts = default_setup_parts(app);
        parts.data_dir = [dir]() -> Result<fs::path, std::string> { return dir; };
        parts.open_store = [handed_over](const fs::path& path) -> Result<store::Store, store::StoreError> {
            if (!handed_over->has_value()) return store::Store::open(path);
            store::Store taken = std::move(**handed_over);
            handed_over->reset();
            return taken;
        };
        return setup_with(app, parts);
    };
}

Result<void, std::string> setup_with(shell::AppHandle& app, const SetupParts& parts) {
    const fs::path data_dir = VX_TRY(make_data_dir(parts));
    auto state = std::make_shared<AppState>();
    state->db_path = data_dir / kDatabaseFileName;
    auto store = parts.open_store ? parts.open_store(state->db_path) : store::Store::open(state->db_path);
    if (!store) return fail(store.error().text());
    // Not created here: the recorder makes it when a recording starts.
    state->sessions_dir = data_dir / "sessions";

    const capture::ScreenSize size = parts.screen_size();
    state->screen = session::ScreenInfo{size.width, size.height, 1};
    session::Recorder recorder = make_recorder(state->sessions_dir, std::move(*store), parts.capture(size));
    std::weak_ptr<AppState> weak_state = state;
    hand_automatic_stops_to_pool(recorder, app, weak_state);
    state->keep_submitting = make_stopped_session_retry(weak_state);
    if (parts.tune_recorder) parts.tune_recorder(recorder);

    FirstSignIn first = restore_sign_in(parts, recorder.store());
    if (first.sign_in_needed) state->sign_in_needed->store(true);
    // Listed before the page can start a recording.
    std::vector<store::SessionRow> interrupted = interrupted_sessions(recorder.store(), state->sessions_dir);
    // These locks are fresh and unshared until the state is registered: they cannot be poisoned.
    state->recorder_state = recorder.state_view();
    state->recorder.lock().value().get() = std::move(recorder);
    state->auth->lock().value().get() = std::move(first.state);
    state->token->lock().value().get() = std::move(first.token);

    if (!interrupted.empty()) recover_in_background(*state, parts, interrupted);
    start_upload_worker(*state, parts);
    start_token_refresh(*state, parts);
    app.manage(state);
    return {};
}

}  // namespace vx::app

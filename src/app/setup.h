#pragma once

// The setup step the shell runs once its window exists: the data folder, the store, the capture
// sources and the Recorder that owns them, the restored sign-in state, the upload worker and the
// token refresh, and finally the registered AppState.

#include "app/app_state.h"
#include "app/data_folder.h"
#include "auth/token_refresh.h"
#include "auth/token_set.h"
#include "capture/audio_source.h"
#include "capture/input_source.h"
#include "capture/screen_size.h"
#include "capture/snapshot_source.h"
#include "capture/video_source.h"
#include "common/result.h"
#include "shell/shell.h"
#include "upload/token_provider.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vx::app {

// The upload API used when VX_BACKEND_URL is unset or blank.
inline constexpr const char* kDefaultBackendOrigin = "https://api.zelvane.com";
inline constexpr const char* kBackendUrlVariable = "VX_BACKEND_URL";
inline constexpr const char* kBackendTokenVariable = "VX_BACKEND_TOKEN";

struct CaptureSources {
    std::unique_ptr<capture::VideoSource> video;
    std::unique_ptr<capture::InputSource> input;
    std::unique_ptr<capture::SnapshotSource> a11y;
    std::unique_ptr<capture::SnapshotSource> html;
    std::unique_ptr<capture::AudioSource> audio;
};

// The platform's sources: ffmpeg video at 30 fps / 1080p with the helper programs found beside the
// executable, input with the accessibility point probe, accessibility snapshots, no HTML
// snapshots, microphone audio. Creating them starts nothing.
CaptureSources make_platform_capture(const capture::ScreenSize& screen);

// What the upload worker asks before each job and each request (UploadWorkerConfig).
struct UploadGate {
    // True while the uploads must wait for a sign-in.
    std::function<bool()> sign_in_needed;
    // Whose jobs may go now; nothing while no one's may.
    std::function<std::optional<std::string>()> signed_in_user;
};

// What setup reaches outside the program; tests replace parts of it.
struct SetupParts {
    std::function<Result<std::filesystem::path, std::string>()> data_dir;
    // Opens the Recorder's store on the database's path (Store::open when empty).
    std::function<Result<store::Store, store::StoreError>(const std::filesystem::path&)> open_store;
    std::function<capture::ScreenSize()> screen_size;
    std::function<CaptureSources(const capture::ScreenSize&)> capture;
    // The ffprobe that measures the video of a recording left behind by a crash ("ffprobe" on the
    // search path when empty).
    std::filesystem::path ffprobe;
    std::function<std::optional<auth::TokenSet>()> load_token;
    // Removes the stored token set (one found beside another user's profile).
    std::function<Result<void, std::string>()> clear_token;
    std::function<std::optional<std::string>(const char* name)> env;
    // Adjusts the Recorder before it goes into its slot (tests shorten its timings).
    std::function<void(session::Recorder&)> tune_recorder;
    // The last argument says whose uploads may go (UploadGate).
    std::function<Result<Thread, SpawnError>(std::filesystem::path, std::string, upload::TokenProvider,
                                             ShutdownReceiver, UploadGate)>
        spawn_upload_worker;
    // The fourth argument marks the program signed out when the refresh finds the sign-in dead;
    // the last reads the stored profile, whose user's token set alone the refresh may use.
    std::function<Result<Thread, SpawnError>(std::string, std::shared_ptr<auth::AccessTokenCache>, ShutdownReceiver,
                                             std::function<void()>, auth::StoredProfileId)>
        start_token_refresh;
};

// The real parts, the data folder taken from the shell.
SetupParts default_setup_parts(shell::AppHandle& app);

Result<void, std::string> setup(shell::AppHandle& app);
// The setup step on a data folder that start-up opened before the window: its folder and its
// store are used as they are (and its lock is held while the hook lives).
shell::SetupHook setup_on(OpenedDataFolder opened);
Result<void, std::string> setup_with(shell::AppHandle& app, const SetupParts& parts);

}  // namespace vx::app

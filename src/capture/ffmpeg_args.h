#pragma once

// What the screen video source passes to ffmpeg and ffprobe. Pure functions, so every platform's
// command lines are checked on every build.

#include "capture/screen_size.h"
#include "capture/video_settings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vx::capture {

// One way of capturing the screen: its label in messages and ffmpeg's whole argument list.
struct CaptureMode {
    std::string label;
    std::vector<std::string> args;
};

// Builds the modes to try, in order, for one recording.
using CaptureModeBuilder =
    std::function<std::vector<CaptureMode>(std::uint32_t fps, ResolutionMode mode, const std::string& output)>;

// The scale filter of a mode, empty for none. Widths and heights are made even because libx264
// refuses odd ones ("width not divisible by 2"), which would keep an odd-sized screen from ever
// recording.
std::string scale_filter(ResolutionMode mode);

// Desktop Duplication ("ddagrab"), then GDI capture ("gdigrab") as the fallback.
std::vector<CaptureMode> windows_capture_modes(std::uint32_t fps, ResolutionMode mode, const std::string& output);

// X11 capture of one area of the X screen on `display` (e.g. ":0"): the primary monitor.
std::vector<CaptureMode> x11_capture_modes(std::uint32_t fps, ResolutionMode mode, const std::string& output,
                                           const std::string& display, const ScreenSize& area);

// The modes of the platform this program was built for.
std::vector<CaptureMode> platform_capture_modes(std::uint32_t fps, ResolutionMode mode, const std::string& output);

// "screen capture failed to start — ddagrab: {}; gdigrab fallback: {}": the first mode by its label,
// every later one as a fallback. Each pair is (label, that mode's message).
std::string start_failure_message(const std::vector<std::pair<std::string, std::string>>& failures);

// ffprobe's arguments for the duration and picture size of the finished file.
std::vector<std::string> probe_args(const std::string& video);

// A path as UTF-8 text, for argument lists and messages.
std::string path_text(const std::filesystem::path& path);

}  // namespace vx::capture

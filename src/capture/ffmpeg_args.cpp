#include "capture/ffmpeg_args.h"

namespace vx::capture {

namespace {

void append_output(std::vector<std::string>& args, const std::string& output) {
    // A fragment at least every second, each written through to the file as it is cut, so a
    // recording that ends without the encoder's help (a crash, a kill) loses at most about a
    // second. A fragment may begin between keyframes; cutting by duration keeps libx264's own
    // keyframe interval, which costs less than more keyframes (bench/capture/video_cpu.sh). The
    // flush matters on a quiet screen, whose small fragments would otherwise wait in ffmpeg's
    // output buffer.
    for (const char* arg :
         {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags",
          "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000", "-flush_packets", "1"})
        args.emplace_back(arg);
    args.push_back(output);
}

std::vector<std::string> head() { return {"-y", "-progress", "pipe:1"}; }

// A filter for a grabber that takes one: "-vf" and the filter, or nothing.
void append_filter(std::vector<std::string>& args, ResolutionMode mode) {
    const std::string filter = scale_filter(mode);
    if (filter.empty()) return;
    args.emplace_back("-vf");
    args.push_back(filter);
}

}  // namespace

std::string scale_filter(ResolutionMode mode) {
    // The backslash escapes the comma inside ffmpeg's filter-graph syntax; it is passed as is.
    switch (mode) {
    case ResolutionMode::P1080: return "scale=trunc(min(1920\\,iw)/2)*2:-2";
    case ResolutionMode::P1440: return "scale=trunc(min(2560\\,iw)/2)*2:-2";
    case ResolutionMode::Native: break;
    }
    // Any other value counts as native size.
    return "scale=trunc(iw/2)*2:trunc(ih/2)*2";
}

std::vector<CaptureMode> windows_capture_modes(std::uint32_t fps, ResolutionMode mode, const std::string& output) {
    const std::string rate = std::to_string(fps);
    const std::string filter = scale_filter(mode);

    CaptureMode dda{"ddagrab", head()};
    std::string graph = "ddagrab=output_idx=0:framerate=" + rate + ":draw_mouse=1,hwdownload,format=bgra";
    if (!filter.empty()) graph += "," + filter;
    dda.args.emplace_back("-filter_complex");
    dda.args.push_back(graph);
    append_output(dda.args, output);

    CaptureMode gdi{"gdigrab", head()};
    for (const std::string& arg :
         {std::string("-f"), std::string("gdigrab"), std::string("-framerate"), rate, std::string("-draw_mouse"),
          std::string("1"), std::string("-i"), std::string("desktop")})
        gdi.args.push_back(arg);
    append_filter(gdi.args, mode);
    append_output(gdi.args, output);
    return {std::move(dda), std::move(gdi)};
}

std::vector<CaptureMode> x11_capture_modes(std::uint32_t fps, ResolutionMode mode, const std::string& output,
                                           const std::string& display, const ScreenSize& area) {
    CaptureMode x11{"x11grab", head()};
    for (const std::string& arg :
         {std::string("-f"), std::string("x11grab"), std::string("-framerate"), std::to_string(fps),
          std::string("-draw_mouse"), std::string("1"), std::string("-video_size"),
          std::to_string(area.width) + "x" + std::to_string(area.height), std::string("-i"),
          display + "+" + std::to_string(area.x) + "," + std::to_string(area.y)})
        x11.args.push_back(arg);
    append_filter(x11.args, mode);
    append_output(x11.args, output);
    return {std::move(x11)};
}

std::string start_failure_message(const std::vector<std::pair<std::string, std::string>>& failures) {
    std::string message = "screen capture failed to start \u2014 ";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) message += "; ";
        message += failures[i].first;
        if (i > 0) message += " fallback";
        message += ": " + failures[i].second;
    }
    return message;
}

std::vector<std::string> probe_args(const std::string& video) {
    return {"-v",
            "error",
            "-select_streams",
            "v:0",
            "-show_entries",
            "stream=width,height",
            "-show_entries",
            "format=duration",
            "-of",
            "default=noprint_wrappers=1",
            video};
}

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vx::capture

// A stand-in for ffmpeg in the video source's tests. Its behaviour is picked by the name of the
// output file (the last argument), so a test chooses it without touching the environment:
//   exit-now     exits at once, printing nothing
//   error        prints four lines of errors and exits
//   hang         writes the file, then ignores "q" until it is killed
//   early-exit   runs for a moment, then exits on its own, leaving its process id in
//                "<output>.exited"
//   no-file      behaves but never writes the file, and prints nothing on its error output
//   bad-probe    behaves but writes a file whose probe report has an empty line
//   anything else: reports progress until "q" arrives on its input, then writes the file
// The file holds the report the fake ffprobe prints for it. Every run leaves its arguments, one
// per line, in "<output>.args". Its streams are in text mode on Windows ("\n" becomes "\r\n"),
// so it writes no "\r\n" of its own.

#include "fake_tool_io.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#define vx_fake_pid _getpid
#else
#include <unistd.h>
#define vx_fake_pid getpid
#endif

namespace {

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void write_file(const std::string& path, const std::string& content) {
    if (std::FILE* file = vx_fake::open_file(path, "wb")) {
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
}

void progress_block(long long n, const char* state) {
    const long long us = n * 100000;
    std::printf("frame=%lld\nout_time_us=%lld\nout_time_ms=%lld\nout_time=00:00:%02lld.%06lld\nprogress=%s\n", n * 3,
                us, us, us / 1000000, us % 1000000, state);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> argument = vx_fake::utf8_args(argc, argv);
    const std::string output = argument.size() > 1 ? argument.back() : "";
    const std::string name = output.substr(output.find_last_of("/\\") + 1);
    std::string args;
    for (std::size_t i = 1; i < argument.size(); ++i) args += argument[i] + "\n";
    write_file(output + ".args", args);

    const std::string report = "width=1920\nheight=1080\nduration=0.250000\n";
    if (has(name, "exit-now")) return 1;
    if (has(name, "error")) {
        std::fputs("first\nsecond\nthird: Cannot open display\nlast: device busy\n", stderr);
        return 1;
    }
    if (has(name, "hang")) {
        write_file(output, report);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (has(name, "early-exit")) {
        progress_block(1, "continue");
        std::fputs("Input #0, x11grab\nframe=1 fps=30\rframe=2 fps=30\rframe=3 fps=30\nencoder: broken pipe\n", stderr);
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        write_file(output, report);
        // Written whole under another name, so a reader never sees it half done.
        write_file(output + ".exiting", std::to_string(vx_fake_pid()));
        vx_fake::rename_file(output + ".exiting", output + ".exited");
        return 1;
    }

    const bool quiet = has(name, "no-file");
    std::atomic<bool> quit{false};
    std::thread input([&] {
        for (int c; (c = std::fgetc(stdin)) != EOF;)
            if (c == 'q') break;
        quit = true;
    });
    long long n = 0;
    while (!quit) {
        progress_block(n++, "continue");
        // An undecodable line must not end the reading of later blocks.
        if (n == 2) std::fputs("\xff\xfe\n", stdout);
        if (!quiet) std::fprintf(stderr, "frame=%lld fps=30\r", n * 3);
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    input.join();
    progress_block(n, "end");
    if (!quiet) std::fputs("exiting normally\n", stderr);
    if (has(name, "bad-probe"))
        write_file(output, "width=1920\n\nheight=1080\nduration=1.0\n");
    else if (!quiet)
        write_file(output, report);
    return 0;
}

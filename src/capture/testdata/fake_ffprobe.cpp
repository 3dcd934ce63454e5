// A stand-in for ffprobe: prints the file named by its last argument as its report. For a file
// whose name holds "stuck-probe" it leaves its process id in "<file>.probe-pid" and then hangs.

#include "fake_tool_io.h"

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

int main(int argc, char** argv) {
    const std::vector<std::string> argument = vx_fake::utf8_args(argc, argv);
    if (argument.size() < 2) return 1;
    const std::string path = argument.back();
    if (path.find("stuck-probe") != std::string::npos) {
        if (std::FILE* file = vx_fake::open_file(path + ".probe-pid", "wb")) {
            std::fputs(std::to_string(vx_fake_pid()).c_str(), file);
            std::fclose(file);
        }
        std::this_thread::sleep_for(std::chrono::seconds(120));
        return 0;
    }
    std::FILE* file = vx_fake::open_file(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: No such file or directory\n", path.c_str());
        return 1;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) std::fwrite(buffer, 1, got, stdout);
    std::fclose(file);
    return 0;
}

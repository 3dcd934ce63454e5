// A stand-in for ffprobe: prints the file named by its last argument as its report. For a file
// whose name holds "stuck-probe" it leaves its process id in "<file>.probe-pid" and then hangs.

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
    if (argc < 2) return 1;
    const std::string path = argv[argc - 1];
    if (path.find("stuck-probe") != std::string::npos) {
        if (std::FILE* file = std::fopen((path + ".probe-pid").c_str(), "wb")) {
            std::fputs(std::to_string(vx_fake_pid()).c_str(), file);
            std::fclose(file);
        }
        std::this_thread::sleep_for(std::chrono::seconds(120));
        return 0;
    }
    std::FILE* file = std::fopen(argv[argc - 1], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: No such file or directory\n", argv[argc - 1]);
        return 1;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) std::fwrite(buffer, 1, got, stdout);
    std::fclose(file);
    return 0;
}

// A stand-in for ffprobe: prints the file named by its last argument as its report.

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 1;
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

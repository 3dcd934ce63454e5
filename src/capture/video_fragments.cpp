#include "capture/video_fragments.h"

#include <array>
#include <fstream>
#include <functional>
#include <system_error>

namespace vx::capture {

namespace {

std::uint64_t read_be(const unsigned char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Fills `out` with `count` bytes at `at`; false when they cannot be read.
using HeaderReader = std::function<bool(std::uint64_t at, unsigned char* out, std::size_t count)>;

// Walks the top-level boxes by their headers only: an hour of video is not read to find its end.
std::optional<std::uint64_t> fragments_end(std::uint64_t total, const HeaderReader& read) {
    std::uint64_t at = 0;
    bool head = false;
    // Where the file may end: after the head, after each "mdat" that closes a fragment, and after
    // any other whole box that follows one (the closing fragment index).
    std::uint64_t keep = 0;
    bool open_fragment = false;
    std::array<unsigned char, 16> header{};
    while (at + 8 <= total && read(at, header.data(), 8)) {
        std::uint64_t size = read_be(header.data(), 4);
        const std::string_view type(reinterpret_cast<const char*>(header.data()) + 4, 4);
        std::uint64_t header_bytes = 8;
        if (size == 1) {
            if (at + 16 > total || !read(at + 8, header.data() + 8, 8)) break;
            size = read_be(header.data() + 8, 8);
            header_bytes = 16;
        } else if (size == 0) {
            size = total - at;  // runs to the end of the file: whole by definition
        }
        if (size < header_bytes || size > total - at) break;
        at += size;
        if (type == "moov") {
            head = true;
            keep = at;
        } else if (type == "moof") {
            open_fragment = true;
        } else if (type == "mdat") {
            open_fragment = false;
            if (head) keep = at;
        } else if (head && !open_fragment) {
            keep = at;
        }
    }
    if (!head || keep >= total) return std::nullopt;
    return keep;
}

}  // namespace

std::optional<std::uint64_t> whole_fragments_length(std::string_view bytes) {
    return fragments_end(bytes.size(), [&](std::uint64_t at, unsigned char* out, std::size_t count) {
        if (at + count > bytes.size()) return false;
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(bytes[at + i]);
        return true;
    });
}

bool trim_to_whole_fragments(const std::filesystem::path& video) {
    std::error_code error;
    const std::uint64_t total = std::filesystem::file_size(video, error);
    if (error) return false;
    std::ifstream in(video, std::ios::binary);
    if (!in) return false;
    const auto length = fragments_end(total, [&](std::uint64_t at, unsigned char* out, std::size_t count) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
        return in.good() || static_cast<std::size_t>(in.gcount()) == count;
    });
    in.close();
    if (!length) return false;
    std::filesystem::resize_file(video, *length, error);
    return !error;
}

}  // namespace vx::capture

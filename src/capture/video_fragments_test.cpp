#include "capture/video_fragments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::capture {
namespace {

// One box: a 32-bit size, the type and `body` filler bytes.
std::string box(const char* type, std::size_t body) {
    const std::size_t size = body + 8;
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
    out += type;
    out.append(body, 'x');
    return out;
}

// The same with a 64-bit size after the type.
std::string large_box(const char* type, std::size_t body) {
    const std::uint64_t size = body + 16;
    std::string out = {0, 0, 0, 1};
    out += type;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
    out.append(body, 'x');
    return out;
}

TEST(VideoFragments, TheFileIsCutBackToItsLastWholeFragment) {
    const std::string head = box("ftyp", 20) + box("moov", 725);
    const std::string fragment = box("moof", 336) + box("mdat", 1154);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::size_t> length;
    };
    const std::vector<Case> cases = {
        {"whole fragments", head + fragment + fragment, std::nullopt},
        {"whole fragments and their index", head + fragment + box("mfra", 40), std::nullopt},
        {"a fragment's head cut short", head + fragment + box("moof", 336).substr(0, 302),
         head.size() + fragment.size()},
        {"a fragment's data cut short", head + fragment + fragment.substr(0, fragment.size() - 9),
         head.size() + fragment.size()},
        {"a fragment's head without its data", head + fragment + box("moof", 336), head.size() + fragment.size()},
        {"the index cut short", head + fragment + box("mfra", 40).substr(0, 20), head.size() + fragment.size()},
        {"a box header cut short", head + fragment + std::string("\0\0", 2), head.size() + fragment.size()},
        {"no whole fragment yet", head + box("moof", 336).substr(0, 100), head.size()},
        {"a 64-bit data box cut short", head + fragment + box("moof", 10) + large_box("mdat", 100).substr(0, 60),
         head.size() + fragment.size()},
        {"a 64-bit data box whole", head + box("moof", 10) + large_box("mdat", 100), std::nullopt},
        {"a head cut short", box("ftyp", 20) + box("moov", 725).substr(0, 300), std::nullopt},
        {"no head at all", std::string(), std::nullopt},
        {"a box that claims less than its header", head + fragment + std::string("\0\0\0\3moof", 8),
         head.size() + fragment.size()},
    };
    for (const Case& c : cases) {
        const auto length = whole_fragments_length(c.bytes);
        EXPECT_EQ(length ? std::optional<std::size_t>(static_cast<std::size_t>(*length)) : std::nullopt, c.length)
            << c.name;
    }
}

}  // namespace
}  // namespace vx::capture

#pragma once

// The screen video is fragmented MP4: a head ("ftyp", "moov") and then one "moof" + "mdat" pair per
// fragment. A write refused part way (a full disk) leaves the file ending inside a box, and then
// the demuxer rejects the whole file, every whole fragment before it included. Cutting the file
// back to its last whole fragment makes it readable again, losing only what was being written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vx::capture {

// The length the file should have: the end of its last whole fragment (or of a whole box after
// it, such as the fragment index written at the end). Nothing when the bytes hold no whole head
// with at least one box after it, or when they already end on such a boundary.
std::optional<std::uint64_t> whole_fragments_length(std::string_view bytes);

// Cuts the file at `whole_fragments_length`; true when it cut something. Cutting needs no free
// space, so it works on the full disk that caused the damage.
bool trim_to_whole_fragments(const std::filesystem::path& video);

}  // namespace vx::capture

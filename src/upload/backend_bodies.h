#pragma once

// The request bodies of the backend upload API: compact JSON with their members in this order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx::upload {

struct CompletedPart {
    std::uint32_t part_number = 0;
    std::string etag;
};

std::string create_upload_body(std::string_view key, std::uint32_t parts);
std::string sign_parts_body(std::string_view key, std::string_view upload_id,
                            const std::vector<std::uint32_t>& part_numbers);
std::string complete_upload_body(std::string_view key, std::string_view upload_id,
                                 const std::vector<CompletedPart>& parts);
std::string abort_upload_body(std::string_view key, std::string_view upload_id);
std::string presign_put_body(std::string_view key);

}  // namespace vx::upload

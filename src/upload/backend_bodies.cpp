#include "upload/backend_bodies.h"

#include "common/json.h"

namespace vx::upload {

std::string create_upload_body(std::string_view key, std::uint32_t parts) {
    vx::ordered_json body;
    body["key"] = key;
    body["parts"] = parts;
    return vx::dump(body);
}

std::string sign_parts_body(std::string_view key, std::string_view upload_id,
                            const std::vector<std::uint32_t>& part_numbers) {
    vx::ordered_json body;
    body["key"] = key;
    body["upload_id"] = upload_id;
    body["part_numbers"] = part_numbers;
    return vx::dump(body);
}

std::string complete_upload_body(std::string_view key, std::string_view upload_id,
                                 const std::vector<CompletedPart>& parts) {
    vx::ordered_json list = vx::ordered_json::array();
    for (const CompletedPart& part : parts) {
        vx::ordered_json item;
        item["part_number"] = part.part_number;
        item["etag"] = part.etag;
        list.push_back(std::move(item));
    }
    vx::ordered_json body;
    body["key"] = key;
    body["upload_id"] = upload_id;
    body["parts"] = std::move(list);
    return vx::dump(body);
}

std::string abort_upload_body(std::string_view key, std::string_view upload_id) {
    vx::ordered_json body;
    body["key"] = key;
    body["upload_id"] = upload_id;
    return vx::dump(body);
}

std::string presign_put_body(std::string_view key) {
    vx::ordered_json body;
    body["key"] = key;
    return vx::dump(body);
}

}  // namespace vx::upload

// Backend answers as a hostile or broken backend might send them: every decoder of a create, sign
// or single-PUT answer, the upload-id salvage of a refused create answer, and the scrubbing of
// error bodies. None may crash, and a scrubbed text never holds the secret.
#include "upload/backend_answers.h"
#include "upload/secret_scrub.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)vx::upload::decode_created_upload(body);
    (void)vx::upload::decode_signed_parts(body);
    (void)vx::upload::decode_presigned_put(body);
    (void)vx::upload::created_upload_id(body);

    const std::string secret = "tok3n-S3CR3T";
    std::vector<std::string> secrets = vx::upload::url_secrets(body);
    secrets.push_back(secret);
    const std::string scrubbed = vx::upload::scrub_secrets(std::string(body), secrets);
    if (scrubbed.find(secret) != std::string::npos) __builtin_trap();
    return 0;
}

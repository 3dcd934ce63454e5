#include "upload/upload_error.h"

#include <fmt/format.h>

namespace vx::upload {

UploadError UploadError::store(const vx::store::StoreError& error) { return UploadError(Kind::Store, error.text()); }

UploadError UploadError::missing_etag(std::uint32_t part_number) {
    UploadError error(Kind::MissingEtag, {});
    error.m_part = part_number;
    return error;
}

std::string UploadError::text() const {
    switch (m_kind) {
    case Kind::Http: return "http error: " + m_cause;
    case Kind::Io: return "io error: " + m_cause;
    case Kind::Backend: return "backend error: " + m_cause;
    case Kind::Store: return "store error: " + m_cause;
    case Kind::MissingEtag: return fmt::format("S3 part upload returned no ETag (part {})", m_part.value_or(0));
    case Kind::PresignExpired: return "S3 rejected a presigned PUT with HTTP 403 (stale/expired signature)";
    case Kind::NotSignedIn: return "not sent: its user is not signed in";
    case Kind::Other: return m_cause;
    }
    return m_cause;
}

}  // namespace vx::upload

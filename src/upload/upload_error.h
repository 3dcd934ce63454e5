#pragma once

// The upload pipeline's one error. Its text is what the worker logs and keeps as a job's
// last_error, so it never carries a URL or a token.

#include "store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vx::upload {

// The log target of the whole pipeline: planning, parts and the worker read as one stream.
inline constexpr const char* kLogTarget = "vx_upload::worker";

class UploadError {
public:
    enum class Kind { Http, Io, Backend, Store, MissingEtag, PresignExpired, NotSignedIn, Other };

    static UploadError http(std::string cause) { return UploadError(Kind::Http, std::move(cause)); }
    static UploadError io(std::string cause) { return UploadError(Kind::Io, std::move(cause)); }
    static UploadError backend(std::string cause) { return UploadError(Kind::Backend, std::move(cause)); }
    static UploadError store(const vx::store::StoreError& error);
    static UploadError missing_etag(std::uint32_t part_number);
    static UploadError presign_expired() { return UploadError(Kind::PresignExpired, {}); }
    // A request not sent: the program holds no sign-in of the job's user right now.
    static UploadError not_signed_in() { return UploadError(Kind::NotSignedIn, {}); }
    static UploadError other(std::string message) { return UploadError(Kind::Other, std::move(message)); }
    // An Io error of the job's local file that no later attempt can mend: the file is gone, or it
    // is no longer the file that was queued.
    static UploadError local_file(std::string cause) {
        UploadError error(Kind::Io, std::move(cause));
        error.m_retry_cannot_help = true;
        return error;
    }

    Kind kind() const { return m_kind; }
    // The cause without the kind's prefix.
    const std::string& cause() const { return m_cause; }
    std::optional<std::uint32_t> part_number() const { return m_part; }
    // The job fails at once rather than use its attempts on it.
    bool retry_cannot_help() const { return m_retry_cannot_help; }

    // "http error: ...", "io error: ...", "backend error: ...", "store error: ...", or a fixed text.
    std::string text() const;

private:
    UploadError(Kind kind, std::string cause) : m_kind(kind), m_cause(std::move(cause)) {}

    Kind m_kind;
    std::string m_cause;
    std::optional<std::uint32_t> m_part;
    bool m_retry_cannot_help = false;
};

}  // namespace vx::upload

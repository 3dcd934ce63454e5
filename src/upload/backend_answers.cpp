#include "upload/backend_answers.h"

#include "common/http_status.h"
#include "common/json.h"
#include "common/json_fields.h"
#include "common/utf8.h"
#include "upload/secret_scrub.h"

#include <fmt/format.h>

#include <limits>

namespace vx::upload {
namespace {

UploadError decode_error(std::string detail) {
    return UploadError::http(http::HttpError::decode(std::move(detail)).text());
}

UploadError field_error(const vx::FieldError& error) {
    if (error.problem == vx::FieldError::Problem::Missing)
        return decode_error(fmt::format("missing field `{}`", error.field));
    return decode_error(fmt::format("invalid type for `{}`: expected {}", error.field, error.expected));
}

Result<vx::json, UploadError> parse_object(std::string_view body) {
    auto value = vx::parse_json_checked(body, vx::kJsonMaxDepth, vx::DuplicateKeys::Refuse);
    if (!value && value.error().reason == vx::JsonRefusal::Reason::TooDeep)
        return vx::fail(decode_error(fmt::format("nested deeper than {} levels", vx::kJsonMaxDepth)));
    if (!value) return vx::fail(decode_error("not a JSON document, or a key named twice"));
    if (!value->is_object()) return vx::fail(decode_error("expected a JSON object"));
    return std::move(*value);
}

Result<std::string, UploadError> string_member(const vx::json& object, const char* name) {
    return vx::string_field(object, name).map_error(field_error);
}

Result<const vx::json*, UploadError> array_member(const vx::json& object, const char* name) {
    return vx::array_field(object, name).map_error(field_error);
}

// Reads the top-level "upload_id" member of an answer as far as the text goes, through the
// parser's events: a cut answer's events stop at the cut (a syntax error there), so a member
// before it is seen whole. The read stops at once when the text is not an object or nests deeper
// than kJsonMaxDepth.
class UploadIdReader {
public:
    bool null() { return value(std::nullopt); }
    bool boolean(bool) { return value(std::nullopt); }
    bool number_integer(vx::json::number_integer_t) { return value(std::nullopt); }
    bool number_unsigned(vx::json::number_unsigned_t) { return value(std::nullopt); }
    bool number_float(vx::json::number_float_t, const vx::json::string_t&) { return value(std::nullopt); }
    bool string(vx::json::string_t& text) { return value(text); }
    bool binary(vx::json::binary_t&) { return value(std::nullopt); }
    bool key(vx::json::string_t& name) {
        m_at_id = m_depth == 1 && name == "upload_id";
        return true;
    }
    bool start_object(std::size_t) { return open(Container::Object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Container::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    // The id read: in a whole answer the last "upload_id" member counts, as in a parsed one; in
    // a cut answer the first, since what follows it may be cut.
    std::optional<std::string> id(bool whole) const {
        if (m_refused) return std::nullopt;
        const std::optional<std::optional<std::string>>& found = whole ? m_last : m_first;
        if (!found || !*found || (*found)->empty()) return std::nullopt;
        return **found;
    }

private:
    enum class Container { Object = 1, Array };

    bool value(std::optional<std::string> text) {
        if (m_depth == 0) return refuse();
        record(std::move(text));
        return true;
    }
    // The value of an "upload_id" member; one that is not a string is kept as nothing.
    void record(std::optional<std::string> text) {
        if (!m_at_id) return;
        if (!m_first) m_first = text;
        m_last = std::move(text);
        m_at_id = false;
    }
    bool open(Container container) {
        if (m_depth == 0 && container != Container::Object) return refuse();
        record(std::nullopt);
        if (++m_depth > vx::kJsonMaxDepth) return refuse();
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }
    bool refuse() {
        m_refused = true;
        return false;
    }

    std::size_t m_depth = 0;
    bool m_at_id = false;
    bool m_refused = false;
    std::optional<std::optional<std::string>> m_first;
    std::optional<std::optional<std::string>> m_last;
};

}  // namespace

Result<CreatedUpload, UploadError> decode_created_upload(std::string_view body) {
    vx::json object = VX_TRY(parse_object(body));
    CreatedUpload created;
    created.upload_id = VX_TRY(string_member(object, "upload_id"));
    const vx::json* urls = VX_TRY(array_member(object, "part_urls"));
    for (const vx::json& url : *urls) {
        if (!url.is_string()) return vx::fail(decode_error("invalid type in `part_urls`: expected a string"));
        created.part_urls.push_back(url.get<std::string>());
    }
    return created;
}

Result<std::vector<SignedPart>, UploadError> decode_signed_parts(std::string_view body) {
    vx::json object = VX_TRY(parse_object(body));
    const vx::json* parts = VX_TRY(array_member(object, "parts"));
    std::vector<SignedPart> out;
    for (const vx::json& item : *parts) {
        if (!item.is_object()) return vx::fail(decode_error("invalid type in `parts`: expected an object"));
        auto number = vx::unsigned_field(item, "part_number", std::numeric_limits<std::uint32_t>::max());
        if (!number) {
            vx::FieldError error = std::move(number).error();
            error.expected = "an unsigned 32-bit integer";
            return vx::fail(field_error(error));
        }
        SignedPart part;
        part.part_number = static_cast<std::uint32_t>(*number);
        part.url = VX_TRY(string_member(item, "url"));
        out.push_back(std::move(part));
    }
    return out;
}

Result<std::string, UploadError> decode_presigned_put(std::string_view body) {
    vx::json object = VX_TRY(parse_object(body));
    return string_member(object, "url");
}

std::optional<std::string> created_upload_id(std::string_view body) {
    UploadIdReader reader;
    const bool whole = vx::json::sax_parse(body.begin(), body.end(), &reader);
    return reader.id(whole);
}

Result<std::string_view, UploadError> whole_body(const http::HttpResponse& response) {
    if (response.body_truncated)
        return vx::fail(decode_error(fmt::format("answer longer than {} bytes", response.body.size())));
    return std::string_view(response.body);
}

Result<http::HttpResponse, UploadError> check_response(http::HttpResponse response,
                                                       const std::vector<std::string>& secrets) {
    if (response.status >= 200 && response.status <= 299) return response;
    bool cut = response.body_truncated || response.body.size() > kMaxErrorBodyBytes;
    // Secrets go before the cut, so no piece of one is left at the cut's edge.
    std::string scrubbed = scrub_secrets(std::move(response.body), secrets);
    std::string body = vx::sanitize_utf8(std::string_view(scrubbed).substr(0, kMaxErrorBodyBytes));
    if (cut) body += "…";
    return vx::fail(UploadError::backend(fmt::format("HTTP {}: {}", vx::http_status_line(response.status), body)));
}

Result<http::HttpResponse, UploadError> check_part_response(http::HttpResponse response) {
    if (response.status == 403) return vx::fail(UploadError::presign_expired());
    if (response.status >= 400 && response.status <= 599)
        return vx::fail(UploadError::http(http::HttpError::status(response.status).text()));
    return response;
}

std::vector<PartUrl> collect_part_urls(const std::vector<PlannedPart>& pending,
                                       const std::vector<std::string>& part_urls) {
    std::vector<PartUrl> out;
    out.reserve(pending.size());
    for (const PlannedPart& part : pending) out.emplace_back(part.part_number, part_urls.at(part.part_number - 1));
    return out;
}

}  // namespace vx::upload

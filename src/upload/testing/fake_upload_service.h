#pragma once

// A loopback stand-in for the backend upload API and the object store behind it, on one
// RawHttpServer: "/v1/uploads..." are the five backend endpoints, "/s3/..." the presigned URLs.
// Presigned URLs carry a signature generation; a URL from an older generation than the upload's
// current one is refused with 403, like an expired signature. Faults are injected per endpoint and
// per part.

#include "common/json.h"
#include "upload/testing/raw_http_server.h"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vx::upload::testing {

class FakeUploadService {
public:
    struct Upload {
        std::string key;
        std::uint32_t parts = 0;
        int generation = 0;
        std::map<std::uint32_t, std::string> bodies;
        bool aborted = false;
    };

    // Return an answer to replace the normal one. `nth` counts that part's PUTs from 1.
    std::function<std::optional<Reply>(std::uint32_t part, int nth)> part_fault;
    // Return an answer to replace the normal one for a backend path ("/v1/uploads/parts", ...).
    std::function<std::optional<Reply>(const std::string& path, const vx::json& body)> backend_fault;
    // Sees the whole request (headers too) before anything else; an answer replaces the normal one.
    std::function<std::optional<Reply>(const RecordedRequest& request)> request_fault;
    // May change the normal answer to a backend path after the request took effect (cut it, delay it).
    std::function<void(const std::string& path, Reply& reply)> answer_filter;
    // Called inside a part PUT, before it is answered (for checks made while a part is in flight).
    std::function<void(std::uint32_t part)> on_part;
    // The ETag header sent for a part (nothing: no header); defaults to a quoted hash of the bytes.
    std::function<std::optional<std::string>(std::uint32_t part, const std::string& body)> etag_for;

    FakeUploadService() : m_server([this](const RecordedRequest& r) { return handle(r); }) {
        m_server.set_head_hook([this](const RecordedRequest& r) -> std::optional<Reply> {
            if (r.method != "PUT" || !head_fault) return std::nullopt;
            return head_fault(part_of(r.target));
        });
    }

    // Decides before a part's body is read (drop the connection part way, stall).
    std::function<std::optional<Reply>(std::uint32_t part)> head_fault;

    std::string origin() const { return m_server.origin(); }
    RawHttpServer& server() { return m_server; }

    std::vector<RecordedRequest> backend_requests(const std::string& path) const { return m_server.requests_to(path); }
    std::vector<RecordedRequest> part_puts() const {
        std::vector<RecordedRequest> out;
        for (auto& r : m_server.requests())
            if (r.method == "PUT") out.push_back(r);
        return out;
    }
    std::vector<std::uint32_t> put_part_numbers() const {
        std::vector<std::uint32_t> out;
        for (auto& r : part_puts()) out.push_back(part_of(r.target));
        return out;
    }

    std::optional<std::string> object(const std::string& key) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_objects.find(key);
        if (it == m_objects.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Upload> upload(const std::string& id) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_uploads.find(id);
        if (it == m_uploads.end()) return std::nullopt;
        return it->second;
    }
    // Makes every URL handed out so far for this upload stale.
    void expire_signatures(const std::string& id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_uploads[id].generation;
    }

    static std::string default_etag(const std::string& body) {
        return fmt::format("\"{:016x}\"", std::hash<std::string>{}(body));
    }

    static std::uint32_t part_of(const std::string& target) {
        auto pos = target.find("partNumber=");
        if (pos == std::string::npos) return 0;
        return static_cast<std::uint32_t>(std::stoul(target.substr(pos + 11)));
    }

private:
    static std::string param(const std::string& target, const std::string& name) {
        auto pos = target.find(name + "=");
        if (pos == std::string::npos) return {};
        auto end = target.find('&', pos);
        return target.substr(pos + name.size() + 1,
                             end == std::string::npos ? std::string::npos : end - pos - name.size() - 1);
    }

    std::string part_url(const std::string& id, const Upload& upload, std::uint32_t n) const {
        return fmt::format("{}/s3/{}?uploadId={}&partNumber={}&gen={}&X-Amz-Signature=sig{:08x}", m_server.origin(),
                           upload.key, id, n, upload.generation,
                           std::hash<std::string>{}(id + std::to_string(n)) & 0xffffffffu);
    }

    Reply handle(const RecordedRequest& r) {
        if (request_fault) {
            if (auto fault = request_fault(r)) return *fault;
        }
        if (r.method == "PUT") return handle_put(r);
        Reply reply = handle_backend(r);
        if (answer_filter) answer_filter(r.path(), reply);
        return reply;
    }

    Reply handle_backend(const RecordedRequest& r) {
        auto body = vx::parse_json(r.body).value_or(vx::json::object());
        if (backend_fault) {
            if (auto fault = backend_fault(r.path(), body)) return *fault;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string path = r.path();
        if (path == "/v1/uploads") {
            std::string id = fmt::format("upload-{}", ++m_next_id);
            Upload& upload = m_uploads[id];
            upload.key = body.value("key", "");
            upload.parts = body.value("parts", 0u);
            vx::json urls = vx::json::array();
            for (std::uint32_t n = 1; n <= upload.parts; ++n) urls.push_back(part_url(id, upload, n));
            return Reply::json(200, vx::json{{"upload_id", id}, {"part_urls", urls}}.dump());
        }
        if (path == "/v1/uploads/parts") {
            std::string id = body.value("upload_id", "");
            auto it = m_uploads.find(id);
            if (it == m_uploads.end()) return Reply::json(404, R"({"error":"no such upload"})");
            vx::json parts = vx::json::array();
            for (auto& n : body["part_numbers"])
                parts.push_back({{"part_number", n}, {"url", part_url(id, it->second, n.get<std::uint32_t>())}});
            return Reply::json(200, vx::json{{"parts", parts}}.dump());
        }
        if (path == "/v1/uploads/put") {
            return Reply::json(
                200, vx::json{{"url", m_server.origin() + "/s3/" + body.value("key", "") + "?single=1"}}.dump());
        }
        if (path == "/v1/uploads/complete") {
            std::string id = body.value("upload_id", "");
            auto it = m_uploads.find(id);
            if (it == m_uploads.end() || it->second.aborted) return Reply::json(404, "NoSuchUpload");
            std::string object;
            for (auto& part : body["parts"]) {
                auto n = part["part_number"].get<std::uint32_t>();
                auto stored = it->second.bodies.find(n);
                std::string expected = stored == it->second.bodies.end() ? "" : etag_text(n, stored->second);
                if (stored == it->second.bodies.end() || part["etag"].get<std::string>() != expected)
                    return Reply::json(400, "InvalidPart");
                object += stored->second;
            }
            m_objects[it->second.key] = object;
            return Reply::json(200, "");
        }
        if (path == "/v1/uploads/abort") {
            auto it = m_uploads.find(body.value("upload_id", ""));
            if (it == m_uploads.end()) return Reply::json(404, "NoSuchUpload");
            it->second.aborted = true;
            Reply reply;
            reply.status = 204;
            return reply;
        }
        return Reply::json(404, "unknown path");
    }

    // The ETag as the client stores it (quotes removed), for the completion check.
    std::string etag_text(std::uint32_t n, const std::string& body) const {
        std::string tag = etag_for ? etag_for(n, body).value_or("") : default_etag(body);
        while (!tag.empty() && tag.front() == '"') tag.erase(0, 1);
        while (!tag.empty() && tag.back() == '"') tag.pop_back();
        return tag;
    }

    Reply handle_put(const RecordedRequest& r) {
        std::uint32_t n = part_of(r.target);
        int nth = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            nth = ++m_put_counts[n];
        }
        if (on_part) on_part(n);
        if (part_fault) {
            if (auto fault = part_fault(n, nth)) return *fault;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        Reply reply;
        if (!param(r.target, "single").empty()) {
            m_objects[r.path().substr(4)] = r.body;
            reply.headers.push_back({"ETag", default_etag(r.body)});
            return reply;
        }
        auto it = m_uploads.find(param(r.target, "uploadId"));
        if (it == m_uploads.end() || it->second.aborted) return Reply::json(404, "NoSuchUpload");
        if (std::stoi(param(r.target, "gen")) != it->second.generation)
            return Reply::json(403, "SignatureDoesNotMatch");
        it->second.bodies[n] = r.body;
        std::optional<std::string> tag = etag_for ? etag_for(n, r.body) : default_etag(r.body);
        if (tag) reply.headers.push_back({"ETag", *tag});
        return reply;
    }

    mutable std::mutex m_mutex;
    std::map<std::string, Upload> m_uploads;
    std::map<std::string, std::string> m_objects;
    std::map<std::uint32_t, int> m_put_counts;
    int m_next_id = 0;
    RawHttpServer m_server;
};

}  // namespace vx::upload::testing

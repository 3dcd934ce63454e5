#pragma once

// A token endpoint of our own on 127.0.0.1 for the answers a real issuer will not give on demand
// (HTML and empty bodies, a numeric "error", a redirect, missing members, a padded id_token, an
// answer held back). It records every request it gets.

#include "auth/browser_login.h"
#include "auth/pkce.h"
#include "common/url.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx::auth::testing {

struct StubRequest {
    std::string path;
    std::string body;
    std::string content_type;
    bool has_authorization = false;
};

struct StubAnswer {
    StubAnswer(int status_code = 200, std::string body_text = {}, std::string type = "application/json",
               std::string redirect_to = {})
        : status(status_code),
          body(std::move(body_text)),
          content_type(std::move(type)),
          location(std::move(redirect_to)) {}

    int status;
    std::string body;
    std::string content_type;
    std::string location;
};

inline std::string unsigned_jwt(const std::string& payload_json) {
    auto b64 = [](const std::string& s) {
        return base64url_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    return b64(R"({"alg":"none","typ":"JWT"})") + "." + b64(payload_json) + ".c2ln";
}

inline std::string good_token_answer(const std::string& access = "access-1", const std::string& refresh = "refresh-1") {
    return R"({"access_token":")" + access + R"(","token_type":"Bearer","expires_in":3600,"refresh_token":")" +
           refresh + R"(","id_token":")" + unsigned_jwt(R"({"sub":"user-9","email":"bo@example.test","name":"Bo"})") +
           R"("})";
}

class StubIssuer {
public:
    StubIssuer() {
        m_server.Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            StubAnswer answer;
            std::function<void()> before;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                requests.push_back(StubRequest{req.path, req.body, req.get_header_value("Content-Type"),
                                               req.has_header("Authorization")});
                answer = m_answers.empty() ? m_default : m_answers.front();
                if (!m_answers.empty()) m_answers.erase(m_answers.begin());
                before = m_before_answer;
            }
            if (before) before();
            res.status = answer.status;
            if (!answer.location.empty()) res.set_header("Location", answer.location);
            res.set_content(answer.body, answer.content_type);
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() before the accept loop runs would be lost, and the join below would hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!m_server.is_running()) ADD_FAILURE() << "the stub issuer did not start within 60 s";
    }
    StubIssuer(const StubIssuer&) = delete;
    StubIssuer& operator=(const StubIssuer&) = delete;
    ~StubIssuer() {
        m_server.stop();
        m_thread.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Answers given in turn; the default once they are used up.
    void answer_with(StubAnswer answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_default = std::move(answer);
    }
    void queue(StubAnswer answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }
    // Runs on the server's thread before each answer (to hold it back, or to act meanwhile).
    void before_answer(std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_before_answer = std::move(hook);
    }
    std::vector<StubRequest> recorded() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return requests;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<StubRequest> requests;
    std::vector<StubAnswer> m_answers;
    StubAnswer m_default{200, good_token_answer()};
    std::function<void()> m_before_answer;
};

// Plays the browser against the stub: reads state and redirect_uri from the authorization URL and
// calls the callback with the query `make_query(state)` from a thread of its own.
class ScriptedBrowser {
public:
    explicit ScriptedBrowser(std::function<std::string(const std::string& state)> make_query)
        : m_make_query(std::move(make_query)) {}
    ~ScriptedBrowser() {
        for (auto& t : m_threads) t.join();
    }

    UrlOpener opener() {
        return [this](const std::string& url) -> Result<void, std::string> {
            opened.push_back(url);
            std::string query = url.substr(url.find('?') + 1);
            std::string state;
            std::string port;
            for (auto& [name, value] : vx::parse_form_urlencoded(query)) {
                if (name == "state") state = value;
                if (name == "redirect_uri")
                    port = value.substr(
                        std::string("http://127.0.0.1:").size(),
                        value.size() - std::string("http://127.0.0.1:").size() - std::string("/callback").size());
            }
            std::string callback_query = m_make_query(state);
            m_threads.emplace_back([port, callback_query] {
                httplib::Client client("127.0.0.1", std::stoi(port));
                client.set_url_encode(false);
                client.Get("/callback?" + callback_query);
            });
            return {};
        };
    }

    // Sign-in options with this browser, the given token store and any free callback port.
    BrowserLoginOptions login_options(TokenStore* token_store) {
        BrowserLoginOptions options;
        options.token_store = token_store;
        options.open_url = opener();
        options.callback_ports = {0};
        return options;
    }

    std::vector<std::string> opened;

private:
    std::function<std::string(const std::string&)> m_make_query;
    std::vector<std::thread> m_threads;
};

}  // namespace vx::auth::testing

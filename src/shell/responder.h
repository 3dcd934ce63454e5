#pragma once

// The answer to one page call: what a command body (the program's or a built-in family's) is
// handed with the call, and the way its answer or failure goes back to the page.

#include "common/json.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vx::shell {

// An answer already written as JSON text (well-formed, as the program writes it): a long answer is
// written on the thread that read it and reaches the page without being parsed or copied again.
struct JsonText {
    std::string text;
};

// Takes exactly one answer for one page call, from any thread; the answer reaches the page on the
// main thread. The script that carries it is written on the answering thread, so the main thread
// only hands it to the page. A responder dropped without an answer answers an error, so no call
// hangs.
class Responder {
public:
    // Runs on the main thread with the script that hands the answer to the page.
    using Deliver = std::function<void(const std::string& script)>;
    // `answer_callback` and `error_callback` are the page's callback ids for the answer and the
    // failure; `post` hands a task to the main thread.
    Responder(std::string command, std::uint64_t answer_callback, std::uint64_t error_callback,
              std::function<void(std::function<void()>)> post, Deliver deliver);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // True for the call's one answer; false when it had been answered before, and this answer is
    // dropped. A body that answers once has nothing to learn from it.
    bool resolve(const ordered_json& value);
    bool resolve(const JsonText& answer);
    bool reject(std::string error_text);
    bool answered() const { return m_answered.load(); }
    const std::string& command() const { return m_command; }

private:
    bool answer(bool ok, std::string_view json_text);
    std::string m_command;
    std::uint64_t m_answer_callback;
    std::uint64_t m_error_callback;
    std::function<void(std::function<void()>)> m_post;
    Deliver m_deliver;
    std::atomic<bool> m_answered{false};
};

}  // namespace vx::shell

#include "shell/responder.h"

#include "shell/bridge.h"

namespace vx::shell {

Responder::Responder(std::string command, std::uint64_t answer_callback, std::uint64_t error_callback,
                     std::function<void(std::function<void()>)> post, Deliver deliver)
    : m_command(std::move(command)),
      m_answer_callback(answer_callback),
      m_error_callback(error_callback),
      m_post(std::move(post)),
      m_deliver(std::move(deliver)) {}

Responder::~Responder() {
    if (!m_answered.load()) reject("command " + m_command + " ended without an answer");
}

bool Responder::resolve(const ordered_json& value) { return answer(true, dump(value)); }
bool Responder::resolve(const JsonText& answer_text) { return answer(true, answer_text.text); }
bool Responder::reject(std::string error_text) { return answer(false, dump(ordered_json(std::move(error_text)))); }

bool Responder::answer(bool ok, std::string_view json_text) {
    if (m_answered.exchange(true)) return false;
    if (!m_deliver) return true;
    // Written here, on the answering thread: the main thread only hands the script to the page.
    std::string script = delivery_script_of_text(ok ? m_answer_callback : m_error_callback, json_text);
    if (m_post) {
        m_post([deliver = m_deliver, script = std::move(script)] { deliver(script); });
    } else {
        m_deliver(script);
    }
    return true;
}

}  // namespace vx::shell

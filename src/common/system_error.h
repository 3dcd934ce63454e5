#pragma once

// A failed system call: the call's name and the code it reported, errno on either system or a
// Windows error (GetLastError, WSAGetLastError) or HRESULT. Wrap each failing C call once and
// carry this up; modules fold its text() into their own error types.

#include <cstdint>
#include <string>

namespace vx {

class SystemError {
public:
    enum class Code { Errno, Windows, HResult };

    // errno as `call` left it; read it before anything else can change it.
    static SystemError from_errno(std::string call, int code);
    // A Windows error code (GetLastError or WSAGetLastError after `call`).
    static SystemError windows(std::string call, std::uint32_t code);
    static SystemError hresult(std::string call, std::int32_t result);

    const std::string& call() const { return m_call; }
    Code kind() const { return m_kind; }
    std::int64_t code() const { return m_code; }
    bool is_errno(int code) const { return m_kind == Code::Errno && m_code == code; }

    // The system's words for the code: "No such file or directory", "Access is denied (error 5)",
    // "Element not found (0x80070490)".
    std::string message() const;
    // "open: No such file or directory"; the message alone when no call was named.
    std::string text() const;

private:
    SystemError(std::string call, Code kind, std::int64_t code) : m_call(std::move(call)), m_kind(kind), m_code(code) {}

    std::string m_call;
    Code m_kind;
    std::int64_t m_code;
};

}  // namespace vx

#include "common/system_error.h"

#include "common/platform/system_message.h"

#include <system_error>

namespace vx {
namespace {

// The words for an errno value.
std::string errno_message(int code) { return std::generic_category().message(code); }

}  // namespace

SystemError SystemError::from_errno(std::string call, int code) { return {std::move(call), Code::Errno, code}; }

SystemError SystemError::windows(std::string call, std::uint32_t code) {
    return {std::move(call), Code::Windows, static_cast<std::int64_t>(code)};
}

SystemError SystemError::hresult(std::string call, std::int32_t result) {
    return {std::move(call), Code::HResult, result};
}

std::string SystemError::message() const {
    switch (m_kind) {
    case Code::Errno: return errno_message(static_cast<int>(m_code));
    case Code::Windows: return detail::windows_message(static_cast<std::uint32_t>(m_code));
    case Code::HResult: return detail::hresult_message(static_cast<std::int32_t>(m_code));
    }
    return {};
}

std::string SystemError::text() const { return m_call.empty() ? message() : m_call + ": " + message(); }

}  // namespace vx

#pragma once

// The system's words for a Windows error code or HRESULT, with the code: each system's file
// supplies them (a build for Linux never meets such a code and prints the number alone).

#include <cstdint>
#include <string>

namespace vx::detail {

std::string windows_message(std::uint32_t code);
std::string hresult_message(std::int32_t result);

}  // namespace vx::detail

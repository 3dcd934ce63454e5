#pragma once

// Tests only: this process's peak resident size, for bounds on what hostile input may cost.

#include <fstream>
#include <string>

namespace vx::shell {

// The peak resident size since start or the last reset, in KiB (VmHWM); -1 when unknown.
inline long peak_resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// False when AddressSanitizer holds freed memory in quarantine: the resident size then says
// nothing about what the code under test keeps, and memory bounds cannot be checked.
inline constexpr bool resident_size_is_meaningful() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

// Resets the peak to the current resident size ("5" in clear_refs, Linux 4.0 and later).
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace vx::shell

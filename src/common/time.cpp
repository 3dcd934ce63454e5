#include "common/time.h"

#include "common/saturating.h"

#include <chrono>
#include <limits>

namespace vx {

std::int64_t system_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::uint64_t system_now_secs() {
    using namespace std::chrono;
    auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::int64_t unix_now_ms() {
    using namespace std::chrono;
    struct Base {
        steady_clock::time_point instant;
        std::int64_t unix_ms;
    };
    static const Base base{steady_clock::now(), system_now_ms()};
    auto elapsed = steady_clock::now() - base.instant;
    auto whole = duration_cast<seconds>(elapsed);
    auto nanos = duration_cast<nanoseconds>(elapsed - whole).count();
    std::int64_t elapsed_ms = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(whole.count()), std::int64_t{1000}, &elapsed_ms)) {
        elapsed_ms = std::numeric_limits<std::int64_t>::max();
    }
    elapsed_ms = saturating_add(elapsed_ms, nanos / 1'000'000);
    return saturating_add(base.unix_ms, elapsed_ms);
}

}  // namespace vx

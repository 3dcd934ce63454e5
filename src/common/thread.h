#pragma once

// Named background threads. Linux sees the name cut to 15 bytes (its limit), Windows sees it whole;
// the body runs inside a catch-all so an exception ends only that thread, logged with its full name.

#include "common/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vx {

struct SpawnError {
    std::string message;
};

class Thread {
public:
    Thread() = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // A joinable thread that is dropped is detached, never terminated.
    ~Thread();

    bool joinable() const { return m_handle != nullptr; }
    // Waits for the body to end. Returns false when the body ended by an exception (which the
    // thread has logged); true too when there was nothing to join.
    [[nodiscard]] bool join();
    void detach();
    const std::string& name() const { return m_name; }

private:
    friend Result<Thread, SpawnError> spawn_thread(std::string, std::function<void()>, std::size_t);
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    std::string m_name;
};

// Starts `body` on a new thread called `name`. A stack size of 0 keeps the system default.
Result<Thread, SpawnError> spawn_thread(std::string name, std::function<void()> body, std::size_t stack_bytes = 0);

// The name as Linux keeps it: at most 15 bytes, never splitting a UTF-8 sequence.
std::string os_thread_name(const std::string& name);

}  // namespace vx

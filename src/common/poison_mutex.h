#pragma once

// A mutex around a value that remembers when a holder left by an exception: later lock() calls
// then fail, so callers can answer with their fixed "... poisoned" text instead of using a value
// that may be half-updated.

#include "common/result.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace vx {

struct PoisonError {};

template <class T>
class PoisonMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)),
              m_lock(std::move(other.m_lock)),
              m_uncaught(other.m_uncaught) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (m_owner != nullptr && std::uncaught_exceptions() > m_uncaught) m_owner->m_poisoned = true;
        }

        // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.UndefReturn): the analyzer loses m_owner when the guard is
        // moved out of tl::expected.
        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }
        T& get() { return m_owner->m_value; }

    private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex& owner)
            : m_owner(&owner), m_lock(owner.m_mutex), m_uncaught(std::uncaught_exceptions()) {}
        Guard(PoisonMutex& owner, std::unique_lock<std::mutex> held)
            : m_owner(&owner), m_lock(std::move(held)), m_uncaught(std::uncaught_exceptions()) {}

        PoisonMutex* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_uncaught;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T value) : m_value(std::move(value)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // Blocks until the lock is held; fails (without holding it) when the mutex is poisoned.
    Result<Guard, PoisonError> lock() {
        Guard guard(*this);
        if (m_poisoned) return fail(PoisonError{});
        return guard;
    }

    // Holds the lock when it is free: nothing when another holder has it; fails (without holding it)
    // when the mutex is poisoned, whether or not it is free.
    Result<std::optional<Guard>, PoisonError> try_lock() {
        std::unique_lock<std::mutex> held(m_mutex, std::try_to_lock);
        if (m_poisoned) return fail(PoisonError{});
        if (!held.owns_lock()) return std::optional<Guard>();
        return std::optional<Guard>(Guard(*this, std::move(held)));
    }

    // Marks the mutex poisoned, as a holder that failed would.
    void poison() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_poisoned = true;
    }

    bool is_poisoned() const { return m_poisoned; }

private:
    std::mutex m_mutex;
    T m_value{};
    // Set under the lock; read without it by try_lock and is_poisoned.
    std::atomic<bool> m_poisoned{false};
};

}  // namespace vx

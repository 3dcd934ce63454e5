#include "common/blocking_pool.h"

#include "common/log.h"

#include <exception>

namespace vx {

BlockingPool::BlockingPool(std::string name, std::size_t max_threads)
    : m_name(std::move(name)), m_max(max_threads == 0 ? 1 : max_threads), m_state(std::make_shared<State>()) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->closing = true;
    }
    m_state->wake.notify_all();
    std::lock_guard<std::mutex> lock(m_threads_mutex);
    // Each job's exception is caught in the loop; a thread that still ended by one has logged it,
    // and the pool goes either way.
    for (auto& thread : m_threads) (void)thread.join();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard<std::mutex> lock(m_threads_mutex);
    return m_threads.size();
}

Result<void, SpawnError> BlockingPool::submit(std::function<void()> job) {
    bool need_thread = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->jobs.push_back(std::move(job));
        need_thread = m_state->idle < m_state->jobs.size();
    }
    if (need_thread) {
        std::lock_guard<std::mutex> lock(m_threads_mutex);
        if (m_threads.size() < m_max) {
            auto spawned = spawn_thread(m_name, [this] { worker_loop(); });
            if (spawned) {
                m_threads.push_back(std::move(*spawned));
            } else if (m_threads.empty()) {
                std::lock_guard<std::mutex> state_lock(m_state->mutex);
                m_state->jobs.pop_back();
                return fail(spawned.error());
            }
        }
    }
    m_state->wake.notify_one();
    return {};
}

void BlockingPool::worker_loop() {
    auto state = m_state;
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        ++state->idle;
        state->wake.wait(lock, [&] { return state->closing || !state->jobs.empty(); });
        --state->idle;
        if (state->jobs.empty()) return;  // closing and drained
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& error) {
            log::error("vistrel_app_lib", "blocking task failed", {{"thread", m_name}, {"error", error.what()}});
        } catch (...) {
            log::error("vistrel_app_lib", "blocking task failed", {{"thread", m_name}});
        }
        lock.lock();
    }
}

}  // namespace vx

#pragma once

// A small pool of named worker threads for work that may block for seconds (starting and stopping
// a recording), so the UI thread never waits on it. Jobs run in submission order, several at once
// when the pool has several threads; a job that throws is caught and logged, the pool goes on.

#include "common/result.h"
#include "common/thread.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

class BlockingPool {
public:
    // Threads are started lazily, up to `max_threads`, when a job finds every thread busy.
    explicit BlockingPool(std::string name, std::size_t max_threads = 4);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Lets queued jobs finish, then joins the threads.
    ~BlockingPool();

    // Queues a job. Fails only when no thread could be started at all and none is running.
    Result<void, SpawnError> submit(std::function<void()> job);

    std::size_t thread_count() const;

private:
    void worker_loop();

    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        std::size_t idle = 0;
        bool closing = false;
    };

    std::string m_name;
    std::size_t m_max;
    std::shared_ptr<State> m_state;
    mutable std::mutex m_threads_mutex;
    std::vector<Thread> m_threads;
};

}  // namespace vx

#ifndef __linux__
#error "the forking thread is for Linux builds"
#endif

#include "common/platform/linux/forker.h"

#include "common/log.h"
#include "common/thread.h"

namespace vx {

Forker& Forker::instance() {
    // Never destroyed: the thread may still wait on it while static destructors run.
    static Forker* forker = new Forker();
    return *forker;
}

pid_t Forker::run(const std::function<pid_t()>& do_fork) {
    // Without its thread the child is tied to the calling thread instead; still better than none.
    if (!m_running) return do_fork();
    Job job{&do_fork, -1, false};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(&job);
    }
    m_wake.notify_all();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&] { return job.done; });
    return job.pid;
}

Forker::Forker() {
    auto thread = spawn_thread("vx-forker", [this] { loop(); });
    if (!thread) {
        log::warn("vistrel_app_lib", "the forking thread could not start; children are tied to the thread that asks",
                  {{"error", thread.error().message}});
        return;
    }
    // It lives as long as the program: nothing joins it.
    thread->detach();
    m_running = true;
}

void Forker::loop() {
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [&] { return !m_jobs.empty(); });
        Job* job = m_jobs.front();
        m_jobs.pop_front();
        lock.unlock();
        const pid_t pid = (*job->do_fork)();
        lock.lock();
        job->pid = pid;
        job->done = true;
        m_done.notify_all();
    }
}

}  // namespace vx

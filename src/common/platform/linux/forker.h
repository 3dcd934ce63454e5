#pragma once

// The one thread that forks every child not started through a watcher.
//
// The parent-death signal fires when the *thread* that forked ends, not the process. Forking from
// one thread that lives as long as the program ties the children to the program, whichever thread
// asked for them.

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vx {

class Forker {
public:
    static Forker& instance();

    // Runs `do_fork` on the forking thread and returns what it returned; blocks until then.
    pid_t run(const std::function<pid_t()>& do_fork);

private:
    struct Job {
        const std::function<pid_t()>* do_fork;
        pid_t pid;
        bool done;
    };

    Forker();
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job*> m_jobs;
    bool m_running = false;
};

}  // namespace vx

#include "common/thread.h"

#include "common/log.h"
#include "common/platform/thread_name.h"
#include "common/system_error.h"

#include <pthread.h>

#include <atomic>
#include <exception>

namespace vx {

struct Thread::Handle {
    pthread_t id{};
};

namespace {

struct Start {
    std::string name;
    std::function<void()> body;
    std::atomic<bool> failed{false};
};

SpawnError spawn_error(const char* call, int code) { return SpawnError{SystemError::from_errno(call, code).text()}; }

void* thread_main(void* raw) {
    auto* start = static_cast<Start*>(raw);
    detail::name_current_thread(start->name);
    bool ok = true;
    try {
        start->body();
    } catch (const std::exception& error) {
        ok = false;
        log::error("vistrel_app_lib", "thread ended by an exception",
                   {{"thread", start->name}, {"error", error.what()}});
    } catch (...) {
        ok = false;
        log::error("vistrel_app_lib", "thread ended by an exception", {{"thread", start->name}});
    }
    delete start;
    return ok ? nullptr : reinterpret_cast<void*>(1);
}

}  // namespace

std::string os_thread_name(const std::string& name) {
    if (name.size() <= 15) return name;
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

Result<Thread, SpawnError> spawn_thread(std::string name, std::function<void()> body, std::size_t stack_bytes) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return fail(spawn_error("pthread_attr_init", rc));
    if (stack_bytes != 0) {
        if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
            pthread_attr_destroy(&attr);
            return fail(spawn_error("pthread_attr_setstacksize", rc));
        }
    }
    auto* start = new Start{name, std::move(body)};
    Thread thread;
    thread.m_handle = std::make_unique<Thread::Handle>();
    thread.m_name = std::move(name);
    int rc = pthread_create(&thread.m_handle->id, &attr, &thread_main, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return fail(spawn_error("pthread_create", rc));
    }
    return thread;
}

Thread::Thread(Thread&& other) noexcept : m_handle(std::move(other.m_handle)), m_name(std::move(other.m_name)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        detach();
        m_handle = std::move(other.m_handle);
        m_name = std::move(other.m_name);
    }
    return *this;
}

Thread::~Thread() { detach(); }

bool Thread::join() {
    if (!m_handle) return true;
    void* result = nullptr;
    pthread_join(m_handle->id, &result);
    m_handle.reset();
    return result == nullptr;
}

void Thread::detach() {
    if (!m_handle) return;
    pthread_detach(m_handle->id);
    m_handle.reset();
}

}  // namespace vx

#pragma once

// Resources the page names by id across calls (a pending update, downloaded bytes). Freed by
// "plugin:resources|close" or at exit.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vx::shell {

class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<void> value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::uint32_t rid = m_next++;
        m_items[rid] = std::move(value);
        return rid;
    }
    template <class T>
    std::shared_ptr<T> get(std::uint32_t rid) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_items.find(rid);
        return it == m_items.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    bool close(std::uint32_t rid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.erase(rid) > 0;
    }

private:
    mutable std::mutex m_mutex;
    std::uint32_t m_next = 1;
    std::map<std::uint32_t, std::shared_ptr<void>> m_items;
};

}  // namespace vx::shell

#pragma once

// Resources the page names by id across calls (a pending update, downloaded bytes). Freed by
// "plugin:resources|close" or at exit.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <typeinfo>

namespace vx::shell {

class ResourceTable {
public:
    template <class T>
    std::uint32_t add(std::shared_ptr<T> value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::uint32_t rid = m_next++;
        m_items.insert_or_assign(rid, Item{std::type_index(typeid(T)), std::move(value)});
        return rid;
    }
    // Nothing when the id is unknown or names a resource of another type: ids come from the page.
    template <class T>
    std::shared_ptr<T> get(std::uint32_t rid) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_items.find(rid);
        if (it == m_items.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(it->second.value);
    }
    bool close(std::uint32_t rid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.erase(rid) > 0;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

private:
    struct Item {
        std::type_index type;
        std::shared_ptr<void> value;
    };
    mutable std::mutex m_mutex;
    std::uint32_t m_next = 1;
    std::map<std::uint32_t, Item> m_items;
};

}  // namespace vx::shell

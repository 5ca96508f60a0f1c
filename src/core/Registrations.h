#pragma once

#include <mutex>
#include <utility>
#include <vector>

// A list the areas fill at start-up (through the program's main) and that
// any thread reads afterwards.
template <typename Item> class CRegistrations
{
public:
    void Add(Item item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    std::vector<Item> Snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }

private:
    mutable std::mutex m_mutex; // guards m_items
    std::vector<Item> m_items;
};

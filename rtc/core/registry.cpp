#include "rtc/core/registry.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace rtc::registry {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<int, std::shared_ptr<Entity>> entities;
    int next_id = 1;
};

// Never destroyed: the library's threads may still look objects up while the process exits.
Table &table()
{
    static Table &instance = *new Table;
    return instance;
}

} // namespace

int add(const std::shared_ptr<Entity> &entity)
{
    auto &t = table();
    std::lock_guard lock(t.mutex);
    for (int tries = 0; tries < 1000; ++tries) {
        int id = t.next_id;
        t.next_id = t.next_id == INT_MAX ? 1 : t.next_id + 1;
        if (t.entities.count(id))
            continue;
        entity->set_id(id);
        t.entities.emplace(id, entity);
        return id;
    }
    return RTC_ERR_FAILURE;
}

std::shared_ptr<Entity> get(int id)
{
    auto &t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.entities.find(id);
    return found == t.entities.end() ? nullptr : found->second;
}

bool alive(int id)
{
    auto &t = table();
    std::lock_guard lock(t.mutex);
    return t.entities.count(id) != 0;
}

std::shared_ptr<Entity> remove(int id)
{
    auto &t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.entities.find(id);
    if (found == t.entities.end())
        return nullptr;
    auto entity = std::move(found->second);
    t.entities.erase(found);
    return entity;
}

std::vector<std::shared_ptr<Entity>> remove_all()
{
    auto &t = table();
    std::lock_guard lock(t.mutex);
    std::vector<std::shared_ptr<Entity>> all;
    all.reserve(t.entities.size());
    for (auto &[id, entity] : t.entities)
        all.push_back(std::move(entity));
    t.entities.clear();
    return all;
}

} // namespace rtc::registry

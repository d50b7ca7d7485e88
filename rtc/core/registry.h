// Maps the ids handed to the application to live objects. Ids start at 1 and are
// not reused while the process runs (short of wrapping past INT_MAX), so a stale id
// finds nothing instead of a newer object.
#pragma once

#include "rtc/core/entity.h"

#include <memory>
#include <vector>

namespace rtc::registry {

// Gives the object its id and registers it; returns the id, or RTC_ERR_FAILURE.
int add(const std::shared_ptr<Entity> &entity);
std::shared_ptr<Entity> get(int id);
template <typename T>
std::shared_ptr<T> get_as(int id)
{
    return std::dynamic_pointer_cast<T>(get(id));
}
bool alive(int id);
// Unregisters the object; the caller gets the last registry reference.
std::shared_ptr<Entity> remove(int id);
std::vector<std::shared_ptr<Entity>> remove_all();

} // namespace rtc::registry

namespace rtc {

// Shared by every rtcDelete*: unregister the id if it names a T, stop its callbacks,
// begin closing it. Returns RTC_ERR_SUCCESS or RTC_ERR_INVALID.
template <typename T>
int delete_entity(int id)
{
    auto typed = registry::get_as<T>(id);
    if (!typed)
        return RTC_ERR_INVALID;
    auto entity = registry::remove(id);
    if (!entity)
        return RTC_ERR_INVALID; // another thread deleted it first
    entity->disable_callbacks();
    entity->close();
    return RTC_ERR_SUCCESS;
}

// Hooks run by rtcCleanup once every object is closed and every thread joined, to
// release a part's process-wide state. Register lazily (e.g. at the first create):
// static initialisers in a static library may be dropped by the linker.
void add_cleanup_hook(const char *name, void (*hook)());

} // namespace rtc

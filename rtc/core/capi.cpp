// The C functions shared by every kind of object, and the library's clean-up.
#include "rtc/core/dispatch.h"
#include "rtc/core/log.h"
#include "rtc/core/loop.h"
#include "rtc/core/registry.h"
#include "rtc/rtc.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace rtc {
namespace {

// The name appears only in rtcCleanup's debug log, just before the hook runs.
struct CleanupHook {
    const char *name;
    void (*hook)();
};

std::mutex hooks_mutex;
// Never cleared, so each rtcCleanup runs every registered hook again, in registration order.
std::vector<CleanupHook> cleanup_hooks; // guarded by hooks_mutex

// One rtcCleanup at a time; a second caller waits for the first to finish.
std::mutex cleanup_mutex;

// Shared by the four rtcSet*Callback functions; an id not found in the registry gives
// RTC_ERR_INVALID.
template <typename Callback>
int set_callback(int id, Callback callback, void (Entity::*setter)(Callback))
{
    auto entity = registry::get(id);
    if (!entity)
        return RTC_ERR_INVALID;
    (entity.get()->*setter)(callback);
    return RTC_ERR_SUCCESS;
}

} // namespace

void add_cleanup_hook(const char *name, void (*hook)())
{
    std::lock_guard lock(hooks_mutex);
    // Duplicates are matched by function pointer, so registering the same hook twice adds nothing
    // and the first name is kept.
    for (auto &existing : cleanup_hooks)
        if (existing.hook == hook)
            return;
    cleanup_hooks.push_back({name, hook});
}

} // namespace rtc

using namespace rtc;

extern "C" {

void rtcInitLogger(rtcLogLevel level, rtcLogCallbackFunc cb)
{
    log::init(level, cb);
}

void rtcCleanup(void)
{
    std::lock_guard cleanup_lock(cleanup_mutex);
    auto entities = registry::remove_all();
    RTC_LOG_DEBUG("cleanup: closing %zu objects", entities.size());
    // Callbacks are disabled on every object before any is closed, so no event raised by the
    // closing reaches the application.
    for (auto &entity : entities)
        entity->disable_callbacks();
    for (auto &entity : entities)
        entity->close();
    loop::stop();
    dispatch::stop_pool();

    std::vector<CleanupHook> hooks;
    {
        std::lock_guard lock(hooks_mutex);
        // Copied under the lock and run after it is released, so a hook may call add_cleanup_hook
        // without deadlocking.
        hooks = cleanup_hooks;
    }
    for (auto &hook : hooks) {
        RTC_LOG_DEBUG("cleanup: %s", hook.name);
        hook.hook();
    }
    // Held until here, so the last references drop only after the loop and pool have stopped and
    // the hooks have run.
    entities.clear();
}

void rtcSetUserPointer(int id, void *ptr)
{
    if (auto entity = registry::get(id))
        entity->set_user_pointer(ptr);
}

void *rtcGetUserPointer(int id)
{
    auto entity = registry::get(id);
    return entity ? entity->user_pointer() : nullptr;
}

int rtcSetOpenCallback(int id, rtcOpenCallbackFunc cb)
{
    return set_callback(id, cb, &Entity::set_open_callback);
}

int rtcSetClosedCallback(int id, rtcClosedCallbackFunc cb)
{
    return set_callback(id, cb, &Entity::set_closed_callback);
}

int rtcSetErrorCallback(int id, rtcErrorCallbackFunc cb)
{
    return set_callback(id, cb, &Entity::set_error_callback);
}

int rtcSetMessageCallback(int id, rtcMessageCallbackFunc cb)
{
    return set_callback(id, cb, &Entity::set_message_callback);
}

int rtcSendMessage(int id, const char *data, int size)
{
    // A null pointer is accepted only with size 0, and "" is passed in its place, so send never
    // receives null.
    if (!data && size != 0)
        return RTC_ERR_INVALID;
    auto entity = registry::get(id);
    if (!entity)
        return RTC_ERR_INVALID;
    return entity->send(data ? data : "", size);
}

bool rtcIsOpen(int id)
{
    auto entity = registry::get(id);
    return entity && entity->is_open();
}

} // extern "C"

#include "rtc/ice/deferred_sends.h"

namespace rtc::ice::deferred_sends {
namespace {

struct Held {
    std::shared_ptr<DeferredSender> sender;
    int fd;
    bool v6_socket;
    Address to;
    std::vector<uint8_t> bytes;
};

struct ThreadHold {
    int depth = 0;
    std::vector<Held> queue;
};

thread_local ThreadHold hold_state;

} // namespace

void hold()
{
    ++hold_state.depth;
}

void release()
{
    if (--hold_state.depth == 0)
        flush();
}

bool held()
{
    return hold_state.depth > 0;
}

void add(std::shared_ptr<DeferredSender> sender, int fd, bool v6_socket, const Address &to, std::vector<uint8_t> bytes)
{
    hold_state.queue.push_back(Held{std::move(sender), fd, v6_socket, to, std::move(bytes)});
}

void flush()
{
    // A send may release the last hold on its agent, whose close may add nothing
    // more here (it is not under a hold), but take the queue first all the same.
    std::vector<Held> queue;
    queue.swap(hold_state.queue);
    for (const Held &held : queue)
        held.sender->send_deferred(held.fd, held.v6_socket, held.to, held.bytes);
    queue.clear();
    if (hold_state.queue.empty())
        hold_state.queue.swap(queue); // keep the capacity for the next hold
}

} // namespace rtc::ice::deferred_sends

#include "rtc/ice/deferred_sends.h"

#include "rtc/core/loop.h"
#include "rtc/core/dispatch.h"
#include "rtc/ice/udp_socket.h"

#include <algorithm>

namespace rtc::ice::deferred_sends {
namespace {

struct Held {
    std::shared_ptr<DeferredSender> sender;
    int fd;
    bool v6_socket;
    Address to;
    std::vector<uint8_t> bytes;
};

void send_all(std::vector<Held> &queue);

struct ThreadHold {
    int depth = 0;
    std::vector<Held> queue;
    // Reused by every flush of this thread.
    std::vector<std::pair<DeferredSender *, bool>> senders; // and whether each is open
    std::vector<DeferredSender *> batch_senders;
    std::vector<sockaddr_storage> addresses;
    std::vector<sys::OutgoingDatagram> batch;

    // The I/O thread's last turn, when it stops, may have queued some.
    ~ThreadHold()
    {
        std::vector<Held> rest;
        rest.swap(queue);
        send_all(rest);
        rest.clear(); // closes of the last senders may flush: still here, while all is alive
    }
};

thread_local ThreadHold hold_state;

// Asked once a flush, each gate let go at once: a thread holding several would order
// them against another thread holding them the other way round.
bool sender_open(ThreadHold &state, DeferredSender *sender)
{
    if (!state.senders.empty() && state.senders.back().first == sender)
        return state.senders.back().second;
    for (auto &[known, open] : state.senders)
        if (known == sender)
            return open;
    state.senders.emplace_back(sender, sender->open_send_gate().owns_lock());
    return state.senders.back().second;
}

// The socket of a batch stays open while one of its senders is: every sender on a
// shared port holds that port, and one of its own is its alone. A sender that closed
// after it was asked still has its datagrams sent, as if just before it closed.
void send_batch(ThreadHold &state, int fd)
{
    for (DeferredSender *sender : state.batch_senders) {
        std::shared_lock gate = sender->open_send_gate();
        if (gate.owns_lock()) {
            udp_send_batch(fd, state.batch);
            return;
        }
    }
}

void send_all(std::vector<Held> &queue)
{
    ThreadHold &state = hold_state;
    state.addresses.resize(queue.size());
    // One batch per socket, each in the order the datagrams were made: the order per
    // destination is kept.
    for (size_t first = 0; first < queue.size(); ++first) {
        const int fd = queue[first].fd;
        if (fd < 0)
            continue; // sent with an earlier socket's batch
        state.batch.clear();
        state.batch_senders.clear();
        for (size_t i = first; i < queue.size(); ++i) {
            Held &held = queue[i];
            if (held.fd != fd)
                continue;
            held.fd = -1;
            DeferredSender *sender = held.sender.get();
            if (!sender_open(state, sender))
                continue;
            if (state.batch_senders.empty() || state.batch_senders.back() != sender)
                state.batch_senders.push_back(sender);
            socklen_t length = held.to.to_sockaddr(state.addresses[i], held.v6_socket);
            state.batch.push_back(sys::OutgoingDatagram{
                held.bytes.data(), held.bytes.size(), reinterpret_cast<const sockaddr *>(&state.addresses[i]), length});
        }
        send_batch(state, fd);
    }
    state.senders.clear();
}

void flush_unlocked()
{
    if (hold_state.depth == 0 && !hold_state.queue.empty())
        flush();
}

} // namespace

void hold()
{
    ++hold_state.depth;
}

void release()
{
    // The I/O thread keeps its datagrams to the end of its turn.
    if (--hold_state.depth == 0 && !loop::in_loop_thread())
        flush();
}

bool held()
{
    return hold_state.depth > 0 || loop::in_loop_thread();
}

void add(std::shared_ptr<DeferredSender> sender, int fd, bool v6_socket, const Address &to, std::vector<uint8_t> bytes)
{
    static const bool flushed_unlocked = (dispatch::set_unlocked_hook(&flush_unlocked), true);
    (void)flushed_unlocked;
    hold_state.queue.push_back(Held{std::move(sender), fd, v6_socket, to, std::move(bytes)});
}

void flush()
{
    // A send may release the last hold on its agent, whose close may add nothing
    // more here (it is not under a hold), but take the queue first all the same.
    std::vector<Held> queue;
    queue.swap(hold_state.queue);
    send_all(queue);
    queue.clear();
    if (hold_state.queue.empty())
        hold_state.queue.swap(queue); // keep the capacity for the next hold
}

} // namespace rtc::ice::deferred_sends

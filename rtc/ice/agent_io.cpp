// The agent on the loop thread: socket reads, timers, sends, and handing events
// to the callbacks outside every lock of ours but callback_mutex_.
#include "rtc/ice/agent_impl.h"

#include "rtc/core/dispatch.h"

#include <algorithm>

namespace rtc::ice {

namespace {
constexpr int max_batches_per_wakeup = 8; // let other sockets and timers have a turn
} // namespace

void AgentImpl::watch(int fd)
{
    std::weak_ptr<AgentImpl> weak = shared_from_this();
    loop::watch(fd, true, false, [weak, fd](short) {
        if (auto self = weak.lock())
            self->on_readable(fd);
    });
}

void AgentImpl::flush_locked(bool may_defer)
{
    SessionOutput out = session_.take_output();
    const bool defer = may_defer && deferred_sends::held();
    for (auto &datagram : out.datagrams) {
        const UdpSocket *socket = nullptr;
        if (mux_ && datagram.fd == mux_->socket().fd()) {
            // Routing the same address again changes nothing and took the mux's lock and
            // two table lookups for every datagram a host sent.
            if (datagram.to != routed_to_ || routed_version_ != mux_->route_version()) {
                routed_version_ = mux_->route_address(datagram.to, session_.local_ufrag());
                routed_to_ = datagram.to;
            }
            socket = &mux_->socket();
        }
        for (const auto &own : sockets_)
            if (own.fd() == datagram.fd)
                socket = &own;
        if (!socket || !socket->serves(datagram.to.family))
            continue;
        if (defer)
            deferred_sends::add(shared_from_this(), socket->fd(), socket->dual_stack(), datagram.to,
                                std::move(datagram.bytes));
        else
            socket->send_to(datagram.to, datagram.bytes.data(), datagram.bytes.size());
    }
    for (auto &event : out.events)
        events_.push_back(std::move(event));
    arm_timer_locked();
}

std::shared_lock<std::shared_mutex> AgentImpl::open_send_gate()
{
    std::shared_lock gate(send_gate_);
    if (closed_)
        gate.unlock();
    return gate;
}

void AgentImpl::arm_timer_locked()
{
    auto deadline = closed_ ? std::nullopt : session_.deadline();
    // A timer due no later than the new deadline stays: at worst it fires early and its
    // tick arms the next one. Every datagram heard pushes the consent deadlines on, and
    // re-arming for each took the loop's timer table twice per message.
    if (deadline == timer_at_ || (deadline && timer_at_ && *timer_at_ <= *deadline))
        return;
    if (timer_)
        loop::cancel_timer(timer_);
    timer_ = 0;
    timer_at_ = deadline;
    if (!deadline)
        return;
    std::weak_ptr<AgentImpl> weak = weak_from_this();
    timer_ = loop::add_timer(*deadline, [weak] {
        if (auto self = weak.lock())
            self->on_timer();
    });
}

void AgentImpl::on_timer()
{
    {
        std::lock_guard lock(mutex_);
        timer_ = 0;
        timer_at_.reset();
        if (closed_)
            return;
        session_.tick(Clock::now());
        flush_locked();
    }
    deliver(nullptr, 0);
}

void AgentImpl::on_readable(int fd)
{
    static thread_local DatagramReader reader;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || std::none_of(sockets_.begin(), sockets_.end(), [fd](const auto &s) { return s.fd() == fd; }))
            return;
    }
    // Reads are made outside mutex_, which a sender holds while it sends: the loop would
    // wait for it, then wake it, at about every message. The fd stays open until this
    // thread closes it, which a callback below may do once it has closed the agent.
    for (int i = 0; i < max_batches_per_wakeup && !closed_; ++i) {
        for (const Datagram &datagram : reader.read(fd)) {
            Delivery delivery;
            {
                std::lock_guard lock(mutex_);
                if (closed_)
                    return;
                session_.on_datagram(Clock::now(), fd, datagram.from, datagram.data, datagram.size, delivery);
                flush_locked();
            }
            deliver(delivery.data, delivery.size);
            // The callbacks this datagram made due run now, before the next one: an echo
            // or a wake-up should not wait for the rest of the batch.
            dispatch::run_hosted();
        }
        if (reader.drained())
            return;
    }
}

void AgentImpl::post_delivery()
{
    {
        std::lock_guard lock(mutex_);
        if (events_.empty() || delivery_posted_ || closed_)
            return;
        delivery_posted_ = true;
    }
    std::weak_ptr<AgentImpl> weak = weak_from_this();
    loop::post([weak] {
        if (auto self = weak.lock())
            self->deliver(nullptr, 0);
    });
}

void AgentImpl::deliver(const uint8_t *data, size_t size)
{
    std::lock_guard callbacks(callback_mutex_);
    for (;;) {
        SessionEvent event;
        {
            std::lock_guard lock(mutex_);
            if (events_.empty()) {
                delivery_posted_ = false;
                break;
            }
            event = std::move(events_.front());
            events_.pop_front();
        }
        if (closed_)
            return;
        switch (event.kind) {
        case SessionEvent::Kind::Candidate:
            if (callbacks_.on_candidate)
                callbacks_.on_candidate(event.candidate);
            break;
        case SessionEvent::Kind::GatheringDone:
            if (callbacks_.on_gathering_done)
                callbacks_.on_gathering_done();
            break;
        case SessionEvent::Kind::State:
            if (callbacks_.on_state_change)
                callbacks_.on_state_change(event.state);
            break;
        case SessionEvent::Kind::Writable:
            if (callbacks_.on_writable)
                callbacks_.on_writable();
            break;
        }
    }
    if (data && !closed_ && callbacks_.on_data)
        callbacks_.on_data(data, size);
}

} // namespace rtc::ice

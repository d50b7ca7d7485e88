// Two or more ICE sessions wired through an in-memory network on a simulated
// clock: datagrams arrive one millisecond after they leave, timers fire when the
// clock reaches them, and a filter can drop traffic to play a vanishing peer.
#pragma once

#include "rtc/ice/session.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rtc::ice::testing {

struct SimPeer {
    std::string name;
    int fd;
    Address address;
    Session session;
    std::vector<std::string> candidates; // lines the session produced
    std::vector<AgentState> states;
    std::vector<std::vector<uint8_t>> received;
    bool gathering_done = false;
    bool writable = false;
};

class SimNetwork {
public:
    using Filter = std::function<bool(const Address &from, const Address &to, const std::vector<uint8_t> &bytes)>;

    SimPeer &add(const std::string &name, const std::string &ip, uint16_t port, uint64_t tie_breaker)
    {
        auto peer =
            std::unique_ptr<SimPeer>(new SimPeer{name,
                                                 next_fd_++,
                                                 *Address::parse(ip, port),
                                                 Session(name + "ufrag", name + "-password-0123456789", tie_breaker),
                                                 {},
                                                 {},
                                                 {},
                                                 false});
        peers_.push_back(std::move(peer));
        return *peers_.back();
    }

    TimePoint now() const { return now_; }
    void set_filter(Filter filter) { filter_ = std::move(filter); }

    void gather(SimPeer &peer)
    {
        peer.session.start_gathering(now_, {HostSocket{peer.fd, {peer.address}}}, {}, {});
        collect();
    }

    // Hands every candidate `from` has produced so far to `to`.
    void exchange_candidates(SimPeer &from, SimPeer &to)
    {
        for (const auto &line : from.candidates)
            to.session.add_remote_candidate(now_, *parse_candidate(line));
        collect();
    }

    void exchange_credentials(SimPeer &a, SimPeer &b)
    {
        a.session.set_remote_credentials(now_, b.session.local_ufrag(), b.session.local_pwd());
        b.session.set_remote_credentials(now_, a.session.local_ufrag(), a.session.local_pwd());
        collect();
    }

    // Runs until `done` holds or `limit` of simulated time passes; true when done.
    bool run_until(const std::function<bool()> &done, Duration limit)
    {
        TimePoint end = now_ + limit;
        for (;;) {
            collect();
            if (done())
                return true;
            std::optional<TimePoint> next;
            if (!in_flight_.empty())
                next = in_flight_.begin()->first;
            for (auto &peer : peers_)
                if (auto d = peer->session.deadline(); d && (!next || *d < *next))
                    next = *d;
            if (!next || *next > end) {
                now_ = end;
                return done();
            }
            if (*next > now_)
                now_ = *next;
            deliver_due();
            for (auto &peer : peers_)
                if (auto d = peer->session.deadline(); d && *d <= now_)
                    peer->session.tick(now_);
        }
    }

    void advance(Duration by)
    {
        run_until([] { return false; }, by);
    }

private:
    struct Datagram {
        Address from, to;
        std::vector<uint8_t> bytes;
    };

    void collect()
    {
        for (auto &peer : peers_) {
            auto out = peer->session.take_output();
            for (auto &event : out.events) {
                if (event.kind == SessionEvent::Kind::Candidate)
                    peer->candidates.push_back(event.candidate);
                else if (event.kind == SessionEvent::Kind::GatheringDone)
                    peer->gathering_done = true;
                else if (event.kind == SessionEvent::Kind::Writable)
                    peer->writable = true;
                else
                    peer->states.push_back(event.state);
            }
            for (auto &datagram : out.datagrams) {
                if (filter_ && !filter_(peer->address, datagram.to, datagram.bytes))
                    continue;
                in_flight_.emplace(now_ + std::chrono::milliseconds(1),
                                   Datagram{peer->address, datagram.to, std::move(datagram.bytes)});
            }
        }
    }

    void deliver_due()
    {
        while (!in_flight_.empty() && in_flight_.begin()->first <= now_) {
            auto node = in_flight_.extract(in_flight_.begin());
            auto &datagram = node.mapped();
            for (auto &peer : peers_) {
                if (!(peer->address == datagram.to))
                    continue;
                Delivery delivery;
                peer->session.on_datagram(now_, peer->fd, datagram.from, datagram.bytes.data(), datagram.bytes.size(),
                                          delivery);
                if (delivery.data)
                    peer->received.emplace_back(delivery.data, delivery.data + delivery.size);
            }
            collect();
        }
    }

    std::vector<std::unique_ptr<SimPeer>> peers_;
    std::multimap<TimePoint, Datagram> in_flight_;
    TimePoint now_{};
    Filter filter_;
    int next_fd_ = 10;
};

inline bool connected(const SimPeer &peer)
{
    return peer.session.state() == AgentState::Connected;
}

} // namespace rtc::ice::testing

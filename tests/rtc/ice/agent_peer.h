// A real agent for tests, recording what its callbacks report, with bounded waits.
#pragma once

#include "rtc/ice/agent.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/core/sockets.h"

namespace rtc::ice::testing {

class AgentPeer {
public:
    explicit AgentPeer(const AgentConfig &config)
    {
        AgentCallbacks callbacks;
        callbacks.on_candidate = [this](const std::string &line) {
            std::function<void(const std::string &)> forward;
            {
                std::lock_guard lock(mutex_);
                candidates_.push_back(line);
                forward = forward_;
            }
            if (forward)
                forward(line);
            cv_.notify_all();
        };
        callbacks.on_gathering_done = [this] {
            std::lock_guard lock(mutex_);
            gathering_done_ = true;
            cv_.notify_all();
        };
        callbacks.on_state_change = [this](AgentState state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
            ++callbacks_;
            cv_.notify_all();
        };
        callbacks.on_data = [this](const uint8_t *data, size_t size) {
            std::lock_guard lock(mutex_);
            received_.emplace_back(data, data + size);
            ++callbacks_;
            cv_.notify_all();
        };
        agent = Agent::create(config, std::move(callbacks));
    }

    ~AgentPeer() { agent->close(); }

    // Each candidate from now on also goes to `to` as soon as it is found.
    void trickle_to(AgentPeer &to)
    {
        std::vector<std::string> earlier;
        {
            std::lock_guard lock(mutex_);
            earlier = candidates_;
            forward_ = [&to](const std::string &line) { to.agent->add_remote_candidate(line); };
        }
        for (const auto &line : earlier)
            to.agent->add_remote_candidate(line);
    }

    template <typename Predicate>
    bool wait(Predicate done, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return done(*this); });
    }

    bool wait_state(AgentState state, std::chrono::milliseconds limit)
    {
        return wait([state](const AgentPeer &p) { return !p.states_.empty() && p.states_.back() == state; }, limit);
    }

    bool wait_gathered(std::chrono::milliseconds limit)
    {
        return wait([](const AgentPeer &p) { return p.gathering_done_; }, limit);
    }

    std::vector<std::string> candidates() const
    {
        std::lock_guard lock(mutex_);
        return candidates_;
    }

    std::vector<std::vector<uint8_t>> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

    std::vector<AgentState> states() const
    {
        std::lock_guard lock(mutex_);
        return states_;
    }

    size_t callback_count() const
    {
        std::lock_guard lock(mutex_);
        return callbacks_;
    }

    std::shared_ptr<Agent> agent;

    // Fields read by wait() predicates, which run under the lock.
    std::vector<std::vector<uint8_t>> received_;
    std::vector<AgentState> states_;
    bool gathering_done_ = false;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> candidates_;
    std::function<void(const std::string &)> forward_;
    size_t callbacks_ = 0;
};

inline void exchange_credentials(AgentPeer &a, AgentPeer &b)
{
    a.agent->set_remote_credentials(b.agent->local_ufrag(), b.agent->local_pwd());
    b.agent->set_remote_credentials(a.agent->local_ufrag(), a.agent->local_pwd());
}

// Starts a connection: `controlling` takes that role, each learns the other's credentials
// and trickles its candidates to it as it gathers them.
inline void start_pair(AgentPeer &controlling, AgentPeer &controlled)
{
    controlling.agent->set_controlling(true);
    exchange_credentials(controlling, controlled);
    controlling.trickle_to(controlled);
    controlled.trickle_to(controlling);
    controlling.agent->gather();
    controlled.agent->gather();
}

// A UDP port that was free a moment ago (bound, read and released).
inline uint16_t free_udp_port()
{
    int fd = rtc::sys::open_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    rtc::sys::close_socket(fd);
    return ntohs(address.sin_port);
}

} // namespace rtc::ice::testing

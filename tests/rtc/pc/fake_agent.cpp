/*
 * Provides in-memory ICE agents for tests that reach each other through a shared table keyed by
 * ufrag. gather registers the agent, posts one fixed host candidate and gathering-done, then tries
 * to connect; each added remote candidate tries again. An agent connects once its remote ufrag is
 * set and that peer has registered. send runs the shared wire filter, finds the peer and posts a
 * copy of the bytes to the peer's on_data on the loop; work posted after close is dropped.
 */
#include "fake_agent.h"

#include "rtc/core/loop.h"

#include <map>
#include <mutex>

namespace rtc::pc::test {
namespace {

class FakeAgent;

std::mutex mutex; // guards the tables below
// Weak pointers keep the table from holding agents alive; a lookup of a destroyed agent yields
// null, and send then returns false.
std::map<std::string, std::weak_ptr<FakeAgent>> agents_by_ufrag;
std::function<bool(const uint8_t *, size_t)> wire_filter;
int next_agent = 0;

class FakeAgent : public ice::Agent, public std::enable_shared_from_this<FakeAgent> {
public:
    explicit FakeAgent(ice::AgentCallbacks callbacks) : callbacks_(std::move(callbacks))
    {
        std::lock_guard lock(mutex);
        // The counter gives each agent a distinct key, such as fake0 then fake1.
        ufrag_ = "fake" + std::to_string(next_agent++);
        pwd_ = "fakepasswordfakepassword";
    }

    const std::string &local_ufrag() const override { return ufrag_; }
    const std::string &local_pwd() const override { return pwd_; }
    void set_controlling(bool) override {}
    void set_remote_credentials(const std::string &ufrag, const std::string &) override
    {
        std::lock_guard lock(mutex);
        remote_ufrag_ = ufrag;
    }
    void gather() override
    {
        {
            std::lock_guard lock(mutex);
            // Registration happens only here, so a peer that has not gathered is not found, and
            // try_connect returns early until it has.
            agents_by_ufrag[ufrag_] = weak_from_this();
        }
        post([self = shared_from_this()] {
            if (self->callbacks_.on_candidate)
                self->callbacks_.on_candidate("a=candidate:1 1 UDP 2130706431 127.0.0.1 9 typ host");
            if (self->callbacks_.on_gathering_done)
                self->callbacks_.on_gathering_done();
        });
        post([self = shared_from_this()] { self->try_connect(); });
    }
    bool add_remote_candidate(const std::string &) override
    {
        post([self = shared_from_this()] { self->try_connect(); });
        return true;
    }
    void set_remote_gathering_done() override {}
    bool send(const uint8_t *data, size_t size) override
    {
        std::shared_ptr<FakeAgent> peer;
        {
            std::lock_guard lock(mutex);
            // A dropped datagram still reports success, like a packet lost on a real wire.
            if (wire_filter && !wire_filter(data, size))
                return true;
            peer = agents_by_ufrag.count(remote_ufrag_) ? agents_by_ufrag[remote_ufrag_].lock() : nullptr;
        }
        if (!peer || state_ != ice::AgentState::Connected)
            return false;
        // The bytes are copied because the caller's buffer may be gone when the posted task runs.
        std::vector<uint8_t> copy(data, data + size);
        peer->post([peer, copy] {
            if (peer->callbacks_.on_data)
                peer->callbacks_.on_data(copy.data(), copy.size());
        });
        return true;
    }
    ice::AgentState state() const override { return state_; }
    void close() override
    {
        std::lock_guard lock(mutex);
        closed_ = true;
        state_ = ice::AgentState::Closed;
    }

private:
    // Runs `task` on the loop unless the agent has been closed by then.
    void post(std::function<void()> task)
    {
        // The queued task holds a shared_ptr so the agent outlives it, and closed_ is checked when
        // the task runs.
        loop::post([self = shared_from_this(), task = std::move(task)] {
            {
                std::lock_guard lock(mutex);
                if (self->closed_)
                    return;
            }
            task();
        });
    }

    void try_connect()
    {
        {
            std::lock_guard lock(mutex);
            // The repeated attempts from gather and from each candidate return here once
            // connected, so the state callbacks fire once.
            if (state_ == ice::AgentState::Connected || remote_ufrag_.empty() || !agents_by_ufrag.count(remote_ufrag_))
                return;
            state_ = ice::AgentState::Connected;
        }
        if (callbacks_.on_state_change) {
            callbacks_.on_state_change(ice::AgentState::Checking);
            callbacks_.on_state_change(ice::AgentState::Connected);
        }
    }

    ice::AgentCallbacks callbacks_;
    std::string ufrag_, pwd_, remote_ufrag_;
    ice::AgentState state_ = ice::AgentState::New;
    bool closed_ = false;
};

} // namespace

std::shared_ptr<ice::Agent> make_fake_agent(const ice::AgentConfig &, ice::AgentCallbacks callbacks)
{
    return std::make_shared<FakeAgent>(std::move(callbacks));
}

void set_fake_wire_filter(std::function<bool(const uint8_t *, size_t)> filter)
{
    std::lock_guard lock(mutex);
    // An empty function turns filtering off, since send checks the filter before calling it.
    wire_filter = std::move(filter);
}

} // namespace rtc::pc::test

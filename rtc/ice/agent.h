// ICE agent (RFC 8445) with trickle (RFC 8838) and consent freshness (RFC 7675):
// finds a working UDP path to one remote peer and carries datagrams over it.
// All socket I/O and timers run on the library's loop thread; every method may be
// called from any thread, including from inside the agent's own callbacks.
//
// States: New -> Gathering (gather()) -> Checking (remote credentials known) ->
// Connected (a nominated pair) -> Disconnected (no consent answer for 15 s; back to
// Connected if answers return) -> Failed (consent lost for 30 s, every pair failed
// after both sides finished gathering, or no pair within 30 s). Closed only by close().
#pragma once

#include "rtc/ice/agent_state.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rtc::ice {

struct AgentConfig {
    std::vector<std::string> servers; // "stun:host:port", "turn:user:password@host:port"
    bool udp_mux = false;             // share one UDP socket per (port) across the process
    uint16_t port_begin = 0, port_end = 0;
    std::string bind_address;
};

struct AgentCallbacks { // run on the loop thread, never under the agent's lock
    std::function<void(const std::string &candidate)> on_candidate; // "a=candidate:..."
    std::function<void()> on_gathering_done;
    std::function<void(AgentState)> on_state_change;
    std::function<void()> on_writable; // once: send() works both ways, perhaps before Connected
    std::function<void(const uint8_t *data, size_t size)> on_data; // non-STUN datagram (DTLS)
};

class Agent {
public:
    static std::shared_ptr<Agent> create(const AgentConfig &config, AgentCallbacks callbacks);
    virtual ~Agent() = default;

    virtual const std::string &local_ufrag() const = 0;
    virtual const std::string &local_pwd() const = 0;
    virtual void set_controlling(bool controlling) = 0;
    virtual void set_remote_credentials(const std::string &ufrag, const std::string &pwd) = 0;
    virtual void gather() = 0;                                      // trickles candidates, then gathering done
    virtual bool add_remote_candidate(const std::string &line) = 0; // with or without "a="
    virtual void set_remote_gathering_done() = 0;
    // On the selected pair (or, before selection, the best pair that answered);
    // false when there is none or the agent failed or closed.
    virtual bool send(const uint8_t *data, size_t size) = 0;
    virtual AgentState state() const = 0;
    // No callback starts after it returns. From another thread it waits for a
    // callback that is running, so do not call it while holding a lock that your
    // callbacks take. Also done by the destructor.
    virtual void close() = 0;
};

} // namespace rtc::ice

// ICE agent (RFC 8445) with trickle (RFC 8838) and consent freshness (RFC 7675):
// finds a working UDP path to one remote peer and carries datagrams over it.
// All socket I/O and timers run on the library's loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rtc::ice {

enum class AgentState { New, Gathering, Checking, Connected, Disconnected, Failed, Closed };

const char *agent_state_name(AgentState state);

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
    virtual bool send(const uint8_t *data, size_t size) = 0; // on the selected pair
    virtual AgentState state() const = 0;
    virtual void close() = 0; // no callback after it returns
};

} // namespace rtc::ice

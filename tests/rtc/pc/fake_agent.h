// An in-memory stand-in for the ICE agent: agents find each other by ufrag and
// pass datagrams through the I/O loop, optionally dropping some. Lets the peer
// connection's DTLS, SCTP and signalling be tested without sockets.
#pragma once

#include "rtc/ice/agent.h"

#include <functional>

namespace rtc::pc::test {

std::shared_ptr<ice::Agent> make_fake_agent(const ice::AgentConfig &config, ice::AgentCallbacks callbacks);

// Called with each datagram in flight; false drops it. Reset with an empty function.
void set_fake_wire_filter(std::function<bool(const uint8_t *data, size_t size)> filter);

} // namespace rtc::pc::test

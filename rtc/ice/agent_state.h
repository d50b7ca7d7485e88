// The states an ICE agent goes through (agent.h says when each is entered); the
// session that runs the procedures reports them without needing the agent itself.
#pragma once

namespace rtc::ice {

enum class AgentState {
    New,
    Gathering,
    Checking,
    Connected,
    Disconnected,
    Failed,
    Closed
};

const char *agent_state_name(AgentState state);

} // namespace rtc::ice

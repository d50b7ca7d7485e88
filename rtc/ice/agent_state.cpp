#include "rtc/ice/agent_state.h"

namespace rtc::ice {

const char *agent_state_name(AgentState state)
{
    switch (state) {
    case AgentState::New:
        return "new";
    case AgentState::Gathering:
        return "gathering";
    case AgentState::Checking:
        return "checking";
    case AgentState::Connected:
        return "connected";
    case AgentState::Disconnected:
        return "disconnected";
    case AgentState::Failed:
        return "failed";
    case AgentState::Closed:
        return "closed";
    }
    return "unknown";
}

} // namespace rtc::ice

#pragma once
// A host running in the test's process on a thread of its own, on loopback ports that the
// system picks, keeping a copy of the world after each of its recent steps so that what
// the clients decode can be held against it; and the bot client programs that join it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_loop.h"
#include "support/child_lines.h"

namespace host_test {

using test_support::ChildLines;

constexpr size_t KEPT_WORLDS = 3000; // steps of the world kept: 100 s

class InProcessHost {
public:
    InProcessHost();
    ~InProcessHost();

    // The signaling port once the host listens; 0 when it did not within the wait.
    uint16_t port();
    std::string url() { return "ws://127.0.0.1:" + std::to_string(port()) + "/ws"; }
    // The world as it stood after step `tick`, while that step is among the kept ones.
    std::optional<World> world_at(uint32_t tick);
    uint32_t newest_tick();
    // Stops the loop and the transport; the loop's exit code.
    int stop();

private:
    std::atomic<bool> stop_requested_{false};
    std::mutex mutex_;
    std::condition_variable listening_;
    uint16_t port_ = 0;
    bool failed_ = false;
    std::map<uint32_t, World> worlds_;
    uint32_t newest_ = 0;
    int exit_code_ = -1;
    std::thread thread_;
};

// A bot client program against `url`, with extra arguments.
std::unique_ptr<ChildLines> start_bot(const std::string &url, const std::string &name,
                                      std::vector<std::string> extra = {});

} // namespace host_test

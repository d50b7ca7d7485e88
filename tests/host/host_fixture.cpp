/*
 * Runs the host loop on a thread of its own with system-chosen ports and seed 77, and records what
 * it does through two hooks: the signaling port once it listens, and a copy of the world after
 * each step, keyed by tick. One mutex guards everything the hooks and the query methods share, and
 * the condition variable wakes port() once the port is known or the loop has ended. stop() raises
 * the flag that run_host is given and joins the thread, so the destructor can call it again after
 * a test already did.
 */
#include "tests/host/host_fixture.h"

namespace host_test {

namespace {

constexpr auto LISTEN_WAIT = std::chrono::seconds(30);

} // namespace

InProcessHost::InProcessHost()
{
    thread_ = std::thread([this] {
        HostOptions options;
        options.ws_port = 0;
        options.ice_port = 0;
        options.seed = 77;
        HostHooks hooks;
        hooks.on_listening = [this](uint16_t port) {
            std::lock_guard lock(mutex_);
            port_ = port;
            listening_.notify_all();
        };
        hooks.after_step = [this](const World &world) {
            std::lock_guard lock(mutex_);
            worlds_[world.tick] = world;
            newest_ = world.tick;
            // The map is ordered by tick, so begin() is the oldest step; with KEPT_WORLDS + 1
            // entries, one is erased.
            while (worlds_.size() > KEPT_WORLDS)
                worlds_.erase(worlds_.begin());
        };
        const int code = run_host(options, stop_requested_, &hooks);
        std::lock_guard lock(mutex_);
        exit_code_ = code;
        // Marks a loop that ended without ever listening, so port() stops waiting and returns 0.
        failed_ = port_ == 0;
        listening_.notify_all();
    });
}

InProcessHost::~InProcessHost()
{
    stop();
}

uint16_t InProcessHost::port()
{
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; after LISTEN_WAIT with neither condition met,
    // port_ is still 0.
    listening_.wait_for(lock, LISTEN_WAIT, [this] { return port_ != 0 || failed_; });
    return port_;
}

std::optional<World> InProcessHost::world_at(uint32_t tick)
{
    std::lock_guard lock(mutex_);
    const auto it = worlds_.find(tick);
    if (it == worlds_.end())
        return std::nullopt;
    return it->second;
}

uint32_t InProcessHost::newest_tick()
{
    std::lock_guard lock(mutex_);
    return newest_;
}

int InProcessHost::stop()
{
    stop_requested_.store(true);
    if (thread_.joinable())
        thread_.join();
    // Read after the join, so the value the thread stored is in place.
    return exit_code_;
}

std::unique_ptr<ChildLines> start_bot(const std::string &url, const std::string &name, std::vector<std::string> extra)
{
    std::vector<std::string> argv = {HOST_TEST_BOT_PATH, "--url", url, "--name", name};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<ChildLines>(argv);
}

} // namespace host_test

// The I/O loop: posted tasks, timers in deadline order, cancelled timers,
// descriptor watches, and a restart after stop.
#include "rtc/core/loop.h"
#include "rtc/core/sockets.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace loop = rtc::loop;

// Collects values from the loop thread; waits with a deadline.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> values;

    void add(int value)
    {
        std::lock_guard lock(mutex);
        values.push_back(value);
        changed.notify_all();
    }
    bool wait_for_count(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return values.size() >= count; });
    }
};

class LoopTest : public ::testing::Test {
protected:
    void TearDown() override { loop::stop(); }
};

TEST_F(LoopTest, PostedTasksRunInOrderOnTheLoopThread)
{
    Recorder recorder;
    for (int i = 0; i < 100; ++i)
        loop::post([&recorder, i] { recorder.add(loop::in_loop_thread() ? i : -1); });
    ASSERT_TRUE(recorder.wait_for_count(100));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(recorder.values[i], i);
    EXPECT_FALSE(loop::in_loop_thread());
}

TEST_F(LoopTest, TimersFireByDeadlineNotByInsertionAndCancelledOnesNever)
{
    Recorder recorder;
    auto now = loop::Clock::now();
    // Added and cancelled from one task on the loop thread, so no timer can fire in
    // between however slow the machine is.
    loop::post([&] {
        loop::add_timer(now + 30ms, [&] { recorder.add(3); });
        loop::add_timer(now + 10ms, [&] { recorder.add(1); });
        auto cancelled = loop::add_timer(now + 15ms, [&] { recorder.add(99); });
        loop::add_timer(now + 20ms, [&] { recorder.add(2); });
        loop::cancel_timer(cancelled);
        loop::cancel_timer(cancelled); // twice is harmless
    });
    ASSERT_TRUE(recorder.wait_for_count(3));
    // A marker posted after the last timer flushes anything else that might still fire.
    loop::add_timer(now + 40ms, [&] { recorder.add(4); });
    ASSERT_TRUE(recorder.wait_for_count(4));
    EXPECT_EQ(recorder.values, (std::vector<int>{1, 2, 3, 4}));
}

// Two loopback datagram sockets connected to each other: what the loop watches is a
// socket on every system (Winsock polls nothing else).
struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair()
    {
        for (int &fd : fds) {
            fd = rtc::sys::open_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
        for (int i = 0; i < 2; ++i) {
            sockaddr_in address{};
            socklen_t length = sizeof address;
            ::getsockname(fds[1 - i], reinterpret_cast<sockaddr *>(&address), &length);
            ::connect(fds[i], reinterpret_cast<sockaddr *>(&address), length);
        }
    }
    ~SocketPair()
    {
        for (int fd : fds)
            rtc::sys::close_socket(fd);
    }
    long send(const char *text) { return rtc::sys::send_bytes(fds[1], text, 1); }
};

TEST_F(LoopTest, WatchReportsReadableAndUnwatchStopsIt)
{
    SocketPair pair;
    int watched = pair.fds[0];
    Recorder recorder;
    loop::watch(watched, true, false, [&](short) {
        char byte = 0;
        if (rtc::sys::receive_bytes(watched, &byte, 1) == 1)
            recorder.add(byte);
        if (byte == 'b')
            loop::unwatch(watched);
    });
    ASSERT_EQ(pair.send("a"), 1);
    ASSERT_TRUE(recorder.wait_for_count(1));
    ASSERT_EQ(pair.send("b"), 1);
    ASSERT_EQ(pair.send("c"), 1);
    ASSERT_TRUE(recorder.wait_for_count(2));
    // 'c' stays unread: a marker task proves the loop went round without the watch.
    loop::post([&] { recorder.add(0); });
    ASSERT_TRUE(recorder.wait_for_count(3));
    EXPECT_EQ(recorder.values, (std::vector<int>{'a', 'b', 0}));
}

TEST_F(LoopTest, WorksAgainAfterStop)
{
    for (int round = 0; round < 3; ++round) {
        Recorder recorder;
        loop::post([&] { recorder.add(round); });
        ASSERT_TRUE(recorder.wait_for_count(1));
        loop::stop();
    }
}

// A process that quits without rtcCleanup, as the game client does after
// net_disconnect, must exit normally rather than abort on the running I/O thread.
TEST(LoopExitTest, ProcessExitsNormallyWithoutCleanup)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Recorder recorder;
            loop::post([&] { recorder.add(1); });
            recorder.wait_for_count(1);
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

} // namespace

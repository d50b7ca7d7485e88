// The I/O loop: posted tasks, timers in deadline order, cancelled timers,
// descriptor watches, and a restart after stop.
#include "rtc/core/loop.h"
#include "rtc/core/sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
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

// More sockets ready at once than one wait hands back: every one is served.
TEST_F(LoopTest, ManyReadySocketsAreEachServed)
{
    constexpr int count = 150;
    std::vector<std::unique_ptr<SocketPair>> pairs;
    for (int i = 0; i < count; ++i) {
        pairs.push_back(std::make_unique<SocketPair>());
        ASSERT_EQ(pairs.back()->send("x"), 1);
    }
    Recorder recorder;
    loop::post([&] {
        for (int i = 0; i < count; ++i) {
            int fd = pairs[i]->fds[0];
            loop::watch(fd, true, false, [&, i, fd](short) {
                loop::unwatch(fd);
                recorder.add(i);
            });
        }
    });
    const bool all = recorder.wait_for_count(count);
    loop::stop(); // before the sockets and the recorder go
    ASSERT_TRUE(all);
    std::sort(recorder.values.begin(), recorder.values.end());
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(recorder.values[i], i);
}

// Two sockets ready in one round; the first callback to run closes the other and
// watches a fresh socket, which POSIX gives the same number. The closed socket's
// event of that round reaches neither its old callback nor the new one.
TEST_F(LoopTest, AnEventOfAWatchReplacedInTheSameRoundIsDropped)
{
    SocketPair pairs[2];
    int fresh = -1;
    Recorder recorder;
    bool acted = false; // loop thread only
    auto callback = [&](int self) {
        return [&, self](short) {
            char byte;
            rtc::sys::receive_bytes(pairs[self].fds[0], &byte, 1);
            if (acted) {
                recorder.add(self + 1); // a second call for either: wrong
                return;
            }
            acted = true;
            recorder.add(self + 1);
            int &other = pairs[1 - self].fds[0];
            loop::unwatch(other);
            rtc::sys::close_socket(other);
            fresh = rtc::sys::open_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            loop::watch(fresh, true, false, [&](short) { recorder.add(99); });
            other = -1;
            loop::post([&] { recorder.add(0); }); // runs after the rest of this round
        };
    };
    ASSERT_EQ(pairs[0].send("a"), 1);
    ASSERT_EQ(pairs[1].send("b"), 1);
    loop::post([&] {
        loop::watch(pairs[0].fds[0], true, false, callback(0));
        loop::watch(pairs[1].fds[0], true, false, callback(1));
    });
    bool done = recorder.wait_for_count(2);
    loop::post([&] { recorder.add(0); }); // one more round
    done = done && recorder.wait_for_count(3);
    loop::stop(); // before the sockets and the recorder go
    rtc::sys::close_socket(fresh);
    ASSERT_TRUE(done);
    ASSERT_EQ(recorder.values.size(), 3u);
    EXPECT_TRUE(recorder.values[0] == 1 || recorder.values[0] == 2);
    EXPECT_EQ(recorder.values[1], 0);
    EXPECT_EQ(recorder.values[2], 0);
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

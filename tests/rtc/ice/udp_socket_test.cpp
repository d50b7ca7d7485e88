// Closing a socket from another thread while the loop watches it: once `done` has
// run, the port must be free for the next socket (a host reopening its ICE port).
#include "library_environment.h"
#include "rtc/core/loop.h"
#include "rtc/ice/udp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;

TEST(CloseOnLoop, PortIsFreeOnceDoneRuns)
{
    // The fault was a race with the loop thread; many rounds give it many chances.
    for (int round = 0; round < 300; ++round) {
        auto socket = UdpSocket::open("127.0.0.1", 0, 0);
        ASSERT_TRUE(socket);
        uint16_t port = socket->port();
        loop::watch(socket->fd(), true, false, [](short) {});
        std::promise<void> closed;
        close_on_loop(std::move(*socket), [&closed] { closed.set_value(); });
        ASSERT_EQ(closed.get_future().wait_for(5s), std::future_status::ready) << "round " << round;
        ASSERT_TRUE(UdpSocket::open("127.0.0.1", port, port)) << "port " << port << " still bound, round " << round;
    }
}

} // namespace
} // namespace rtc::ice

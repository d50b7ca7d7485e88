// Closing a socket from another thread while the loop watches it: once `done` has
// run, the port must be free for the next socket (a host reopening its ICE port).
// Reading datagrams in batches: every datagram once, in order, with its sender.
// Sending in batches: every datagram in order, one that the system refuses dropped
// without the rest, however the batch splits into system calls.
#include "library_environment.h"
#include "rtc/core/loop.h"
#include "rtc/ice/udp_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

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

// Loopback delivers a datagram before sendto returns, so everything sent is waiting.
TEST(DatagramReader, ReadsEveryWaitingDatagramInOrder)
{
    constexpr int batch = DatagramReader::batch_size;
    for (int sent : {0, 1, batch - 1, batch, 2 * batch + 3}) {
        SCOPED_TRACE("sent " + std::to_string(sent));
        auto receiver = UdpSocket::open("127.0.0.1", 0, 0);
        auto first = UdpSocket::open("127.0.0.1", 0, 0);
        auto second = UdpSocket::open("127.0.0.1", 0, 0);
        ASSERT_TRUE(receiver && first && second);
        auto to = *Address::parse("127.0.0.1", receiver->port());
        for (int i = 0; i < sent; ++i) {
            std::string text = "datagram " + std::to_string(i);
            const UdpSocket &from = i % 2 ? *second : *first;
            ASSERT_TRUE(from.send_to(to, reinterpret_cast<const uint8_t *>(text.data()), text.size()));
        }
        DatagramReader reader;
        std::vector<std::string> texts;
        for (int reads = 0; reads <= sent / batch + 1; ++reads) {
            for (const Datagram &datagram : reader.read(receiver->fd())) {
                const UdpSocket &from = texts.size() % 2 ? *second : *first;
                EXPECT_EQ(datagram.from.port, from.port());
                texts.emplace_back(reinterpret_cast<const char *>(datagram.data), datagram.size);
            }
            if (reader.drained())
                break;
        }
        EXPECT_TRUE(reader.drained());
        ASSERT_EQ(texts.size(), size_t(sent));
        for (int i = 0; i < sent; ++i)
            EXPECT_EQ(texts[size_t(i)], "datagram " + std::to_string(i));
        EXPECT_TRUE(reader.read(receiver->fd()).empty());
    }
}

struct BatchCase {
    const char *name;
    int count;
    std::vector<int> refused; // indices sent to port 0, which no system accepts
};

TEST(UdpSendBatch, SendsInOrderAndDropsOnlyWhatIsRefused)
{
    const BatchCase cases[] = {
        {"one", 1, {}},
        {"several", 5, {}},
        {"more than one call takes", 150, {}},
        {"first refused", 5, {0}},
        {"middle refused", 5, {2}},
        {"last refused", 5, {4}},
        {"refused across a call's end", 150, {63, 64, 65, 149}},
        {"all refused", 3, {0, 1, 2}},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto receiver = UdpSocket::open("127.0.0.1", 0, 0);
        auto sender = UdpSocket::open("127.0.0.1", 0, 0);
        ASSERT_TRUE(receiver && sender);
        sockaddr_storage good, refused;
        socklen_t good_length = Address::parse("127.0.0.1", receiver->port())->to_sockaddr(good, false);
        socklen_t refused_length = Address::parse("127.0.0.1", 0)->to_sockaddr(refused, false);
        std::vector<std::string> texts;
        std::vector<std::string> expected;
        for (int i = 0; i < c.count; ++i)
            texts.push_back("datagram " + std::to_string(i));
        std::vector<sys::OutgoingDatagram> batch;
        for (int i = 0; i < c.count; ++i) {
            bool refuse = std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end();
            batch.push_back({texts[size_t(i)].data(), texts[size_t(i)].size(),
                             reinterpret_cast<const sockaddr *>(refuse ? &refused : &good),
                             refuse ? refused_length : good_length});
            if (!refuse)
                expected.push_back(texts[size_t(i)]);
        }
        EXPECT_EQ(udp_send_batch(sender->fd(), batch), expected.size());
        DatagramReader reader;
        std::vector<std::string> got;
        do {
            for (const Datagram &datagram : reader.read(receiver->fd()))
                got.emplace_back(reinterpret_cast<const char *>(datagram.data), datagram.size);
        } while (!reader.drained());
        EXPECT_EQ(got, expected);
    }
}

} // namespace
} // namespace rtc::ice

// The host's operations on host_net: start, slots for newcomers, send, kick, stop and restart.
#include "fake_rtc.h"
#include "local_context.h"
#include "net/callbacks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using fake_rtc::Call;

// Stands in for the signaling server's id in every host_on_client call that arrive makes.
constexpr int SERVER = 1;

class HostTransport : public testing::Test {
protected:
    void SetUp() override
    {
        // The stop and drain come before fake_rtc::reset, so the calls they make are wiped and
        // each test's recording starts empty.
        host_stop();
        drain(&host_net);
        fake_rtc::reset();
    }
    void TearDown() override
    {
        host_stop();
        drain(&host_net);
    }

    // ASSERT_TRUE inside this helper returns only from start, not from the test, so a test goes on
    // after a failed start and fails on its own expectations.
    static void start(const char *advertise = nullptr, const char *ice_server = nullptr)
    {
        // Signaling port 9000 and ICE port 40000; StartFillsTheConfiguration checks that both
        // reach the server and peer configurations.
        const HostConfig cfg{9000, 40000, advertise, ice_server};
        ASSERT_TRUE(host_start(&cfg));
    }

    // A reference into host_net.peers, so it always shows the slot's current state, including
    // after a later arrive, kick or close.
    static const Peer &slot(int i) { return host_net.peers[i]; }

    // A newcomer's signaling socket; returns its id.
    static int arrive(int ws)
    {
        // Plays the library announcing a new client to the server; the socket id is returned
        // unchanged so a test can keep it for later callbacks.
        host_on_client(SERVER, ws, nullptr);
        return ws;
    }

    // Plays the library for slot i: it adopts the client's two channels and both open.
    static void open_peer(int i)
    {
        // The socket's user pointer is the record host_on_client registered for slot i; handing it
        // back routes the callback to that slot, as the library would.
        void *ref = fake_rtc::user_pointer(slot(i).ws);
        // Ids differ per slot (slot 0 gets 1000 and 1001, slot 1 gets 1002 and 1003), so several
        // open peers never share a channel id.
        const int reliable = 1000 + 2 * i, fast = 1001 + 2 * i;
        fake_rtc::set_label(fast, "fast");
        fake_rtc::set_label(reliable, "reliable");
        // The offer is what creates the slot's peer connection, so slot(i).pc is read only after
        // this line.
        ws_on_message(slot(i).ws, "offer\nv=0\r\na=mid:0\r\n", -1, ref);
        void *pc_ref = fake_rtc::user_pointer(slot(i).pc);
        pc_on_data_channel(slot(i).pc, reliable, pc_ref);
        pc_on_data_channel(slot(i).pc, fast, pc_ref);
        dc_on_open(reliable, fake_rtc::user_pointer(reliable));
        dc_on_open(fast, fake_rtc::user_pointer(fast));
    }
};

TEST_F(HostTransport, StartFillsTheConfiguration)
{
    // Longer than the host keeps: the expectation below shows only the first 255 characters are
    // stored.
    const std::string long_list(300, 'a');
    start(long_list.c_str(), "stun:127.0.0.1:3478");
    EXPECT_EQ(host_net.is_host, 1);
    EXPECT_EQ(host_net.ice_port, 40000);
    EXPECT_EQ(std::string(host_net.advertise), std::string(255, 'a'));
    EXPECT_EQ(fake_rtc::last_server_config().port, 9000);
    EXPECT_FALSE(fake_rtc::last_server_config().enableTls);
    EXPECT_EQ(fake_rtc::last_server_config().bindAddress, nullptr);
    EXPECT_EQ(fake_rtc::registered(host_net.ws_server).client, host_on_client);

    const rtcConfiguration &config = host_net.config;
    EXPECT_TRUE(config.enableIceUdpMux);
    EXPECT_EQ(config.portRangeBegin, 40000);
    // Begin and end are both 40000: a single ICE port, shared by every peer through the UDP mux.
    EXPECT_EQ(config.portRangeEnd, 40000);
    ASSERT_EQ(config.iceServersCount, 1);
    EXPECT_STREQ(config.iceServers[0], "stun:127.0.0.1:3478");
    EXPECT_FALSE(config.disableAutoNegotiation);
}

TEST_F(HostTransport, StartWithoutIceServerOrAdvertiseList)
{
    start();
    EXPECT_EQ(host_net.config.iceServersCount, 0);
    EXPECT_EQ(host_net.config.iceServers, nullptr);
    // With no list the host stores an empty string, not a null, while the ICE server list is a
    // null pointer with count 0.
    EXPECT_STREQ(host_net.advertise, "");
}

TEST_F(HostTransport, TlsFilesGoToTheServerBesideTheConfiguration)
{
    const HostConfig cfg{9000, 40000, nullptr, nullptr};
    const HostTls tls{"/tmp/cert.pem", "/tmp/key.pem"};
    ASSERT_TRUE(host_start_tls(&cfg, &tls));
    const rtcWsServerConfiguration server = fake_rtc::last_server_config();
    EXPECT_EQ(server.port, 9000);
    EXPECT_TRUE(server.enableTls);
    EXPECT_STREQ(server.certificatePemFile, "/tmp/cert.pem");
    EXPECT_STREQ(server.keyPemFile, "/tmp/key.pem");
    // No key password is given, so the server is handed a null one.
    EXPECT_EQ(server.keyPemPass, nullptr);
}

TEST_F(HostTransport, ListenPortIsZeroWhileStoppedOrUnknown)
{
    EXPECT_EQ(host_listen_port(), 0);
    start();
    EXPECT_EQ(host_listen_port(), 0) << "the stand-in library knows no port";
    host_stop();
    EXPECT_EQ(host_listen_port(), 0);
}

// A refused server leaves ws_server unset: host_stop then deletes no server but still calls
// rtcCleanup exactly once.
TEST_F(HostTransport, ServerRefusedStartFailsAndStopSkipsIt)
{
    fake_rtc::fail_next("rtcCreateWebSocketServer");
    const HostConfig cfg{9000, 40000, nullptr, nullptr};
    EXPECT_FALSE(host_start(&cfg));
    host_stop();
    EXPECT_TRUE(fake_rtc::calls_of("rtcDeleteWebSocketServer").empty());
    EXPECT_EQ(fake_rtc::calls_of("rtcCleanup").size(), 1u);
}

TEST_F(HostTransport, NewcomerTakesTheFirstFreeSlotWithSignalingCallbacks)
{
    start();
    arrive(500);
    arrive(501);
    EXPECT_EQ(slot(0).ws, 500);
    EXPECT_EQ(slot(1).ws, 501);
    // The peer connection stays -1 until the newcomer's offer arrives.
    EXPECT_EQ(slot(1).pc, -1);
    const fake_rtc::Registered r = fake_rtc::registered(501);
    EXPECT_EQ(r.message, ws_on_message);
    EXPECT_EQ(r.closed, ws_on_closed);
    EXPECT_EQ(r.error, ws_on_error);
    EXPECT_EQ(r.open, nullptr) << "the host never waits for its sockets to open";
    const auto *ref = static_cast<const PeerRef *>(fake_rtc::user_pointer(501));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->ctx, &host_net);
    // The user pointer names the context and the slot index, here slot 1 for the second arrival.
    EXPECT_EQ(ref->peer, 1);
}

// MAX_PEERS arrivals fill every slot; one more is sent "full\n" and its socket deleted, with no
// event queued and no slot touched.
TEST_F(HostTransport, SixtyFifthIsToldFullAndTheFreedSlotGoesToTheNextWithANewGeneration)
{
    start();
    for (int i = 0; i < MAX_PEERS; ++i)
        arrive(500 + i);
    fake_rtc::clear_calls();
    arrive(999);
    const std::vector<Call> refused{{"rtcSendMessage", 999, "full\n", {}, -1}, {"rtcDeleteWebSocket", 999}};
    EXPECT_EQ(fake_rtc::calls(), refused);
    for (int i = 0; i < MAX_PEERS; ++i)
        ASSERT_EQ(slot(i).ws, 500 + i);
    EXPECT_TRUE(drain(&host_net).empty());

    // Peers 17 and 40 leave; once the closes are polled, newcomers fill the lowest first.
    const uint32_t generation17 = slot(17).generation;
    // Socket 540 sits in slot 40 and 517 in slot 17, since arrival i took slot i; 40 closes first,
    // and the drain keeps that order.
    ws_on_closed(540, fake_rtc::user_pointer(540));
    ws_on_closed(517, fake_rtc::user_pointer(517));
    const std::vector<Polled> closes = drain(&host_net);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].peer, 40);
    EXPECT_EQ(closes[1].peer, 17);
    // Goes to slot 17 although 40 was freed first: the lowest free index wins.
    arrive(600);
    EXPECT_EQ(slot(17).ws, 600);
    // The generation goes up by one per reuse, and the new socket's record carries it, so
    // callbacks bearing the old occupant's generation can be told apart.
    EXPECT_EQ(slot(17).generation, generation17 + 1);
    EXPECT_EQ(static_cast<const PeerRef *>(fake_rtc::user_pointer(600))->generation, generation17 + 1);
    arrive(601);
    EXPECT_EQ(slot(40).ws, 601);
}

// Every connection registers four objects (socket, peer connection, two channels); the
// records they get as user pointers must not pile up with the connections that come and go.
TEST_F(HostTransport, ConnectionChurnKeepsTheUserPointersBounded)
{
    // 5000 connections all pass through slot 0: arrive, open, close one channel, drain, and the
    // slot is free for the next round.
    start();
    std::set<const void *> pointers;
    constexpr int CONNECTIONS = 5000;
    for (int i = 0; i < CONNECTIONS; ++i) {
        const int ws = arrive(10000 + i);
        open_peer(0);
        for (int id : {ws, slot(0).pc, slot(0).dc[CHANNEL_RELIABLE], slot(0).dc[CHANNEL_FAST]})
            pointers.insert(fake_rtc::user_pointer(id));
        const uint32_t generation = slot(0).generation;
        // Closing one channel ends the whole connection: the drain yields the open and a single
        // close, and the generation moves on.
        dc_on_closed(slot(0).dc[CHANNEL_FAST], fake_rtc::user_pointer(slot(0).dc[CHANNEL_FAST]));
        const std::vector<Polled> out = drain(&host_net);
        ASSERT_EQ(out.size(), 2u);
        ASSERT_EQ(out[1].type, NET_EVENT_CLOSED);
        ASSERT_EQ(slot(0).generation, generation + 1);
    }
    // At most PEER_REF_GENERATIONS distinct records over 5000 connections, so records are reused
    // in a cycle rather than made per connection.
    EXPECT_LE(pointers.size(), size_t{PEER_REF_GENERATIONS});
    for (const void *p : pointers) {
        const auto *ref = static_cast<const PeerRef *>(p);
        // The records lie in slot 0's row of peer_refs, below the start of slot 1's row.
        EXPECT_TRUE(ref >= &host_net.peer_refs[0][0] && ref < &host_net.peer_refs[1][0])
            << "one connection's objects share records of its slot";
    }
}

// Sockets that never become a working connection must not keep their slots: past the
// negotiation deadline each is closed, and the freed slots go to the next newcomers.
TEST_F(HostTransport, NegotiationPastItsDeadlineGivesTheSlotUp)
{
    // Four states are set up: slot 1 open, slot 2 negotiating with a peer connection, slot 3
    // already kicked, and the others waiting with only a socket.
    start();
    for (int i = 0; i < MAX_PEERS; ++i)
        arrive(500 + i);
    const int64_t taken = slot(0).taken_ms;
    open_peer(1);                                                          // open: never expires
    ws_on_message(502, "offer\nv=0\r\n", -1, fake_rtc::user_pointer(502)); // negotiating: expires
    host_kick(3);                                                          // closing already: one close
    // Read now, since the expiry clears the slot.
    const int old_pc = slot(2).pc;

    // 1000 ms before slot 0's deadline nothing expires; the drain holds only slot 1's open and the
    // kicked slot 3's close.
    expire_negotiations(&host_net, taken + host_net.negotiation_timeout_ms - 1000);
    std::vector<Polled> out = drain(&host_net);
    ASSERT_EQ(out.size(), 2u) << "nothing expires before the deadline";
    EXPECT_EQ(out[0].type, NET_EVENT_OPEN);
    EXPECT_EQ(out[1].peer, 3);

    fake_rtc::clear_calls();
    // slot 63 was taken last, so this is the latest deadline; either of the two calls may catch
    // it, and the count of one close each shows the second pass closes nothing twice.
    const int64_t late = slot(63).taken_ms + host_net.negotiation_timeout_ms;
    expire_negotiations(&host_net, late);
    expire_negotiations(&host_net, late + 1);
    out = drain(&host_net);
    // 62 closes: every slot but open slot 1 and slot 3, whose close was already drained.
    ASSERT_EQ(out.size(), static_cast<size_t>(MAX_PEERS - 2)) << "one close each";
    for (const Polled &p : out) {
        EXPECT_EQ(p.type, NET_EVENT_CLOSED);
        EXPECT_NE(p.peer, 1);
    }
    EXPECT_EQ(slot(1).in_use, 1);
    EXPECT_EQ(slot(0).in_use, 0);
    // Slot 3's socket was deleted during the first drain, before clear_calls, so it is not among
    // these.
    EXPECT_EQ(fake_rtc::calls_of("rtcDeleteWebSocket").size(), static_cast<size_t>(MAX_PEERS - 2));
    // Of the expired slots only slot 2 got an offer, so its peer connection is the one deleted.
    EXPECT_EQ(fake_rtc::calls_of("rtcDeletePeerConnection"), (std::vector<Call>{{"rtcDeletePeerConnection", old_pc}}));
    arrive(900);
    // Slot 0 is the lowest free slot after the expiry.
    EXPECT_EQ(slot(0).ws, 900) << "a freed slot takes the next newcomer";
}

// One address cannot take every slot: past its share it is told "full" while others are
// still admitted, and a slot it gives up makes room for it again. An IPv6 host counts by
// its /64; an IPv4 client seen through a dual-stack socket counts as its IPv4 address.
TEST_F(HostTransport, OneSourceHoldsAtMostItsShareOfTheSlots)
{
    // The loop below fills the share of one IPv4 source, then one IPv6 source, while the first
    // stays at its cap.
    start();
    ASSERT_LT(SLOTS_PER_SOURCE_MAX, MAX_PEERS);
    const std::vector<std::string> same_v4{"198.51.100.7:40001", "198.51.100.7:40002"};
    const std::vector<std::string> same_v6{"[2001:db8:5:6::1]:50000", "[2001:db8:5:6:ffff::9]:50001"};
    int next_ws = 500;
    auto arrive_from = [&](const std::string &address) {
        fake_rtc::set_remote_address(next_ws, address);
        return arrive(next_ws++);
    };
    // A refused socket is deleted without a user pointer, so a registered pointer marks a socket
    // that got a slot.
    auto admitted = [](int ws) { return fake_rtc::user_pointer(ws) != nullptr; };
    for (const auto &addresses : {same_v4, same_v6}) {
        std::vector<int> held;
        for (int i = 0; i < SLOTS_PER_SOURCE_MAX; ++i)
            held.push_back(arrive_from(addresses[i % 2]));
        for (int ws : held)
            ASSERT_TRUE(admitted(ws));
        fake_rtc::clear_calls();
        const int refused = arrive_from(addresses[0]);
        EXPECT_FALSE(admitted(refused));
        EXPECT_EQ(fake_rtc::calls(),
                  (std::vector<Call>{{"rtcSendMessage", refused, "full\n", {}, -1}, {"rtcDeleteWebSocket", refused}}));

        // The closed slot only stops counting once its close is polled, hence the drain before the
        // next arrival.
        ws_on_closed(held[0], fake_rtc::user_pointer(held[0]));
        drain(&host_net);
        EXPECT_TRUE(admitted(arrive_from(addresses[1]))) << "a freed slot counts no more";
    }
    EXPECT_TRUE(admitted(arrive_from("203.0.113.1:1"))) << "other sources are still admitted";
    EXPECT_TRUE(admitted(arrive_from("[2001:db8:5:7::1]:1"))) << "another /64 is another source";
    EXPECT_TRUE(admitted(arrive(next_ws++))) << "a socket whose address is unknown is not counted";
    for (int i = 0; i < SLOTS_PER_SOURCE_MAX + 1; ++i)
        EXPECT_TRUE(admitted(arrive_from("127.0.0.1:" + std::to_string(30000 + i))))
            << "loopback is this machine: tests, or a proxy every player comes through";
}

// The key groups remote addresses: IPv4, including the IPv4-mapped IPv6 form, by address; other
// IPv6 by the /64 prefix; anything without a bracketed IPv6 or plain IPv4 host followed by a port
// is unknown.
TEST(SourceOfRemoteAddress, CountsIpv4ByAddressAndIpv6ByItsSlash64)
{
    using enum RemoteSource;
    struct Case {
        const char *remote;
        RemoteSource kind;
        const char *source;
    };
    const Case cases[] = {
        {"198.51.100.7:5000", remote, "198.51.100.7"},
        {"[::ffff:192.0.2.4]:80", remote, "192.0.2.4"},
        {"[2001:db8:1:2:3:4:5:6]:443", remote, "2001:db8:1:2::/64"},
        {"127.0.0.1:5000", loopback, "127.0.0.1"},
        {"127.3.2.1:5000", loopback, "127.3.2.1"},
        {"[::ffff:127.0.0.1]:80", loopback, "127.0.0.1"},
        {"[::1]:9", loopback, "::/64"},
        {"[::2]:9", remote, "::/64"},
        {"[2001:db8::1]", unknown, ""}, // no port: the last colon is inside the address
        {"192.0.2.4", unknown, ""},
        {"[192.0.2.4]:80", unknown, ""},
        {"2001:db8::1:80", unknown, ""},
        {"[not-an-address]:80", unknown, ""},
        {"host.example:80", unknown, ""},
        {":80", unknown, ""},
        {"", unknown, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remote);
        char key[SOURCE_CAPACITY];
        // The key is written on every case; for unknown it is left empty.
        EXPECT_EQ(source_of_remote_address(c.remote, key), c.kind);
        EXPECT_STREQ(key, c.source);
    }
}

// The offer's a=mid line gives the slot's mid, and the peer connection is made with the host's
// stored configuration.
TEST_F(HostTransport, OfferCreatesThePeerConnectionFromTheHostConfiguration)
{
    start("192.0.2.1");
    arrive(500);
    ws_on_message(500, "offer\nv=0\r\na=mid:data\r\n", -1, fake_rtc::user_pointer(500));
    ASSERT_GE(slot(0).pc, 0);
    EXPECT_STREQ(slot(0).mid, "data");
    EXPECT_TRUE(fake_rtc::last_peer_config().enableIceUdpMux);
    EXPECT_EQ(fake_rtc::last_peer_config().portRangeBegin, 40000);
}

TEST_F(HostTransport, SendOnlyToAnOpenPeerOnAKnownChannel)
{
    start();
    arrive(500);
    arrive(501);
    open_peer(0);
    const uint8_t bytes[] = {4, 5};
    struct Case {
        int32_t peer;
        uint32_t channel;
        int32_t len;
        bool sent;
    };
    // Refused: a negotiating or free slot, an index outside 0 to 63, channel 2, and a negative
    // length; a zero length is sent.
    for (const Case &c : {Case{0, CHANNEL_FAST, 2, true}, Case{0, CHANNEL_RELIABLE, 0, true},
                          Case{1, CHANNEL_RELIABLE, 2, false}, // negotiating
                          Case{2, CHANNEL_RELIABLE, 2, false}, // free
                          Case{-1, CHANNEL_RELIABLE, 2, false}, Case{64, CHANNEL_RELIABLE, 2, false},
                          Case{0, 2, 2, false}, Case{0, CHANNEL_FAST, -1, false}}) {
        fake_rtc::clear_calls();
        EXPECT_EQ(host_send(c.peer, c.channel, bytes, c.len), c.sent) << c.peer << "/" << c.channel << "/" << c.len;
        EXPECT_EQ(fake_rtc::calls_of("rtcSendMessage").size(), c.sent ? 1u : 0u);
    }
    // The last case sent nothing and clear_calls ran just before it, so the record is empty here.
    EXPECT_EQ(fake_rtc::calls_of("rtcSendMessage").size(), 0u);
    host_send(0, CHANNEL_FAST, bytes, 2);
    // The fast channel sends on the slot's own fast channel id.
    EXPECT_EQ(fake_rtc::calls_of("rtcSendMessage")[0].id, slot(0).dc[CHANNEL_FAST]);
}

TEST_F(HostTransport, KickQueuesOneCloseThatDeletesThePeersObjects)
{
    start();
    arrive(500);
    arrive(501);
    open_peer(1);
    ws_on_message(500, "offer\nv=0\r\n", -1, fake_rtc::user_pointer(500)); // peer 0 negotiating
    // A copy, taken before the kick, since the close clears the slot's ids.
    const Peer negotiating = slot(0);
    host_kick(0);
    // Kicking twice, out of range or a free slot adds nothing: the drain shows one close per
    // kicked peer.
    host_kick(0);
    host_kick(-1);
    host_kick(64);
    host_kick(5); // free slot
    const uint8_t bytes[] = {1};
    EXPECT_FALSE(host_send(0, CHANNEL_RELIABLE, bytes, 1));
    host_kick(1);
    EXPECT_FALSE(host_send(1, CHANNEL_RELIABLE, bytes, 1)) << "a kicked peer is sent nothing";
    // Cleared before the drain, so the calls recorded below are the deletions the polled closes
    // make, not the kicks.
    fake_rtc::clear_calls();

    const std::vector<Polled> out = drain(&host_net);
    // The open queued for slot 1 comes first, then the closes in kick order.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].type, NET_EVENT_OPEN);
    EXPECT_EQ(out[0].peer, 1);
    EXPECT_EQ(out[1].type, NET_EVENT_CLOSED);
    EXPECT_EQ(out[1].peer, 0);
    EXPECT_EQ(out[2].type, NET_EVENT_CLOSED);
    EXPECT_EQ(out[2].peer, 1);
    const std::vector<Call> calls = fake_rtc::calls();
    // Two deletions for slot 0, checked in order, and the rest for slot 1, which also owns two
    // channels.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], Call("rtcDeletePeerConnection", negotiating.pc));
    EXPECT_EQ(calls[1], Call("rtcDeleteWebSocket", 500));
    EXPECT_EQ(slot(0).in_use, 0);
    EXPECT_EQ(slot(1).in_use, 0);
}

TEST_F(HostTransport, StopReleasesEveryPeerWithoutEvents)
{
    start();
    arrive(500);
    arrive(501);
    open_peer(0);
    fake_rtc::clear_calls();
    host_stop();
    EXPECT_EQ(fake_rtc::calls_of("rtcDeleteWebSocketServer").size(), 1u);
    EXPECT_EQ(fake_rtc::calls_of("rtcDeleteDataChannel").size(), 2u);
    EXPECT_EQ(fake_rtc::calls_of("rtcDeleteWebSocket"),
              (std::vector<Call>{{"rtcDeleteWebSocket", 500}, {"rtcDeleteWebSocket", 501}}));
    // Cleanup comes after every deletion.
    EXPECT_EQ(fake_rtc::calls().back(), Call("rtcCleanup", -1));
    EXPECT_EQ(host_net.ws_server, -1);
    // Stop discards what was queued, so the open of slot 0 never comes out.
    EXPECT_TRUE(drain(&host_net).empty()) << "the open queued before the stop is stale";
}

TEST_F(HostTransport, StopWithoutServerStillReleasesPeersAndCleansUp)
{
    start();
    arrive(500);
    host_net.ws_server = -1; // as after a failed start
    fake_rtc::clear_calls();
    host_stop();
    EXPECT_TRUE(fake_rtc::calls_of("rtcDeleteWebSocketServer").empty());
    EXPECT_EQ(fake_rtc::calls_of("rtcDeleteWebSocket").size(), 1u);
    EXPECT_EQ(fake_rtc::calls().back(), Call("rtcCleanup", -1));
    EXPECT_EQ(slot(0).in_use, 0);
}

// An event left queued from before host_stop must never reach the connection that takes
// its slot after a restart, even though nothing was polled in between.
TEST_F(HostTransport, RestartNeverHandsAnOldEventToANewConnection)
{
    // A message on the old fast channel is queued, and after the restart a late callback arrives
    // with that channel's old user pointer while slot 0 is held by socket 700; neither "old" nor
    // "late" may come out.
    start();
    arrive(500);
    open_peer(0);
    const int old_fast = slot(0).dc[CHANNEL_FAST];
    dc_on_message(old_fast, "old", 3, fake_rtc::user_pointer(old_fast));
    host_stop();
    start();
    arrive(700);
    EXPECT_EQ(slot(0).ws, 700);
    dc_on_message(old_fast, "late", 4, fake_rtc::user_pointer(old_fast)); // an old callback, late
    open_peer(0);
    const std::vector<Polled> out = drain(&host_net);
    // Only the new connection's open comes out.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, NET_EVENT_OPEN);
}

} // namespace

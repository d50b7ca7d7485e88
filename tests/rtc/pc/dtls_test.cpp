// Two DTLS endpoints in one process, joined by an in-memory datagram pipe that
// the test drives by hand: time only moves when the test moves it.
#include "rtc/pc/dtls_transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

namespace rtc::pc {
namespace {

using Datagram = std::vector<uint8_t>;

// Splits a datagram's ClientHello record into handshake fragments of `piece`
// bytes, each in a datagram of its own, the way browsers and aiortc send it.
std::vector<Datagram> fragment_client_hello(const Datagram &d, size_t piece)
{
    if (d.size() < 25 || d[0] != 22 || d[13] != 1)
        return {d};
    size_t length = size_t(d[14]) << 16 | size_t(d[15]) << 8 | d[16];
    std::vector<Datagram> out;
    for (size_t offset = 0; offset < length; offset += piece) {
        size_t n = std::min(piece, length - offset);
        Datagram f(d.begin(), d.begin() + 11); // type, version, epoch, sequence number
        size_t payload = 12 + n;
        f.push_back(uint8_t(payload >> 8));
        f.push_back(uint8_t(payload));
        f.insert(f.end(), d.begin() + 13, d.begin() + 19); // msg_type, length, message_seq
        for (size_t v : {offset, n}) {
            f.push_back(uint8_t(v >> 16));
            f.push_back(uint8_t(v >> 8));
            f.push_back(uint8_t(v));
        }
        f.insert(f.end(), d.begin() + 25 + long(offset), d.begin() + 25 + long(offset + n));
        out.push_back(f);
    }
    return out;
}

// Flips the last byte of each epoch-0 handshake message of `type` in the datagram,
// the end of its signature for a ServerKeyExchange (12) or CertificateVerify (15).
// True when one was found.
bool corrupt_handshake_message(Datagram &d, uint8_t type)
{
    bool found = false;
    for (size_t at = 0; at + 13 <= d.size();) {
        const size_t length = size_t(d[at + 11]) << 8 | d[at + 12];
        const size_t body = at + 13;
        const bool epoch0 = d[at + 3] == 0 && d[at + 4] == 0;
        if (d[at] == 22 && epoch0 && length > 12 && body + length <= d.size() && d[body] == type) {
            d[body + length - 1] ^= 0x01;
            found = true;
        }
        at = body + length;
    }
    return found;
}

struct Endpoint {
    std::unique_ptr<DtlsTransport> dtls;
    bool connected = false;
    std::string failure;
    bool closed = false;
    std::vector<std::string> received;
};

class DtlsPair : public ::testing::Test {
protected:
    // Filters what goes on the wire: may drop, split or reorder. Default passes through.
    std::function<std::vector<Datagram>(bool from_client, const Datagram &)> wire = [](bool, const Datagram &d) {
        return std::vector<Datagram>{d};
    };

    void make(const Fingerprint *client_expects = nullptr, const Fingerprint *server_expects = nullptr,
              mbedtls_ecp_group_id client_curve = MBEDTLS_ECP_DP_SECP256R1,
              mbedtls_ecp_group_id server_curve = MBEDTLS_ECP_DP_SECP256R1)
    {
        client_cert = make_certificate(client_curve);
        server_cert = make_certificate(server_curve);
        ASSERT_TRUE(client_cert && server_cert);
        make_endpoint(client, true, client_cert, client_expects ? *client_expects : server_cert->fingerprint);
        make_endpoint(server, false, server_cert, server_expects ? *server_expects : client_cert->fingerprint);
    }

    void make_endpoint(Endpoint &e, bool is_client, std::shared_ptr<Certificate> cert,
                       std::optional<Fingerprint> expects)
    {
        DtlsCallbacks cb;
        cb.send_datagram = [this, is_client](const uint8_t *data, size_t size) {
            for (auto &d : wire(is_client, Datagram(data, data + size)))
                in_flight.push_back({!is_client, d});
        };
        cb.on_connected = [&e] { e.connected = true; };
        cb.on_failed = [&e](const std::string &reason) { e.failure = reason; };
        cb.on_closed = [&e] { e.closed = true; };
        cb.on_data = [&e](const uint8_t *data, size_t size) { e.received.emplace_back(data, data + size); };
        e.dtls = std::make_unique<DtlsTransport>(is_client, cert, expects, cb);
    }

    // Delivers datagrams and fires timers until `done` or the simulated minute runs out.
    void run(const std::function<bool()> &done)
    {
        const auto end = now + std::chrono::seconds(60);
        while (!done() && now < end) {
            if (!in_flight.empty()) {
                auto [to_client, d] = in_flight.front();
                in_flight.pop_front();
                (to_client ? client : server).dtls->handle_datagram(d.data(), d.size(), now);
                continue;
            }
            auto next = end;
            for (auto *e : {&client, &server})
                if (auto deadline = e->dtls->next_deadline())
                    next = std::min(next, *deadline);
            now = next;
            client.dtls->handle_timeout(now);
            server.dtls->handle_timeout(now);
        }
    }

    void start()
    {
        server.dtls->start(now);
        client.dtls->start(now);
    }

    bool both_connected() const { return client.connected && server.connected; }

    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    std::deque<std::pair<bool, Datagram>> in_flight; // (to the client?, bytes)
    std::shared_ptr<Certificate> client_cert, server_cert;
    Endpoint client, server;
};

TEST_F(DtlsPair, HandshakeThenDataBothWays)
{
    make();
    start();
    run([&] { return both_connected(); });
    ASSERT_TRUE(both_connected()) << client.failure << server.failure;
    EXPECT_TRUE(client.dtls->send(reinterpret_cast<const uint8_t *>("to server"), 9));
    EXPECT_TRUE(server.dtls->send(reinterpret_cast<const uint8_t *>("to client"), 9));
    run([&] { return !client.received.empty() && !server.received.empty(); });
    EXPECT_EQ(server.received, std::vector<std::string>{"to server"});
    EXPECT_EQ(client.received, std::vector<std::string>{"to client"});

    client.dtls->close();
    run([&] { return server.closed; });
    EXPECT_TRUE(server.closed);
    EXPECT_FALSE(client.dtls->send(reinterpret_cast<const uint8_t *>("x"), 1));
}

// Records after the handshake's last one in the same datagram are read at once, not
// left until another datagram comes.
TEST_F(DtlsPair, DataInTheDatagramThatEndsTheHandshakeIsRead)
{
    Datagram held; // the server's last flight, sent on with its first data
    wire = [&](bool from_client, const Datagram &d) {
        if (from_client)
            return std::vector<Datagram>{d};
        if (d[0] == 20) { // ChangeCipherSpec: the last flight begins
            held = d;
            return std::vector<Datagram>{};
        }
        if (held.empty())
            return std::vector<Datagram>{d};
        Datagram joined = held;
        joined.insert(joined.end(), d.begin(), d.end());
        held.clear();
        return std::vector<Datagram>{joined};
    };
    make();
    start();
    run([&] { return server.connected; });
    ASSERT_TRUE(server.connected) << server.failure;
    EXPECT_FALSE(client.connected);
    EXPECT_TRUE(server.dtls->send(reinterpret_cast<const uint8_t *>("early"), 5));
    ASSERT_EQ(in_flight.size(), 1u);
    run([&] { return client.connected; });
    EXPECT_TRUE(client.connected) << client.failure;
    EXPECT_EQ(client.received, std::vector<std::string>{"early"});
}

// Each side checks the peer's certificate against the fingerprint it was given, at
// once or after the transport was made; a wrong one, or none by the time the peer's
// certificate comes, fails that side.
TEST_F(DtlsPair, PeerCertificateIsCheckedAgainstTheFingerprint)
{
    enum class Given {
        Wrong,
        None,
        Late
    };
    struct Case {
        bool client_checks;
        Given given;
    };
    for (Case c : {Case{true, Given::Wrong}, Case{false, Given::Wrong}, Case{true, Given::None},
                   Case{false, Given::None}, Case{true, Given::Late}, Case{false, Given::Late}}) {
        SCOPED_TRACE(std::string(c.client_checks ? "client" : "server") + " given " +
                     (c.given == Given::Wrong  ? "a wrong one"
                      : c.given == Given::None ? "none"
                                               : "it late"));
        client = {};
        server = {};
        in_flight.clear();
        make();
        Endpoint &checker = c.client_checks ? client : server;
        const auto &own = c.client_checks ? client_cert : server_cert;
        const auto &peer = c.client_checks ? server_cert : client_cert;
        Fingerprint wrong = peer->fingerprint;
        wrong[0] ^= 1;
        make_endpoint(checker, c.client_checks, own,
                      c.given == Given::Wrong ? std::optional<Fingerprint>(wrong) : std::nullopt);
        EXPECT_EQ(checker.dtls->has_remote_fingerprint(), c.given == Given::Wrong);
        if (c.given == Given::Late)
            checker.dtls->set_remote_fingerprint(peer->fingerprint);
        start();
        run([&] { return both_connected() || !client.failure.empty() || !server.failure.empty(); });
        if (c.given == Given::Late) {
            EXPECT_TRUE(both_connected()) << client.failure << server.failure;
            continue;
        }
        EXPECT_FALSE(checker.failure.empty());
        EXPECT_FALSE(checker.connected);
        EXPECT_FALSE(checker.dtls->send(reinterpret_cast<const uint8_t *>("x"), 1));
    }
}

// Peers may hold certificates on another curve than ours; each side verifies the
// other's signatures whichever curve either uses.
TEST_F(DtlsPair, CertificatesOnOtherCurvesAreVerified)
{
    const std::pair<mbedtls_ecp_group_id, mbedtls_ecp_group_id> curves[] = {
        {MBEDTLS_ECP_DP_SECP384R1, MBEDTLS_ECP_DP_SECP256R1},
        {MBEDTLS_ECP_DP_SECP256R1, MBEDTLS_ECP_DP_SECP384R1},
    };
    for (auto [client_curve, server_curve] : curves) {
        SCOPED_TRACE(std::to_string(client_curve) + " " + std::to_string(server_curve));
        client = {};
        server = {};
        in_flight.clear();
        make(nullptr, nullptr, client_curve, server_curve);
        start();
        run([&] { return both_connected() || !client.failure.empty() || !server.failure.empty(); });
        EXPECT_TRUE(both_connected()) << client.failure << server.failure;
    }
}

// A handshake signature that does not verify fails the side that checks it, whether
// or not its key shares our curve's table.
TEST_F(DtlsPair, BadHandshakeSignatureFails)
{
    struct Case {
        bool from_client;           // CertificateVerify (the server checks) or ServerKeyExchange (the client checks)
        mbedtls_ecp_group_id curve; // of the signer's certificate
    };
    for (Case c : {Case{true, MBEDTLS_ECP_DP_SECP256R1}, Case{false, MBEDTLS_ECP_DP_SECP256R1},
                   Case{true, MBEDTLS_ECP_DP_SECP384R1}, Case{false, MBEDTLS_ECP_DP_SECP384R1}}) {
        SCOPED_TRACE(std::string(c.from_client ? "client" : "server") + " signs on " + std::to_string(c.curve));
        client = {};
        server = {};
        in_flight.clear();
        bool corrupted = false;
        wire = [&](bool from_client, const Datagram &d) {
            Datagram out = d;
            if (from_client == c.from_client)
                corrupted |= corrupt_handshake_message(out, from_client ? 15 : 12);
            return std::vector<Datagram>{out};
        };
        make(nullptr, nullptr, c.from_client ? c.curve : MBEDTLS_ECP_DP_SECP256R1,
             c.from_client ? MBEDTLS_ECP_DP_SECP256R1 : c.curve);
        start();
        Endpoint &checker = c.from_client ? server : client;
        run([&] { return both_connected() || !checker.failure.empty(); });
        EXPECT_TRUE(corrupted);
        EXPECT_FALSE(checker.connected);
        EXPECT_NE(checker.failure.find("handshake failed"), std::string::npos) << checker.failure;
    }
}

TEST_F(DtlsPair, FragmentedClientHelloIsJoined)
{
    // Fragment sizes of real stacks and the worst case; one order reversed.
    for (size_t piece : {231u, 700u, 1u}) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::to_string(piece) + (reversed ? " reversed" : ""));
            client = {};
            server = {};
            in_flight.clear();
            wire = [piece, reversed](bool from_client, const Datagram &d) {
                auto parts = from_client ? fragment_client_hello(d, piece) : std::vector<Datagram>{d};
                if (reversed)
                    std::reverse(parts.begin(), parts.end());
                return parts;
            };
            make();
            start();
            run([&] { return both_connected() || !server.failure.empty(); });
            EXPECT_TRUE(both_connected()) << server.failure;
        }
    }
}

TEST_F(DtlsPair, LostFlightsAreRetransmitted)
{
    // Drops the first two datagrams each way: the ClientHello and the server's first flight.
    int dropped_from_client = 0, dropped_from_server = 0;
    wire = [&](bool from_client, const Datagram &d) {
        int &count = from_client ? dropped_from_client : dropped_from_server;
        if (count < 2) {
            ++count;
            return std::vector<Datagram>{};
        }
        return std::vector<Datagram>{d};
    };
    make();
    start();
    run([&] { return both_connected(); });
    EXPECT_TRUE(both_connected());
}

TEST_F(DtlsPair, SilentPeerTimesOut)
{
    wire = [](bool, const Datagram &) { return std::vector<Datagram>{}; };
    make();
    start();
    run([&] { return !client.failure.empty(); });
    EXPECT_NE(client.failure.find("timed out"), std::string::npos) << client.failure;
}

// Peer connections made on several threads at once all present the one certificate,
// and the fingerprint they signal is that certificate's.
TEST(ProcessCertificate, OneForEveryThreadWithItsOwnFingerprint)
{
    constexpr int threads = 8;
    std::vector<std::shared_ptr<Certificate>> got(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&got, i] { got[size_t(i)] = process_certificate(); });
    for (auto &w : workers)
        w.join();
    ASSERT_TRUE(got[0]);
    for (const auto &cert : got)
        EXPECT_EQ(cert, got[0]);
    EXPECT_EQ(got[0]->fingerprint, sha256_fingerprint(got[0]->crt.raw.p, got[0]->crt.raw.len));
    EXPECT_EQ(process_certificate(), got[0]);
}

TEST(HelloReassembler, DropsMalformedFragmentsAndPassesOtherRecords)
{
    // An epoch-0 ClientHello fragment claiming bytes past the message's end is dropped;
    // a record of another type passes unchanged.
    const uint8_t bad[] = {22, 0xfe, 0xfd, 0,  0, 0, 0, 0, 0, 0, 0, 0, 14, //
                           1,  0,    0,    10, 0, 0, 0, 0, 8, 0, 0, 4, 'a', 'b'};
    HelloReassembler r;
    EXPECT_TRUE(r.feed(bad, sizeof bad).empty());
    const uint8_t alert[] = {21, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 40};
    auto out = r.feed(alert, sizeof alert);
    EXPECT_EQ(out, Datagram(alert, alert + sizeof alert));
}

} // namespace
} // namespace rtc::pc

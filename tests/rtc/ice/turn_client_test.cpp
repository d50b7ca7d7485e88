// The TURN client's exchanges with a scripted server: the 401 challenge, a stale
// nonce, forged answers, permissions that hold back traffic until granted, and Data
// indications handed up.
#include "rtc/ice/turn_client.h"

#include <gtest/gtest.h>

namespace rtc::ice {
namespace {

const Address server = *Address::parse("127.0.0.1", 3478);
const Address relayed = *Address::parse("127.0.0.1", 50000);
const Address peer = *Address::parse("127.0.0.1", 7000);
const std::string user = "zarvolt", password = "secret", realm = "zarvolt.test";

StunMessage parse(const std::vector<uint8_t> &bytes)
{
    StunMessage message;
    EXPECT_TRUE(stun_parse(bytes.data(), bytes.size(), message));
    return message;
}

// Plays the server's side of one request: the answer for `request`, signed when asked.
std::vector<uint8_t> answer(const StunMessage &request, StunClass cls, std::optional<uint16_t> error,
                            const std::string &nonce, bool sign)
{
    StunMessage response;
    response.method = request.method;
    response.cls = cls;
    response.transaction_id = request.transaction_id;
    if (error) {
        response.error_code = *error;
        response.realm = realm;
        response.nonce = nonce;
    }
    if (cls == StunClass::Success && request.method == turn_allocate) {
        response.xor_relayed_address = relayed;
        response.xor_mapped_address = *Address::parse("127.0.0.1", 40000);
        response.lifetime = 600;
    }
    return stun_encode(response, sign ? stun_long_term_key(user, realm, password) : std::string(), false);
}

struct Fixture {
    TurnClient client{server, user, password};
    TimePoint now{};
    TurnClient::Outbox out;

    StunMessage take_one()
    {
        EXPECT_EQ(out.size(), 1u);
        auto message = parse(out.front());
        out.clear();
        return message;
    }

    bool feed(const std::vector<uint8_t> &bytes)
    {
        Address from;
        std::vector<uint8_t> payload;
        return client.on_datagram(now, bytes.data(), bytes.size(), from, payload, out);
    }

    void allocate()
    {
        client.start(now, out);
        auto first = take_one();
        EXPECT_FALSE(first.username); // the first try is unsigned
        feed(answer(first, StunClass::Error, 401, "nonce-1", false));
        auto signed_request = take_one();
        EXPECT_EQ(signed_request.username, user);
        EXPECT_EQ(signed_request.nonce, "nonce-1");
        feed(answer(signed_request, StunClass::Success, std::nullopt, "", true));
    }
};

TEST(TurnClient, AllocatesAfterTheChallenge)
{
    Fixture f;
    f.allocate();
    EXPECT_EQ(f.client.state(), TurnClient::State::Allocated);
    EXPECT_EQ(f.client.relayed(), relayed);
}

TEST(TurnClient, FollowsAStaleNonce)
{
    Fixture f;
    f.client.start(f.now, f.out);
    f.feed(answer(f.take_one(), StunClass::Error, 401, "nonce-1", false));
    auto signed_request = f.take_one();
    f.feed(answer(signed_request, StunClass::Error, 438, "nonce-2", false));
    auto retried = f.take_one();
    EXPECT_EQ(retried.nonce, "nonce-2");
    EXPECT_NE(retried.transaction_id, signed_request.transaction_id);
    f.feed(answer(retried, StunClass::Success, std::nullopt, "", true));
    EXPECT_EQ(f.client.state(), TurnClient::State::Allocated);
}

TEST(TurnClient, IgnoresUnsignedSuccess)
{
    // Anyone can send a datagram from the server's address; only the key proves it.
    Fixture f;
    f.client.start(f.now, f.out);
    f.feed(answer(f.take_one(), StunClass::Error, 401, "nonce-1", false));
    auto signed_request = f.take_one();
    f.feed(answer(signed_request, StunClass::Success, std::nullopt, "", false));
    EXPECT_EQ(f.client.state(), TurnClient::State::Allocating);
    f.feed(answer(signed_request, StunClass::Success, std::nullopt, "", true));
    EXPECT_EQ(f.client.state(), TurnClient::State::Allocated);
}

TEST(TurnClient, RefusedCredentialsFailOnce)
{
    Fixture f;
    f.client.start(f.now, f.out);
    f.feed(answer(f.take_one(), StunClass::Error, 401, "nonce-1", false));
    f.feed(answer(f.take_one(), StunClass::Error, 401, "nonce-1", false));
    EXPECT_EQ(f.client.state(), TurnClient::State::Failed);
    EXPECT_TRUE(f.out.empty()); // no endless retry
}

TEST(TurnClient, GivesUpOnASilentServer)
{
    Fixture f;
    f.client.start(f.now, f.out);
    int sent = 0;
    while (f.client.state() == TurnClient::State::Allocating && sent < 50) {
        sent += static_cast<int>(f.out.size());
        f.out.clear();
        f.now = *f.client.deadline();
        f.client.tick(f.now, f.out);
    }
    EXPECT_EQ(f.client.state(), TurnClient::State::Failed);
    EXPECT_EQ(sent, 7); // RFC 8489 Rc
}

TEST(TurnClient, TrafficWaitsForThePermission)
{
    Fixture f;
    f.allocate();
    const uint8_t first[] = {22, 1}, second[] = {23, 2};
    f.client.send_to_peer(f.now, peer, first, sizeof first, f.out);
    f.client.send_to_peer(f.now, peer, second, sizeof second, f.out);
    auto permission = f.take_one(); // one request, the datagrams held back
    EXPECT_EQ(permission.method, turn_create_permission);
    EXPECT_EQ(permission.xor_peer_address, peer);
    f.feed(answer(permission, StunClass::Success, std::nullopt, "", true));
    ASSERT_EQ(f.out.size(), 2u);
    auto indication = parse(f.out[0]);
    EXPECT_EQ(indication.method, turn_send);
    EXPECT_EQ(indication.cls, StunClass::Indication);
    EXPECT_EQ(indication.data, std::vector<uint8_t>(first, first + 2));
    EXPECT_EQ(parse(f.out[1]).data, std::vector<uint8_t>(second, second + 2));
    f.out.clear();
    f.client.send_to_peer(f.now, *Address::parse("127.0.0.1", 7001), first, sizeof first, f.out);
    EXPECT_EQ(parse(f.out.at(0)).method, turn_send); // permissions are per IP, not per port
}

TEST(TurnClient, DataIndicationIsUnwrapped)
{
    Fixture f;
    f.allocate();
    StunMessage data;
    data.method = turn_data;
    data.cls = StunClass::Indication;
    data.transaction_id = random_transaction_id();
    data.xor_peer_address = peer;
    data.data = std::vector<uint8_t>{23, 9, 9};
    auto bytes = stun_encode(data, {}, false);
    Address from;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(f.client.on_datagram(f.now, bytes.data(), bytes.size(), from, payload, f.out));
    EXPECT_EQ(from, peer);
    EXPECT_EQ(payload, (std::vector<uint8_t>{23, 9, 9}));
}

} // namespace
} // namespace rtc::ice

// TURN client over UDP (RFC 8656) with long-term credentials: one allocation on one
// server, permissions for the peers we talk to, and Send/Data indications around
// the peer datagrams. A plain state machine: time comes in, datagrams for the
// server go out through `Outbox`, nothing here touches a socket.
#pragma once

#include "rtc/ice/address.h"
#include "rtc/ice/stun.h"
#include "rtc/ice/transaction.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace rtc::ice {

class TurnClient {
public:
    enum class State {
        Idle,
        Allocating,
        Allocated,
        Failed
    };
    using Outbox = std::vector<std::vector<uint8_t>>; // datagrams for the server

    TurnClient(Address server, std::string username, std::string password);

    void start(TimePoint now, Outbox &out);
    // RFC 8656 section 7: a Refresh with LIFETIME 0 releases the allocation.
    void release(Outbox &out);

    const Address &server() const { return server_; }
    State state() const { return state_; }
    const std::optional<Address> &relayed() const { return relayed_; }
    const std::optional<Address> &mapped() const { return mapped_; }

    // A datagram that came from the server. A Data indication gives the peer's
    // datagram (`peer`, `payload`) and true; everything else is consumed here.
    bool on_datagram(TimePoint now, const uint8_t *data, size_t size, Address &peer, std::vector<uint8_t> &payload,
                     Outbox &out);

    // Sends through the relay; the first datagram to a new peer address asks for a
    // permission and waits in a short queue until the server grants it.
    void send_to_peer(TimePoint now, const Address &peer, const uint8_t *data, size_t size, Outbox &out);
    // Asks for a permission ahead of traffic, so the peer's checks get through.
    void permit(TimePoint now, const Address &peer, Outbox &out);

    void tick(TimePoint now, Outbox &out);
    std::optional<TimePoint> deadline() const;

private:
    enum class Kind {
        Allocate,
        Refresh,
        Permission
    };
    struct Request {
        Kind kind;
        StunMessage message; // re-signed on every (re)send, so a new nonce applies
        Address peer;        // Permission only
        Retransmitter timer;
        int auth_retries = 0; // answers of 401/438 followed so far
    };
    struct Permission {
        bool installed = false;
        bool pending = false;
        TimePoint refresh_at{};
        std::deque<std::vector<uint8_t>> queue; // indications waiting for the grant
    };

    void send_request(TimePoint now, Kind kind, StunMessage message, const Address &peer, Outbox &out,
                      int auth_retries = 0);
    void resend(Request &request, Outbox &out);
    void on_response(TimePoint now, const uint8_t *data, size_t size, const StunMessage &message, Outbox &out);
    void request_permission(TimePoint now, const Address &peer, Outbox &out);
    std::vector<uint8_t> send_indication(const Address &peer, const uint8_t *data, size_t size) const;
    std::string permission_key(const Address &peer) const;

    Address server_;
    std::string username_, password_;
    std::string realm_, nonce_, key_;
    State state_ = State::Idle;
    std::optional<Address> relayed_, mapped_;
    TimePoint refresh_at_{};
    std::unordered_map<std::string, Request> requests_;       // by transaction id
    std::unordered_map<std::string, Permission> permissions_; // by peer IP (ports do not matter)
};

} // namespace rtc::ice

#include "rtc/ice/turn_client.h"

#include "rtc/core/log.h"

#include <chrono>

namespace rtc::ice {

namespace {

using namespace std::chrono_literals;

constexpr RetransmitPolicy turn_policy{500ms, 1600ms, 7}; // about 9.5 s before giving up
constexpr uint32_t requested_lifetime_s = 600;            // RFC 8656 section 2.2 default
constexpr Duration refresh_margin = 60s;                  // refresh a minute before expiry
constexpr Duration permission_refresh = 240s;             // permissions last 300 s (RFC 8656 section 9)
constexpr size_t max_queued_per_peer = 16;                // datagrams held while a permission is pending
constexpr uint8_t udp_transport = 17;
constexpr int max_auth_retries = 3; // a server that keeps refusing nonces is not followed forever

std::string id_key(const TransactionId &id)
{
    return std::string(id.begin(), id.end());
}

} // namespace

TurnClient::TurnClient(Address server, std::string username, std::string password)
    : server_(server), username_(std::move(username)), password_(std::move(password))
{}

void TurnClient::start(TimePoint now, Outbox &out)
{
    if (state_ != State::Idle)
        return;
    state_ = State::Allocating;
    StunMessage allocate;
    allocate.method = turn_allocate;
    allocate.requested_transport = udp_transport;
    allocate.lifetime = requested_lifetime_s;
    // RFC 8656 section 7.1: the first request goes without credentials; the 401
    // answer brings the realm and nonce.
    send_request(now, Kind::Allocate, allocate, {}, out);
}

void TurnClient::release(Outbox &out)
{
    if (state_ == State::Allocated) {
        StunMessage refresh;
        refresh.method = turn_refresh;
        refresh.lifetime = 0;
        refresh.transaction_id = random_transaction_id();
        refresh.username = username_;
        refresh.realm = realm_;
        refresh.nonce = nonce_;
        out.push_back(stun_encode(refresh, key_, false));
    }
    state_ = State::Failed;
    requests_.clear();
    permissions_.clear();
}

void TurnClient::send_request(TimePoint now, Kind kind, StunMessage message, const Address &peer, Outbox &out,
                              int auth_retries)
{
    message.transaction_id = random_transaction_id();
    Request request{kind, std::move(message), peer, {}, auth_retries};
    request.timer.start(now, turn_policy);
    auto [it, inserted] = requests_.emplace(id_key(request.message.transaction_id), std::move(request));
    if (inserted)
        resend(it->second, out);
}

void TurnClient::resend(Request &request, Outbox &out)
{
    bool signed_request = !key_.empty();
    if (signed_request) {
        request.message.username = username_;
        request.message.realm = realm_;
        request.message.nonce = nonce_;
    }
    out.push_back(stun_encode(request.message, signed_request ? key_ : std::string_view{}, false));
}

std::string TurnClient::permission_key(const Address &peer) const
{
    return std::string(reinterpret_cast<const char *>(peer.ip.data()), peer.ip_size());
}

void TurnClient::request_permission(TimePoint now, const Address &peer, Outbox &out)
{
    auto &permission = permissions_[permission_key(peer)];
    if (permission.pending)
        return;
    permission.pending = true;
    StunMessage create;
    create.method = turn_create_permission;
    create.xor_peer_address = peer;
    send_request(now, Kind::Permission, create, peer, out);
}

void TurnClient::permit(TimePoint now, const Address &peer, Outbox &out)
{
    if (state_ != State::Allocated)
        return;
    auto found = permissions_.find(permission_key(peer));
    if (found == permissions_.end() || (!found->second.installed && !found->second.pending))
        request_permission(now, peer, out);
}

std::vector<uint8_t> TurnClient::send_indication(const Address &peer, const uint8_t *data, size_t size) const
{
    StunMessage send;
    send.method = turn_send;
    send.cls = StunClass::Indication;
    send.transaction_id = random_transaction_id();
    send.xor_peer_address = peer;
    send.data.emplace(data, data + size);
    return stun_encode(send, {}, false);
}

void TurnClient::send_to_peer(TimePoint now, const Address &peer, const uint8_t *data, size_t size, Outbox &out)
{
    if (state_ != State::Allocated)
        return;
    auto &permission = permissions_[permission_key(peer)];
    if (permission.installed) {
        out.push_back(send_indication(peer, data, size));
        return;
    }
    if (permission.queue.size() < max_queued_per_peer)
        permission.queue.push_back(send_indication(peer, data, size));
    request_permission(now, peer, out);
}

bool TurnClient::on_datagram(TimePoint now, const uint8_t *data, size_t size, Address &peer,
                             std::vector<uint8_t> &payload, Outbox &out)
{
    StunMessage message;
    if (!stun_parse(data, size, message))
        return false; // ChannelData is never asked for, so anything else is noise
    if (message.cls == StunClass::Indication) {
        if (message.method != turn_data || !message.xor_peer_address || !message.data || state_ != State::Allocated)
            return false;
        peer = *message.xor_peer_address;
        payload = std::move(*message.data);
        return true;
    }
    if (message.cls == StunClass::Success || message.cls == StunClass::Error)
        on_response(now, data, size, message, out);
    return false;
}

void TurnClient::on_response(TimePoint now, const uint8_t *data, size_t size, const StunMessage &message, Outbox &out)
{
    auto found = requests_.find(id_key(message.transaction_id));
    if (found == requests_.end())
        return;
    // RFC 8489 section 9.2.5: a response to a signed request must be signed alike,
    // except 401 and 438, which the server cannot sign; an unsigned one is ignored
    // and the transaction keeps running.
    bool was_signed = found->second.message.username.has_value();
    bool unsignable = message.cls == StunClass::Error && (message.error_code == 401 || message.error_code == 438);
    if (was_signed && !unsignable && !stun_check_integrity(data, size, message, key_)) {
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "TURN response from %s failed integrity", server_.to_string().c_str());
        return;
    }
    Request request = std::move(found->second);
    requests_.erase(found);

    if (message.cls == StunClass::Error) {
        uint16_t code = message.error_code.value_or(0);
        bool can_retry = ((code == 401 && !was_signed) || code == 438) && request.auth_retries < max_auth_retries;
        if (can_retry && message.nonce && (code == 438 || message.realm)) {
            // RFC 8489 section 9.2.5: 401 gives realm and nonce; 438 a fresh nonce.
            if (message.realm)
                realm_ = *message.realm;
            nonce_ = *message.nonce;
            key_ = stun_long_term_key(username_, realm_, password_);
            send_request(now, request.kind, request.message, request.peer, out, request.auth_retries + 1);
            return;
        }
        RTC_LOG_WARNING("TURN %s failed at %s: %u %s",
                        request.kind == Kind::Allocate  ? "allocation"
                        : request.kind == Kind::Refresh ? "refresh"
                                                        : "permission",
                        server_.to_string().c_str(), code, message.error_reason.c_str());
        if (request.kind == Kind::Allocate)
            state_ = State::Failed;
        else if (request.kind == Kind::Permission)
            permissions_.erase(permission_key(request.peer));
        return;
    }

    switch (request.kind) {
    case Kind::Allocate:
        if (!message.xor_relayed_address) {
            state_ = State::Failed;
            return;
        }
        relayed_ = message.xor_relayed_address;
        mapped_ = message.xor_mapped_address;
        state_ = State::Allocated;
        refresh_at_ = now + std::chrono::seconds(message.lifetime.value_or(requested_lifetime_s)) - refresh_margin;
        RTC_LOG_INFO("TURN allocation %s at %s", relayed_->to_string().c_str(), server_.to_string().c_str());
        break;
    case Kind::Refresh:
        refresh_at_ = now + std::chrono::seconds(message.lifetime.value_or(requested_lifetime_s)) - refresh_margin;
        break;
    case Kind::Permission: {
        auto &permission = permissions_[permission_key(request.peer)];
        permission.installed = true;
        permission.pending = false;
        permission.refresh_at = now + permission_refresh;
        for (auto &datagram : permission.queue)
            out.push_back(std::move(datagram));
        permission.queue.clear();
        break;
    }
    }
}

void TurnClient::tick(TimePoint now, Outbox &out)
{
    for (auto it = requests_.begin(); it != requests_.end();) {
        auto &request = it->second;
        switch (request.timer.poll(now)) {
        case Retransmitter::Due::Wait:
            ++it;
            break;
        case Retransmitter::Due::Resend:
            resend(request, out);
            ++it;
            break;
        case Retransmitter::Due::Expired:
            RTC_LOG_WARNING("TURN server %s does not answer", server_.to_string().c_str());
            if (request.kind == Kind::Allocate)
                state_ = State::Failed;
            else if (request.kind == Kind::Permission)
                permissions_.erase(permission_key(request.peer));
            it = requests_.erase(it);
            break;
        }
    }
    if (state_ != State::Allocated)
        return;
    if (now >= refresh_at_) {
        refresh_at_ = now + refresh_margin; // until the refresh answers
        StunMessage refresh;
        refresh.method = turn_refresh;
        refresh.lifetime = requested_lifetime_s;
        send_request(now, Kind::Refresh, refresh, {}, out);
    }
    for (auto &[key, permission] : permissions_) {
        if (permission.installed && !permission.pending && now >= permission.refresh_at) {
            permission.refresh_at = now + permission_refresh;
            Address peer;
            peer.family = key.size() == 4 ? Family::V4 : Family::V6;
            std::copy(key.begin(), key.end(), peer.ip.begin());
            request_permission(now, peer, out);
        }
    }
}

std::optional<TimePoint> TurnClient::deadline() const
{
    std::optional<TimePoint> earliest;
    auto consider = [&earliest](TimePoint t) {
        if (!earliest || t < *earliest)
            earliest = t;
    };
    for (const auto &[key, request] : requests_)
        consider(request.timer.deadline());
    if (state_ == State::Allocated) {
        consider(refresh_at_);
        for (const auto &[key, permission] : permissions_)
            if (permission.installed && !permission.pending)
                consider(permission.refresh_at);
    }
    return earliest;
}

} // namespace rtc::ice

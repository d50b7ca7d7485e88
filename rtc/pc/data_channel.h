// A data channel (RFC 8831) as the C interface sees it. Its protocol state
// (stream id, membership in the association) belongs to the peer connection's
// loop-thread side; what other threads read here is atomic or fixed at creation.
#pragma once

#include "rtc/core/entity.h"
#include "rtc/pc/dcep.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace rtc::pc {

class PeerConnection;

struct ChannelSettings {
    std::string label;
    std::string protocol;
    ChannelOptions options;
    bool negotiated = false;              // both sides created it with the same stream; no DCEP
    std::optional<uint16_t> fixed_stream; // chosen by the application
};

class DataChannel : public Entity {
public:
    DataChannel(std::weak_ptr<PeerConnection> pc, ChannelSettings settings);

    int send(const char *data, int size) override;
    bool is_open() const override { return open_ && !closed_; }
    void close() override;

    const ChannelSettings &settings() const { return settings_; }

    // By the peer connection, under its drive lock.
    std::optional<uint16_t> stream;
    bool close_requested = false; // our outgoing stream was reset
    bool awaiting_ack = false;    // we opened it and the peer has not acknowledged yet
    void set_max_message_size(size_t size) { max_message_size_ = size; }
    void mark_open();
    void mark_closed();
    void deliver(uint32_t ppid, const uint8_t *data, size_t size);
    std::atomic<int> posted_sends{0}; // messages handed to the loop and not yet sent

private:
    std::weak_ptr<PeerConnection> pc_;
    const ChannelSettings settings_;
    std::atomic<bool> open_{false};
    std::atomic<bool> closed_{false};
    std::atomic<size_t> max_message_size_{65536};
};

} // namespace rtc::pc

// A fresh context of the test's own, with helpers to take slots and drain the queue.
#ifndef ZARVOLT_TESTS_NET_LOCAL_CONTEXT_H
#define ZARVOLT_TESTS_NET_LOCAL_CONTEXT_H

#include "net/net_context.h"

#include <memory>
#include <vector>

// A handed-out message with its bytes copied, so it outlives the next poll.
struct Polled {
    int32_t type;
    int32_t peer;
    int32_t channel;
    std::vector<uint8_t> bytes;
    bool has_data;
};

inline std::vector<Polled> drain(NetContext *ctx)
{
    std::vector<Polled> out;
    NetMessage m;
    while (queue_poll(ctx, &m))
        out.push_back({m.type, m.peer, m.channel,
                       m.data ? std::vector<uint8_t>(m.data, m.data + m.len) : std::vector<uint8_t>{},
                       m.data != nullptr});
    return out;
}

class LocalContext {
public:
    explicit LocalContext(bool is_host = false) { ctx_->is_host = is_host ? 1 : 0; }
    ~LocalContext() { queue_release(ctx_.get()); }
    LocalContext(const LocalContext &) = delete;
    LocalContext &operator=(const LocalContext &) = delete;

    NetContext *get() { return ctx_.get(); }
    NetContext *operator->() { return ctx_.get(); }
    Peer &peer(int slot) { return ctx_->peers[slot]; }

    // Takes the slot (as net_connect or host_on_client would) and returns a ref of its generation.
    PeerRef take(int slot)
    {
        slot_take(&ctx_->peers[slot]);
        return PeerRef{ctx_.get(), slot, ctx_->peers[slot].generation};
    }

    // Pushes as a callback does: under peers_lock.
    void push(int32_t type, int32_t slot, uint32_t generation, int32_t channel = 0,
              const std::vector<uint8_t> &bytes = {})
    {
        pthread_mutex_lock(&ctx_->peers_lock);
        queue_push(ctx_.get(), type, slot, generation, channel, bytes.empty() ? nullptr : bytes.data(),
                   static_cast<int32_t>(bytes.size()));
        pthread_mutex_unlock(&ctx_->peers_lock);
    }

    std::vector<Polled> drain() { return ::drain(ctx_.get()); }

private:
    std::unique_ptr<NetContext> ctx_ = std::make_unique<NetContext>();
};

#endif

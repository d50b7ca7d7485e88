// Messages that arrive before their connection has been reported open. Each data channel
// reports through its own callback queue, so "reliable" may deliver a message before
// "fast" reports its open: the message waits in the slot, and the owner sees the open
// first and can answer it.
#include "net/net_context.h"

#include <cstdlib>
#include <cstring>

bool slot_hold_message(Peer *peer, int32_t channel, const uint8_t *data, int32_t len)
{
    if (peer->held_count >= HELD_MESSAGES_MAX || len > HELD_BYTES_MAX - peer->held_bytes)
        return false;
    auto *held = static_cast<HeldMessage *>(std::malloc(sizeof(HeldMessage) + static_cast<size_t>(len)));
    if (!held)
        return false;
    held->next = nullptr;
    held->channel = channel;
    held->len = len;
    if (len > 0)
        std::memcpy(held + 1, data, static_cast<size_t>(len));
    if (peer->held_last)
        peer->held_last->next = held;
    else
        peer->held_first = held;
    peer->held_last = held;
    ++peer->held_count;
    peer->held_bytes += len;
    return true;
}

void slot_flush_held(NetContext *ctx, int32_t slot)
{
    Peer *peer = &ctx->peers[slot];
    for (HeldMessage *held = peer->held_first; held; held = held->next)
        queue_push(ctx, NET_EVENT_MESSAGE, slot, peer->generation, held->channel,
                   reinterpret_cast<const uint8_t *>(held + 1), held->len);
    slot_drop_held(peer);
}

void slot_drop_held(Peer *peer)
{
    for (HeldMessage *held = peer->held_first; held;) {
        HeldMessage *next = held->next;
        std::free(held);
        held = next;
    }
    peer->held_first = peer->held_last = nullptr;
    peer->held_count = 0;
    peer->held_bytes = 0;
}

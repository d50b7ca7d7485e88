// The context's event queue: a ring that callbacks push into under peers_lock and
// that the owning thread drains, discarding events of connections since replaced.
#include "net/net_context.h"
#include "net/ring_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Rings past the first size come straight from the kernel and go straight back: from the
// allocator's heaps, a burst's large rings would stay behind as fragments once released.
NetEvent *ring_allocate(int32_t capacity)
{
    const size_t bytes = sizeof(NetEvent) * static_cast<size_t>(capacity);
    if (capacity <= FIRST_RING_CAPACITY)
        return static_cast<NetEvent *>(std::malloc(bytes));
    return static_cast<NetEvent *>(ring_pages_allocate(bytes));
}

void ring_release(NetEvent *ring, int32_t capacity)
{
    if (capacity <= FIRST_RING_CAPACITY)
        std::free(ring);
    else if (ring)
        ring_pages_release(ring, sizeof(NetEvent) * static_cast<size_t>(capacity));
}

// Grows a full (or missing) ring: 256 entries first, then twice the queued count,
// with the queued entries unrolled to start at index 0. False when memory ran out.
bool grow_ring(EventQueue *q)
{
    const int32_t new_capacity = q->count == 0 ? FIRST_RING_CAPACITY : 2 * q->count;
    NetEvent *ring = ring_allocate(new_capacity);
    if (!ring)
        return false;
    for (int32_t i = 0; i < q->count; ++i)
        ring[i] = q->ring[(q->head + i) % q->capacity];
    ring_release(q->ring, q->capacity);
    q->ring = ring;
    q->head = 0;
    q->capacity = new_capacity;
    return true;
}

// A ring grown past its first size by a burst goes once the burst is drained, so a load
// spike does not keep its memory for the rest of the run; the next push starts a new ring.
void release_grown_ring(EventQueue *q)
{
    if (q->capacity <= FIRST_RING_CAPACITY)
        return;
    ring_release(q->ring, q->capacity);
    q->ring = nullptr;
    q->head = 0;
    q->capacity = 0;
}

// Pops the oldest entry into *event; its data becomes last_data. False when empty.
bool pop_oldest(EventQueue *q, NetEvent *event)
{
    pthread_mutex_lock(&q->mutex);
    std::free(q->last_data);
    q->last_data = nullptr;
    if (q->count <= 0) {
        release_grown_ring(q);
        pthread_mutex_unlock(&q->mutex);
        return false;
    }
    *event = q->ring[q->head];
    --q->count;
    q->head = (q->head + 1) % q->capacity;
    q->last_data = event->data;
    pthread_mutex_unlock(&q->mutex);
    return true;
}

} // namespace

void queue_push(NetContext *ctx, int32_t type, int32_t peer, uint32_t generation, int32_t channel, const uint8_t *data,
                int32_t len)
{
    EventQueue *q = &ctx->queue;
    pthread_mutex_lock(&q->mutex);
    uint8_t *copy = nullptr;
    if (len > 0) {
        copy = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(len)));
        if (copy)
            std::memcpy(copy, data, static_cast<size_t>(len));
    }
    if ((len > 0 && !copy) || (q->count == q->capacity && !grow_ring(q))) {
        pthread_mutex_unlock(&q->mutex);
        std::free(copy);
        std::fprintf(stderr, "net: out of memory, event of peer %d dropped\n", static_cast<int>(peer));
        return;
    }
    NetEvent &slot = q->ring[(q->head + q->count) % q->capacity];
    ++q->count;
    slot.type = type;
    slot.peer = peer;
    slot.generation = generation;
    slot.channel = channel;
    slot.len = len;
    slot.data = copy;
    pthread_mutex_unlock(&q->mutex);
}

bool queue_poll(NetContext *ctx, NetMessage *out)
{
    NetEvent event;
    while (pop_oldest(&ctx->queue, &event)) {
        // The queue mutex is released: peers_lock is never taken while holding it.
        pthread_mutex_lock(&ctx->peers_lock);
        Peer *peer = &ctx->peers[event.peer];
        if (!peer->in_use || peer->generation != event.generation) {
            pthread_mutex_unlock(&ctx->peers_lock);
            continue; // stale: its data goes with the next pop
        }
        if (event.type == NET_EVENT_CLOSED) {
            const SlotObjects objects = slot_reset(peer);
            pthread_mutex_unlock(&ctx->peers_lock);
            delete_slot_objects(objects);
        } else {
            pthread_mutex_unlock(&ctx->peers_lock);
        }
        out->type = event.type;
        out->peer = ctx->is_host ? event.peer : 0;
        out->channel = event.channel;
        out->len = event.len;
        out->data = event.data;
        return true;
    }
    return false;
}

void queue_clear(NetContext *ctx)
{
    EventQueue *q = &ctx->queue;
    pthread_mutex_lock(&q->mutex);
    for (int32_t i = 0; i < q->count; ++i)
        std::free(q->ring[(q->head + i) % q->capacity].data);
    q->head = 0;
    q->count = 0;
    pthread_mutex_unlock(&q->mutex);
}

void queue_release(NetContext *ctx)
{
    queue_clear(ctx);
    EventQueue *q = &ctx->queue;
    pthread_mutex_lock(&q->mutex);
    ring_release(q->ring, q->capacity);
    std::free(q->last_data);
    q->ring = nullptr;
    q->last_data = nullptr;
    q->capacity = 0;
    pthread_mutex_unlock(&q->mutex);
}

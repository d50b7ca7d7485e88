#include "host/input_queue.h"

namespace {

// Sequence order over the 16-bit wrap: a comes before b.
bool seq_before(uint16_t a, uint16_t b)
{
    return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0;
}

void insert_in_order(InputQueue &queue, const InputRecord &rec)
{
    int at = queue.count;
    for (int i = 0; i < queue.count; ++i) {
        if (queue.waiting[i].seq == rec.seq)
            return; // a repeat of one already waiting
        if (seq_before(rec.seq, queue.waiting[i].seq)) {
            at = i;
            break;
        }
    }
    if (queue.count == INPUT_QUEUE_CAPACITY) {
        if (at == 0)
            return;                      // older than everything waiting in a full queue
        for (int i = 0; i + 1 < at; ++i) // drop the oldest to make room
            queue.waiting[i] = queue.waiting[i + 1];
        queue.waiting[at - 1] = rec;
        return;
    }
    for (int i = queue.count; i > at; --i)
        queue.waiting[i] = queue.waiting[i - 1];
    queue.waiting[at] = rec;
    ++queue.count;
}

void drop_oldest(InputQueue &queue, int n)
{
    for (int i = n; i < queue.count; ++i)
        queue.waiting[i - n] = queue.waiting[i];
    queue.count -= n;
}

} // namespace

void input_queue_reset(InputQueue &queue)
{
    queue = InputQueue{};
}

void input_queue_offer(InputQueue &queue, const InputMsg &msg)
{
    if (msg.count < 1 || msg.count > INPUT_MAX_ENTRIES)
        return;
    // Oldest entry first, so that a fresh queue fills in sequence order.
    for (int k = msg.count - 1; k >= 0; --k) {
        const InputRecord &rec = msg.entries[k];
        if (queue.applied && !seq_before(queue.ack, rec.seq))
            continue; // applied already, or older than the last applied
        insert_in_order(queue, rec);
    }
    if (queue.count > MAX_INPUT_BACKLOG)
        drop_oldest(queue, queue.count - INPUT_BACKLOG_KEEP);
}

InputRecord input_queue_take(InputQueue &queue)
{
    if (queue.count == 0)
        return queue.held;
    queue.held = queue.waiting[0];
    queue.ack = queue.held.seq;
    queue.applied = true;
    drop_oldest(queue, 1);
    return queue.held;
}

// A player's input queue: each input once, in sequence order across the 16-bit wrap, the
// last one held, repeats and stale inputs dropped, and a backlog trimmed to the newest.
#include <gtest/gtest.h>

#include <vector>

#include "host/input_queue.h"

namespace {

// A message whose entry 0 is `newest` and whose count entries count down from it.
InputMsg message(uint16_t newest, int count, int8_t move_x = 0)
{
    InputMsg msg{};
    msg.count = count;
    for (int k = 0; k < count; ++k)
        msg.entries[k] = {static_cast<uint16_t>(newest - k), move_x, 0, 0};
    return msg;
}

struct Case {
    const char *name;
    std::vector<InputMsg> arrivals; // all before the first take
    std::vector<uint16_t> applied;  // the seq of each take, in order
};

TEST(InputQueue, TakesEachInputOnceInSequenceOrder)
{
    const Case cases[] = {
        {"one message of four", {message(10, 4)}, {7, 8, 9, 10, 10}},
        {"repeats of every input", {message(5, 1), message(6, 2), message(7, 3)}, {5, 6, 7, 7}},
        {"out of order", {message(12, 1), message(10, 1), message(11, 1)}, {10, 11, 12}},
        {"across the wrap", {message(1, 4)}, {65534, 65535, 0, 1}},
        {"backlog past four keeps the newest two", {message(4, 4), message(8, 4)}, {7, 8, 8}},
    };
    for (const Case &c : cases) {
        InputQueue queue;
        input_queue_reset(queue);
        for (const InputMsg &msg : c.arrivals)
            input_queue_offer(queue, msg);
        std::vector<uint16_t> applied;
        for (size_t i = 0; i < c.applied.size(); ++i)
            applied.push_back(input_queue_take(queue).seq);
        EXPECT_EQ(applied, c.applied) << c.name;
        EXPECT_EQ(queue.ack, c.applied.back()) << c.name;
    }
}

TEST(InputQueue, InputsAtOrBeforeTheAckAreDropped)
{
    InputQueue queue;
    input_queue_reset(queue);
    input_queue_offer(queue, message(65535, 1, 127));
    EXPECT_EQ(input_queue_take(queue).move_x, 127);
    input_queue_offer(queue, message(65535, 4, -5)); // the applied one and three older
    input_queue_offer(queue, message(65000, 4, -5)); // far older
    const InputRecord held = input_queue_take(queue);
    EXPECT_EQ(held.seq, 65535);
    EXPECT_EQ(held.move_x, 127) << "the held input, not a stale one";
    input_queue_offer(queue, message(2, 4, 1)); // 65535 is applied; 0, 1, 2 are new
    EXPECT_EQ(input_queue_take(queue).seq, 0);
    EXPECT_EQ(input_queue_take(queue).seq, 1);
    EXPECT_EQ(input_queue_take(queue).seq, 2);
}

TEST(InputQueue, NothingWaitingHoldsTheLastInputAndAFreshQueueHoldsNone)
{
    InputQueue queue;
    input_queue_reset(queue);
    const InputRecord none = input_queue_take(queue);
    EXPECT_EQ(none.move_x, 0);
    EXPECT_EQ(none.buttons, 0);
    EXPECT_EQ(queue.ack, 0);
    InputMsg msg = message(40, 1, -127);
    msg.entries[0].buttons = BUTTON_MAGNET;
    input_queue_offer(queue, msg);
    input_queue_take(queue);
    for (int i = 0; i < 3; ++i) {
        const InputRecord held = input_queue_take(queue);
        EXPECT_EQ(held.move_x, -127);
        EXPECT_EQ(held.buttons, BUTTON_MAGNET);
    }
    EXPECT_EQ(queue.ack, 40);
}

TEST(InputQueue, AFloodNeverGrowsTheQueue)
{
    InputQueue queue;
    input_queue_reset(queue);
    for (int i = 0; i < 10000; ++i) {
        input_queue_offer(queue, message(static_cast<uint16_t>(i * 7919), 4));
        ASSERT_LE(queue.count, MAX_INPUT_BACKLOG);
    }
}

} // namespace

// Message callbacks that run on the I/O loop thread itself (an object that asks for
// it, while its queue is idle): the guarantees of the pool hold there too. Order
// across the hand-over to the pool, nothing after a delete from inside, and a
// callback free to use the loop and even to clean the library up.
#include "rtc/core/entity.h"
#include "rtc/core/loop.h"
#include "rtc/core/registry.h"
#include "rtc/rtc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
constexpr auto wait_limit = 10s;

class LoopProbe : public rtc::Entity {
public:
    explicit LoopProbe(bool every_callback = false)
    {
        if (every_callback)
            deliver_callbacks_on_loop();
        else
            deliver_messages_on_loop();
    }
    void open() { emit_open(); }
    void closed() { emit_closed(); }
    void error(const std::string &text) { emit_error(text); }
    void message(const std::string &data) { emit_message(data.data(), data.size(), false); }
};

struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    int on_loop = 0; // callbacks that ran on the loop thread
    void add(std::string line)
    {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        on_loop += rtc::loop::in_loop_thread();
        changed.notify_all();
    }
    bool wait_for(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, wait_limit, [&] { return lines.size() >= count; });
    }
};

Log &log_of(void *ptr)
{
    return *static_cast<Log *>(ptr);
}

// Runs `work` on the loop thread and waits until the loop has also taken its turn at
// what the work left for it to deliver (a task posted meanwhile runs after that).
void on_loop(std::function<void()> work)
{
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    rtc::loop::post([&] {
        work();
        rtc::loop::post([&] {
            std::lock_guard lock(mutex);
            done = true;
            done_changed.notify_all();
        });
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done_changed.wait_for(lock, wait_limit, [&] { return done; }));
}

class LoopDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_ = std::make_shared<LoopProbe>();
        id_ = rtc::registry::add(probe_);
        ASSERT_GT(id_, 0);
        rtcSetUserPointer(id_, &log_);
        rtcSetOpenCallback(id_, [](int, void *ptr) { log_of(ptr).add("open"); });
        rtcSetClosedCallback(id_, [](int, void *ptr) { log_of(ptr).add("closed"); });
    }
    void TearDown() override { rtcCleanup(); }

    void emit_messages_on_loop(int first, int count)
    {
        on_loop([&] {
            for (int i = first; i < first + count; ++i)
                probe_->message(std::to_string(i));
        });
    }

    Log log_; // outlives callbacks: destroyed after TearDown
    std::shared_ptr<LoopProbe> probe_;
    int id_ = -1;
};

void record_message(int, const char *data, int size, void *ptr)
{
    log_of(ptr).add(std::string(data, static_cast<size_t>(size)));
}

// A burst longer than one turn goes on on the pool; an event emitted elsewhere and
// still waiting makes the loop's messages wait behind it.
TEST_F(LoopDeliveryTest, OrderHoldsAcrossTheLoopAndThePool)
{
    rtcSetMessageCallback(id_, record_message);
    rtcSetErrorCallback(id_, [](int, const char *text, void *ptr) { log_of(ptr).add(text); });
    emit_messages_on_loop(0, 40); // the queue is idle: it starts on the loop thread
    probe_->pause_callbacks();
    probe_->error("held");
    emit_messages_on_loop(40, 10);
    probe_->resume_callbacks();
    probe_->closed();
    ASSERT_TRUE(log_.wait_for(52));
    rtcCleanup();
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) {
        if (i == 40)
            expected.push_back("held");
        expected.push_back(std::to_string(i));
    }
    expected.push_back("closed");
    std::lock_guard lock(log_.mutex);
    EXPECT_EQ(log_.lines, expected);
    EXPECT_GT(log_.on_loop, 0);
}

std::atomic<int> deletes{0};
void delete_own(int id, const char *, int, void *ptr)
{
    EXPECT_EQ(rtc::delete_entity<LoopProbe>(id), ++deletes == 1 ? RTC_ERR_SUCCESS : RTC_ERR_INVALID);
    log_of(ptr).add("deleted");
}

TEST_F(LoopDeliveryTest, DeleteFromInsideStopsTheRestOnTheLoopToo)
{
    deletes = 0; // a repeated run starts counting again
    rtcSetMessageCallback(id_, delete_own);
    on_loop([&] {
        for (int i = 0; i < 10; ++i)
            probe_->message("x");
        probe_->closed();
    });
    ASSERT_TRUE(log_.wait_for(1));
    rtcCleanup();
    EXPECT_EQ(deletes.load(), 1);
    EXPECT_FALSE(rtc::registry::alive(id_));
    std::lock_guard lock(log_.mutex);
    EXPECT_EQ(log_.lines, std::vector<std::string>{"deleted"});
    EXPECT_EQ(log_.on_loop, 1);
}

// Posting, timers and rtcCleanup from a callback on the loop thread: none of them may
// find a loop lock held, and the library must work again after such a clean-up.
thread_local bool cleaned_here = false; // a new thread starts with it clear

void use_the_loop_then_clean_up(int, const char *, int, void *ptr)
{
    Log &log = log_of(ptr);
    cleaned_here = true;
    rtc::loop::post([&log] { log.add("posted"); });
    rtc::loop::cancel_timer(rtc::loop::add_timer(rtc::loop::Clock::now() + 1h, [] {}));
    log.add("cleaning");
    rtcCleanup();
    log.add("cleaned");
}

TEST_F(LoopDeliveryTest, ACallbackOnTheLoopMayUseItAndCleanUp)
{
    rtcSetMessageCallback(id_, use_the_loop_then_clean_up);
    emit_messages_on_loop(0, 1);
    ASSERT_TRUE(log_.wait_for(2));
    rtcCleanup(); // waits for the loop thread that the callback stopped
    bool same_thread = true;
    on_loop([&] {
        same_thread = cleaned_here;
        log_.add("after");
    });
    EXPECT_FALSE(same_thread); // the clean-up really stopped that loop thread
    std::lock_guard lock(log_.mutex);
    // The task posted before the clean-up ran within it, as the closes it posts do.
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"cleaning", "posted", "cleaned", "after"}));
    EXPECT_EQ(log_.on_loop, 4);
}

// An object whose every callback may run on the loop, handed out from inside another
// one's callback as a server hands out a new socket: nothing of it before that callback
// has returned, then all of it in order, still on the loop thread.
TEST_F(LoopDeliveryTest, EveryCallbackOfAHandedOutObjectRunsInOrderOnTheLoop)
{
    static std::shared_ptr<LoopProbe> handed; // read by the callback below
    handed = std::make_shared<LoopProbe>(true);
    const int handed_id = rtc::registry::add(handed);
    ASSERT_GT(handed_id, 0);
    rtcSetUserPointer(handed_id, &log_);
    rtcSetOpenCallback(handed_id, [](int, void *ptr) { log_of(ptr).add("handed open"); });
    rtcSetMessageCallback(handed_id, [](int, const char *data, int size, void *ptr) {
        log_of(ptr).add("handed " + std::string(data, static_cast<size_t>(size)));
    });
    rtcSetErrorCallback(handed_id, [](int, const char *text, void *ptr) { log_of(ptr).add(text); });
    rtcSetClosedCallback(handed_id, [](int, void *ptr) { log_of(ptr).add("handed closed"); });
    rtcSetMessageCallback(id_, [](int, const char *, int, void *ptr) {
        log_of(ptr).add("hand-out");
        handed->resume_callbacks();
        log_of(ptr).add("hand-out returns");
    });
    on_loop([&] {
        handed->pause_callbacks();
        handed->open();
        handed->message("1");
        handed->error("handed error");
        handed->closed();
        probe_->message("go");
    });
    ASSERT_TRUE(log_.wait_for(6));
    rtcCleanup();
    handed.reset();
    std::lock_guard lock(log_.mutex);
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"hand-out", "hand-out returns", "handed open", "handed 1",
                                                    "handed error", "handed closed"}));
    EXPECT_EQ(log_.on_loop, 6);
}

} // namespace

// The callback guarantees every rtc object gives: order, late open, nothing after
// delete, delete from inside a callback, hand-out pausing, user pointers; and the
// registry and generic C functions on ids.
#include "rtc/core/entity.h"
#include "rtc/core/registry.h"
#include "rtc/rtc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An object whose events the test emits directly.
class Probe : public rtc::Entity {
public:
    void open() { emit_open(); }
    void closed() { emit_closed(); }
    void error(const std::string &text) { emit_error(text); }
    void message(const std::string &data, bool text) { emit_message(data.data(), data.size(), text); }
    int send(const char *, int size) override { return size < 0 ? RTC_ERR_INVALID : RTC_ERR_SUCCESS; }
    bool is_open() const override { return true; }
    void close() override { ++closes; }
    std::atomic<int> closes{0};
};

struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    void add(std::string line)
    {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        changed.notify_all();
    }
    bool wait_for(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return lines.size() >= count; });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
};

Log &log_of(void *ptr)
{
    return *static_cast<Log *>(ptr);
}

void record_open(int, void *ptr)
{
    log_of(ptr).add("open");
}
void record_closed(int, void *ptr)
{
    log_of(ptr).add("closed");
}
void record_error(int, const char *error, void *ptr)
{
    log_of(ptr).add(std::string("error ") + error);
}
void record_message(int, const char *data, int size, void *ptr)
{
    log_of(ptr).add(size < 0 ? "text " + std::string(data) + " " + std::to_string(size)
                             : "binary " + std::string(data, static_cast<size_t>(size)));
}

class EntityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_ = std::make_shared<Probe>();
        id_ = rtc::registry::add(probe_);
        ASSERT_GT(id_, 0);
        rtcSetUserPointer(id_, &log_);
    }
    void TearDown() override { rtcCleanup(); }
    void set_all_callbacks()
    {
        rtcSetOpenCallback(id_, record_open);
        rtcSetClosedCallback(id_, record_closed);
        rtcSetErrorCallback(id_, record_error);
        rtcSetMessageCallback(id_, record_message);
    }

    Log log_; // outlives callbacks: destroyed after TearDown
    std::shared_ptr<Probe> probe_;
    int id_ = -1;
};

TEST_F(EntityTest, CallbacksOfOneObjectArriveInEmitOrder)
{
    set_all_callbacks();
    probe_->open();
    for (int i = 0; i < 100; ++i)
        probe_->message(std::to_string(i), i % 2 == 0);
    probe_->error("bad");
    probe_->closed();
    probe_->closed(); // a second close is not reported again
    ASSERT_TRUE(log_.wait_for(103));
    rtcCleanup();
    auto lines = log_.snapshot();
    ASSERT_EQ(lines.size(), 103u);
    EXPECT_EQ(lines.front(), "open");
    for (int i = 0; i < 100; ++i) {
        std::string number = std::to_string(i);
        // Texts come NUL-terminated with size -(length + 1).
        EXPECT_EQ(lines[1 + i],
                  i % 2 == 0 ? "text " + number + " " + std::to_string(-int(number.size()) - 1) : "binary " + number);
    }
    EXPECT_EQ(lines[101], "error bad");
    EXPECT_EQ(lines[102], "closed");
}

void record_empty_message(int, const char *data, int size, void *ptr)
{
    log_of(ptr).add(std::string(data ? "pointer" : "null") + " " + std::to_string(size));
}

TEST_F(EntityTest, EmptyMessagesArriveWithAValidPointer)
{
    rtcSetMessageCallback(id_, record_empty_message);
    probe_->message("", false);
    probe_->message("", true);
    ASSERT_TRUE(log_.wait_for(2));
    rtcCleanup();
    EXPECT_EQ(log_.snapshot(), (std::vector<std::string>{"pointer 0", "pointer -1"}));
}

// An open or a close emitted before its callback was set (a dial refused before its
// owner set any callback) is delivered once it is set, and only once.
struct LateStateCase {
    const char *event;
    void (Probe::*emit)();
    int (*set_callback)(int, void (*)(int, void *));
    void (*record)(int, void *);
};

class LateStateCallback : public EntityTest, public ::testing::WithParamInterface<LateStateCase> {};

TEST_P(LateStateCallback, StillFiresOnce)
{
    const LateStateCase &c = GetParam();
    ((*probe_).*c.emit)();
    c.set_callback(id_, c.record);
    ASSERT_TRUE(log_.wait_for(1));
    c.set_callback(id_, c.record); // setting it again does not repeat it
    ((*probe_).*c.emit)();         // nor does a second event
    rtcSetMessageCallback(id_, record_message);
    probe_->message("marker", false);
    ASSERT_TRUE(log_.wait_for(2));
    rtcCleanup();
    EXPECT_EQ(log_.snapshot(), (std::vector<std::string>{c.event, "binary marker"}));
}

INSTANTIATE_TEST_SUITE_P(
    OpenAndClosed, LateStateCallback,
    ::testing::Values(LateStateCase{"open", &Probe::open, rtcSetOpenCallback, record_open},
                      LateStateCase{"closed", &Probe::closed, rtcSetClosedCallback, record_closed}),
    [](const ::testing::TestParamInfo<LateStateCase> &info) { return std::string(info.param.event); });

// Messages and errors that come before the application set their callback (a server's
// first words to a socket just created, a refused dial) wait for it, ahead of later
// ones; a closed delivered while no message callback is set drops the messages, which
// never follow it, and leaves the error waiting.
struct EarlyEventCase {
    const char *name;
    bool closed_first;
    std::vector<std::string> expected;
};

class EarlyEvents : public EntityTest, public ::testing::WithParamInterface<EarlyEventCase> {};

TEST_P(EarlyEvents, WaitForTheirFirstCallback)
{
    const EarlyEventCase &c = GetParam();
    rtcSetOpenCallback(id_, record_open);
    probe_->message("early", true);
    probe_->message("", false);
    probe_->error("refused");
    probe_->open(); // runs after the others: their tasks have found no callback
    ASSERT_TRUE(log_.wait_for(1));
    if (c.closed_first) {
        probe_->closed();
        rtcSetClosedCallback(id_, record_closed);
        ASSERT_TRUE(log_.wait_for(2));
    }
    rtcSetMessageCallback(id_, record_message);
    rtcSetErrorCallback(id_, record_error);
    probe_->message("later", false);
    probe_->closed();
    rtcSetClosedCallback(id_, record_closed);
    ASSERT_TRUE(log_.wait_for(c.expected.size()));
    rtcCleanup();
    EXPECT_EQ(log_.snapshot(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, EarlyEvents,
    ::testing::Values(EarlyEventCase{"MessageCallbackFirst",
                                     false,
                                     {"open", "text early -6", "binary ", "error refused", "binary later", "closed"}},
                      EarlyEventCase{"ClosedCallbackFirst", true, {"open", "closed", "error refused", "binary later"}}),
    [](const ::testing::TestParamInfo<EarlyEventCase> &info) { return std::string(info.param.name); });

TEST_F(EntityTest, NothingStartsAfterDeleteAndCloseIsCalled)
{
    set_all_callbacks();
    for (int i = 0; i < 1000; ++i)
        probe_->message("m", false);
    probe_->disable_callbacks();
    size_t seen_at_delete = log_.snapshot().size();
    probe_->message("after", false);
    probe_->closed();
    rtcCleanup(); // joins the dispatch threads
    // At most the one callback that was already running when the delete came.
    EXPECT_LE(log_.snapshot().size(), seen_at_delete + 1);
    for (auto &line : log_.snapshot())
        EXPECT_NE(line, "binary after");
}

// A callback that deletes its own object through the registry, as rtcDelete* do.
std::atomic<int> deletes{0};
void delete_own(int id, const char *, int, void *ptr)
{
    EXPECT_EQ(rtc::delete_entity<Probe>(id), ++deletes == 1 ? RTC_ERR_SUCCESS : RTC_ERR_INVALID);
    log_of(ptr).add("deleted");
}

TEST_F(EntityTest, DeleteFromInsideOwnCallbackReturnsAndStopsTheRest)
{
    deletes = 0; // a repeated run starts counting again
    rtcSetMessageCallback(id_, delete_own);
    rtcSetClosedCallback(id_, record_closed);
    for (int i = 0; i < 10; ++i)
        probe_->message("x", false);
    probe_->closed();
    ASSERT_TRUE(log_.wait_for(1));
    rtcCleanup();
    EXPECT_EQ(deletes.load(), 1);
    EXPECT_EQ(probe_->closes.load(), 1);
    EXPECT_FALSE(rtc::registry::alive(id_));
    EXPECT_EQ(log_.snapshot(), std::vector<std::string>{"deleted"}); // no second message, no closed
}

TEST_F(EntityTest, PausedObjectHoldsItsEventsUntilResumed)
{
    set_all_callbacks();
    probe_->pause_callbacks();
    probe_->open();
    probe_->message("held", true);
    // Another object's callback runs meanwhile: the pause is per object.
    auto other = std::make_shared<Probe>();
    int other_id = rtc::registry::add(other);
    Log other_log;
    rtcSetUserPointer(other_id, &other_log);
    rtcSetOpenCallback(other_id, record_open);
    other->open();
    ASSERT_TRUE(other_log.wait_for(1));
    EXPECT_TRUE(log_.snapshot().empty());
    probe_->resume_callbacks();
    ASSERT_TRUE(log_.wait_for(2));
    rtcCleanup();
    EXPECT_EQ(log_.snapshot(), (std::vector<std::string>{"open", "text held -5"}));
}

TEST_F(EntityTest, GenericFunctionsOnUnknownIdsFail)
{
    for (int bad : {-1, 0, id_ + 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(rtcSetOpenCallback(bad, record_open), RTC_ERR_INVALID);
        EXPECT_EQ(rtcSetMessageCallback(bad, record_message), RTC_ERR_INVALID);
        EXPECT_EQ(rtcSendMessage(bad, "x", -1), RTC_ERR_INVALID);
        EXPECT_FALSE(rtcIsOpen(bad));
        EXPECT_EQ(rtcGetUserPointer(bad), nullptr);
        rtcSetUserPointer(bad, &log_); // harmless
    }
    EXPECT_EQ(rtcGetUserPointer(id_), &log_);
    EXPECT_TRUE(rtcIsOpen(id_));
    EXPECT_EQ(rtcSendMessage(id_, nullptr, 3), RTC_ERR_INVALID);
    EXPECT_EQ(rtcSendMessage(id_, "bytes", 5), RTC_ERR_SUCCESS);
}

TEST_F(EntityTest, CleanupClosesEveryObjectAndIdsAreNotReused)
{
    rtcCleanup();
    EXPECT_EQ(probe_->closes.load(), 1);
    EXPECT_FALSE(rtc::registry::alive(id_));
    auto next = std::make_shared<Probe>();
    EXPECT_GT(rtc::registry::add(next), id_);
}

} // namespace

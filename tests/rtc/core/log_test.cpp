// Log levels, the callback, and the per-site throttle for repeated warnings.
#include "rtc/core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Filled by capture in the order lines arrive; each LogTest clears it first.
std::vector<std::pair<rtcLogLevel, std::string>> received;
void capture(rtcLogLevel level, const char *message)
{
    received.emplace_back(level, message);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { received.clear(); }
    // Silences the logger and drops the callback, so no later test's lines reach capture.
    void TearDown() override { rtcInitLogger(RTC_LOG_NONE, nullptr); }
};

TEST_F(LogTest, OnlyLevelsUpToTheChosenOneReachTheCallback)
{
    rtcInitLogger(RTC_LOG_WARNING, capture);
    RTC_LOG_ERROR("e %d", 1);
    RTC_LOG_WARNING("w");
    RTC_LOG_INFO("i");
    RTC_LOG_VERBOSE("v");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].first, RTC_LOG_ERROR);
    // The delivered text carries the calling file's name followed by a colon, then the formatted
    // message.
    EXPECT_NE(received[0].second.find("log_test.cpp:"), std::string::npos) << received[0].second;
    EXPECT_NE(received[0].second.find("e 1"), std::string::npos);
    EXPECT_EQ(received[1].first, RTC_LOG_WARNING);

    rtcInitLogger(RTC_LOG_NONE, capture); // none silences everything, fatal included
    RTC_LOG_FATAL("f");
    EXPECT_EQ(received.size(), 2u);
    rtcInitLogger(RTC_LOG_VERBOSE, capture); // and the level can be raised again
    RTC_LOG_VERBOSE("v");
    EXPECT_EQ(received.size(), 3u);
}

TEST(LogThrottle, AdmitsOneLinePerIntervalAndCountsTheRest)
{
    rtc::log::Throttle throttle;
    // A fixed time point keeps the throttle independent of the real clock.
    auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    uint64_t held = 99;
    // The first line is admitted and sets held to 0 from the 99 it came in with; the five lines
    // within the next 400 ms are refused, and the one exactly one interval after the first is
    // admitted with held = 5.
    EXPECT_TRUE(throttle.admit(start, held));
    EXPECT_EQ(held, 0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(throttle.admit(start + std::chrono::milliseconds(100 * i), held));
    EXPECT_TRUE(throttle.admit(start + rtc::log::Throttle::interval, held));
    EXPECT_EQ(held, 5u);
}

} // namespace

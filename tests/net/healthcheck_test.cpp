// The health check's socket set-up, against the recording stand-in.
#include "fake_rtc.h"
#include "net/net.h"

#include <gtest/gtest.h>

namespace {

using fake_rtc::Call;

// A socket the library refuses gives 1 at once, silences the library's log first,
// and asks for the loopback URL with the port as an unsigned decimal.
TEST(HealthCheck, RefusedSocketIsUnhealthyWithoutWaiting)
{
    struct Case {
        uint16_t port;
        const char *url;
    };
    for (const Case &c :
         {Case{9000, "ws://127.0.0.1:9000/"}, Case{65535, "ws://127.0.0.1:65535/"}, Case{0, "ws://127.0.0.1:0/"}}) {
        fake_rtc::reset();
        fake_rtc::fail_next("rtcCreateWebSocket");
        EXPECT_EQ(healthcheck(c.port), 1);
        const std::vector<Call> expected{{"rtcInitLogger", -1, "", "", RTC_LOG_NONE},
                                         {"rtcCreateWebSocket", RTC_ERR_FAILURE, c.url}};
        EXPECT_EQ(fake_rtc::calls(), expected);
    }
}

} // namespace

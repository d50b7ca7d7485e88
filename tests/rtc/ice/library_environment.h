// Included once by every test program that runs agents: the library's loop thread
// must be stopped and joined before the process exits.
#pragma once

#include "rtc/rtc.h"

#include <gtest/gtest.h>

namespace rtc::ice::testing {

class StopLibraryAtExit : public ::testing::Environment {
public:
    void TearDown() override { rtcCleanup(); }
};

inline ::testing::Environment *const stop_library_at_exit = ::testing::AddGlobalTestEnvironment(new StopLibraryAtExit);

} // namespace rtc::ice::testing

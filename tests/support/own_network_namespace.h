// For test programs whose tests all share one network namespace of their own: entered
// before the first test, and so before the library starts its threads, which stay in the
// namespace they start in. Without root the tests run on the host's loopback. Register
// it with ::testing::AddGlobalTestEnvironment(new test_support::OwnNetworkNamespace).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/network_namespace.h"

namespace test_support {

class OwnNetworkNamespace : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string why_not = enter_fresh_network_namespace();
        if (!why_not.empty())
            std::printf("on the host's loopback: %s\n", why_not.c_str());
    }
};

} // namespace test_support

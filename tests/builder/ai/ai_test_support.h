#pragma once
// Every AI test talks to the in-process peer only: the fixture clears the AI variables of the
// environment, points the local-gateway probe at a closed port, gives the client short time-outs
// and a clock of its own, so the caches of an earlier test are stale.
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "builder/ai/ai_client.h"
#include "peers/messages_api_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {

// One AI variable of the environment: cleared for the test, restored afterwards.
struct AiEnvVar {
    const char* name;
    ScopedEnv restore{name, nullptr};
    void set(const std::string& v) const { ::setenv(name, v.c_str(), 1); }
};

struct AiFixture : ::testing::Test {
    AiEnvVar gateway{"VELQUOR_AI_URL"}, key{"ANTHROPIC_API_KEY"}, base_url{"ANTHROPIC_BASE_URL"};
    std::atomic<double> now{0};
    void SetUp() override {
        // Far below the wall clock, and later than every earlier test's entries.
        static double base = 1.0e9;
        base += 1.0e5;
        now = base;
        ai_client::set_clock([this] { return now.load(); });
        ai_client::set_local_gateway_port(MessagesApiPeer::refused_port());
        ai_client::ClientOptions fast;
        fast.connect_timeout_s = 2.0;
        fast.timeout_s = 5.0;
        fast.initial_retry_delay_s = 0.01;
        fast.max_retry_delay_s = 0.05;
        ai_client::set_client_options(fast);
    }
    void TearDown() override {
        ai_client::set_clock(nullptr);
        ai_client::set_local_gateway_port(ai_client::LOCAL_GATEWAY_PORT);
        ai_client::set_client_options(ai_client::ClientOptions{});
    }
};

}  // namespace velquor::test

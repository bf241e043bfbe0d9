// The prompt-cache keep-alive while the model's question waits for the user: how often it goes,
// what it sends, how it is counted, and when it stops. These tests start real threads against the
// in-process peer; they are the ones to run under ThreadSanitizer.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "builder/ai/builder_agent_support.h"
#include "support/test_log.h"
#include "support/wait.h"

using namespace velquor;
using namespace velquor::test::builder;
namespace ai_builder = velquor::ai_builder;

namespace {

double steady_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Turn 1 asks a question; the turn after the answer finishes. A keep-alive is answered with an
// empty reply billed as a cache read.
Peer::Step asking_then_finishing(Json keepalive_usage = Peer::usage(0, 0, 5000, 0)) {
    return by_body([keepalive_usage](const Json& body) {
        if (is_keepalive(body)) return reply(Json::array(), "max_tokens", keepalive_usage);
        if (body["messages"].size() == 1)
            return reply(Json::array({tool_use("toolu_01", "ask_user",
                                               Json{{"question", "Which tank first?"}, {"options", Json::array({"T1", "T2"})}})}));
        return reply(Json::array({tool_use("toolu_02", "finish", Json{{"summary", "Used " + last_results(body)[0]["content"].get<std::string>()}})}));
    });
}

}  // namespace

// An answer after 2.5 intervals: exactly two keep-alives, each the last request with max_tokens 0
// and nothing else changed, counted apart from the model calls.
TEST_F(BuilderAgent, KeepAliveTwiceForAnAnswerAfterTwoAndAHalfIntervals) {
    Peer peer({asking_then_finishing()});
    use(peer);
    double asked_at = 0;
    std::vector<std::string> seen_options;
    auto agent = make([&](const std::string& q, const std::vector<std::string>& options) {
        EXPECT_EQ(q, "Which tank first?");
        seen_options = options;
        asked_at = steady_now();
        sleep_s(2.5 * INTERVAL);
        return std::string("T2");
    });
    agent->run("Build.");

    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 4u);
    const auto times = peer.arrival_times();
    std::string expected = reqs[0].body;
    const std::string full = "\"max_tokens\":16000", none = "\"max_tokens\":0";
    expected.replace(expected.find(full), full.size(), none);
    for (std::size_t i : {1u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reqs[i].body, expected);  // the same messages, byte for byte
    }
    EXPECT_GE(times[1] - asked_at, 0.9 * INTERVAL);
    EXPECT_GE(times[2] - times[1], 0.9 * INTERVAL);
    EXPECT_EQ(reqs[3].json()["max_tokens"], 16000);
    EXPECT_EQ(seen_options, (std::vector<std::string>{"T1", "T2"}));
    EXPECT_EQ(agent->calls(), 2);
    EXPECT_EQ(agent->keepalives(), 2);
    EXPECT_EQ(agent->tokens()["cache_read"], 400 * 2 + 5000 * 2);
    EXPECT_EQ(events.of("usage").size(), 4u);
    EXPECT_EQ(events.last()->data, "Used T2");
    const std::string breakdown = agent->cost_breakdown();
    EXPECT_EQ(breakdown.substr(0, breakdown.find(", estimated")),
              "Model claude-sonnet-5-5, effort high: 2 AI calls + 2 cache keep-alives");
}

// Keep-alives stop once the run's cost reaches its limit, however long the question stays open.
TEST_F(BuilderAgent, KeepAliveStopsAtTheCreditLimit) {
    Peer peer({asking_then_finishing(Peer::usage(0, 0, 100000, 0))});  // 0.01 USD each
    use(peer);
    BuilderAgentOptions o;
    o.max_cost_usd = 0.005;  // above the first turn, below one keep-alive
    auto agent = make([&](const std::string&, const std::vector<std::string>&) {
        sleep_s(4.5 * INTERVAL);
        return std::string("T1");
    }, o);
    agent->run("Build.");
    EXPECT_EQ(keepalives(peer).size(), 1u);
    EXPECT_EQ(agent->keepalives(), 1);
    EXPECT_EQ(events.last()->kind, "stopped");
    EXPECT_EQ(events.last()->data, "Stopped: the limit of 0.5 AI credits for one run was reached.");
}

// At most eight keep-alives per open question; the next question gets its own eight.
TEST_F(BuilderAgent, KeepAliveAtMostEightTimesPerQuestion) {
    constexpr double fast = 0.03;
    Peer peer({by_body([](const Json& body) {
        if (is_keepalive(body)) return reply(Json::array(), "max_tokens", Peer::usage(0, 0, 10, 0));
        const std::size_t n = body["messages"].size();
        if (n < 5) return reply(Json::array({tool_use("toolu_0" + std::to_string(n), "ask_user", Json{{"question", "Go on?"}})}));
        return reply(Json::array({tool_use("toolu_09", "finish", Json{{"summary", "ok"}})}));
    })});
    use(peer);
    int question = 0;
    Agent* self = nullptr;
    auto agent = make([&](const std::string&, const std::vector<std::string>& options) {
        EXPECT_TRUE(options.empty());
        ++question;
        const int want = question == 1 ? 8 : 9;
        EXPECT_TRUE(test::wait_until([&] { return self->keepalives() >= want; }, std::chrono::milliseconds(10000)));
        if (question == 1) sleep_s(10 * fast);  // long past the eighth: no ninth comes
        return std::string("yes");
    });
    self = agent.get();
    agent->keepalive_s = fast;
    agent->run("Build.");
    EXPECT_EQ(question, 2);
    EXPECT_EQ(events.last()->kind, "finished");
    std::size_t first_question = 0, second_question = 0;
    for (const Json& b : keepalives(peer)) (b["messages"].size() == 1 ? first_question : second_question) += 1;
    EXPECT_EQ(first_question, 8u);
    EXPECT_GE(second_question, 1u);
    EXPECT_GE(agent->keepalives(), 9);
}

// Without an ask callback no keep-alive starts, even while a tool blocks; a cancel while asking
// ends the keep-alive before it sends anything.
TEST_F(BuilderAgent, KeepAliveNeverWithoutAnAskCallbackOrAfterCancel) {
    {
        Peer peer({asking_then_finishing()});
        use(peer);
        tools.answer = [](const std::string& name, const Json&, const AskUser& ask) {
            EXPECT_FALSE(ask);
            if (name == "finish") return ToolResult{"OK", false, true};
            sleep_s(2.5 * INTERVAL);
            return ToolResult{"No user is available -- decide sensibly, note the assumption, carry on.", false, false};
        };
        Agent agent(tools.runner(), events.sink());
        agent.keepalive_s = INTERVAL;
        agent.run("Build.");
        EXPECT_EQ(peer.requests().size(), 2u);
        EXPECT_EQ(events.last()->kind, "finished");
        tools.answer = nullptr;
    }
    {
        Peer peer({asking_then_finishing()});
        use(peer);
        Agent* self = nullptr;
        auto agent = make([&](const std::string&, const std::vector<std::string>&) {
            self->cancel();
            sleep_s(2.5 * INTERVAL);
            return std::string("T1");
        });
        self = agent.get();
        agent->run("Build.");
        EXPECT_EQ(peer.requests().size(), 1u);
        EXPECT_EQ(agent->keepalives(), 0);
        EXPECT_EQ(events.last()->data, "Stopped by the user.");
    }
}

// The run ends while a keep-alive waits for its reply: the request is aborted and the thread
// joined before the ledger run closes, so nothing is booked after the run and nothing outlives
// the agent.
TEST_F(BuilderAgent, KeepAliveUnderWayIsAbortedWhenTheRunEnds) {
    Peer::Step hanging;
    hanging.make = [](const Peer::Request& r) {
        Peer::Step s = asking_then_finishing().make(r);
        if (is_keepalive(r.json())) s.delay_s = 60;
        return s;
    };
    Peer peer({hanging});
    use(peer);
    BuilderAgentOptions o;
    o.usage_project = project();
    auto agent = make([&](const std::string&, const std::vector<std::string>&) {
        EXPECT_TRUE(test::wait_until([&] { return keepalives(peer).size() == 1; }));
        return std::string("T1");
    }, o);
    const double t0 = steady_now();
    agent->run("Build.");
    // The client's own time-out is 5 s: the run did not wait for the reply.
    EXPECT_LT(steady_now() - t0, 4.0);
    EXPECT_EQ(events.last()->data, "Used T1");
    const std::size_t n_events = events.all().size();
    agent.reset();
    EXPECT_EQ(events.all().size(), n_events);
    const auto runs = ai_usage::LEDGER.runs(project());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["calls"], 2);
    EXPECT_NE(runs[0]["ended"], "");
}

// A keep-alive the service refuses ends quietly: no event, no retry, the run goes on, and the log
// line never carries the key.
TEST_F(BuilderAgent, KeepAliveThatFailsEndsOnlyItself) {
    const std::string secret = "sk-ant-api03-KEEPALIVE-SECRET";
    Peer::Step refusing;
    refusing.make = [&](const Peer::Request& r) {
        if (is_keepalive(r.json())) return Peer::api_error(400, "invalid_request_error", "max_tokens: must be at least 1 (key " + secret + ")");
        return asking_then_finishing().make(r);
    };
    Peer peer({refusing});
    use(peer);
    test::LogCapture log;
    BuilderAgentOptions o;
    o.api_key = secret;
    auto agent = make([&](const std::string&, const std::vector<std::string>&) {
        sleep_s(2.5 * INTERVAL);
        return std::string("T2");
    }, o);
    agent->run("Build.");
    EXPECT_EQ(keepalives(peer).size(), 1u);
    EXPECT_EQ(agent->keepalives(), 0);
    EXPECT_EQ(events.of("usage").size(), 2u);
    EXPECT_EQ(events.last()->data, "Used T2");
    EXPECT_EQ(log.count("velquor.ai_builder", "INFO", "keep-alive failed"), 1);
    EXPECT_EQ(log.text().find(secret), std::string::npos);
    EXPECT_NE(log.text().find("max_tokens: must be at least 1"), std::string::npos);
}

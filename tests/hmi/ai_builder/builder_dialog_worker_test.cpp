// The thread of a builder run against the in-process Messages peer: the agent's events reach the
// GUI thread through the worker's signal, and a failed run ends with one "error" event whose text
// is the service's own message, the unreachable text, or the failure's kind and text.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "builder/ai/ai_client.h"
#include "builder/ai/builder_agent_support.h"
#include "hmi/ai_builder/dialog.h"

namespace {

using namespace velquor;
using namespace velquor::test::builder;

struct BuilderDialogWorker : BuilderAgentFixture {
    // Runs one agent run on a Worker and returns the events the GUI thread received, in order.
    std::vector<std::pair<std::string, Json>> run_on_worker(const std::string& task) {
        std::vector<std::pair<std::string, Json>> got;
        std::unique_ptr<ai_builder::Worker> worker;
        ai_builder::EventSink forward = [&](const std::string& k, const Json& d) { worker->sink()(k, d); };
        Agent agent(tools.runner(), forward, options());
        worker = std::make_unique<ai_builder::Worker>(&agent, task);
        QObject receiver;
        QObject::connect(
            worker.get(), &ai_builder::Worker::event, &receiver,
            [&](const QString& kind, const Json& data) { got.emplace_back(kind.toStdString(), data); },
            Qt::QueuedConnection);
        worker->start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!worker->isFinished() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(worker->wait(5000));
        QCoreApplication::processEvents();
        return got;
    }
};

TEST_F(BuilderDialogWorker, AFinishedRunsEventsArriveOnTheGuiThread) {
    Peer peer({Peer::reply(reply(Json::array({tool_use("toolu_01", "finish", Json{{"summary", "All built."}})})))});
    use(peer);
    const auto got = run_on_worker("Build.");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().first, "finished");
    EXPECT_EQ(got.back().second, "All built.");
    for (const auto& [kind, data] : got) EXPECT_NE(kind, "error") << data;
}

TEST_F(BuilderDialogWorker, AFailedRunEndsWithOneErrorEvent) {
    {
        Peer peer({Peer::api_error(400, "invalid_request_error", "prompt is too long: 250000 tokens")});
        use(peer);
        const auto got = run_on_worker("Build.");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, "error");
        EXPECT_EQ(got[0].second, "prompt is too long: 250000 tokens");
    }
    {
        // An error answer without a message: the failure's kind and its text.
        Peer peer({Peer::raw(400, R"({"type": "error"})", {{"content-type", "application/json"}})});
        use(peer);
        const auto got = run_on_worker("Build.");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, "error");
        EXPECT_TRUE(got[0].second.get<std::string>().starts_with("BadRequestError: ")) << got[0].second;
    }
}

TEST(BuilderDialogWorkerText, FailuresReadAsTheUserShouldSeeThem) {
    using namespace velquor::ai_client;
    const struct {
        std::exception_ptr error;
        std::string expected;
    } cases[] = {
        {std::make_exception_ptr(AIUnavailable("No AI path is set up.")), "No AI path is set up."},
        {std::make_exception_ptr(ApiStatusError(529, "{}", "Error code: 529", "Overloaded")), "Overloaded"},
        {std::make_exception_ptr(ApiConnectionError("Connection refused")), unreachable_message()},
        {std::make_exception_ptr(ApiTimeoutError("timed out")), unreachable_message()},
        {std::make_exception_ptr(std::runtime_error("disk full")), "runtime_error: disk full"},
        {std::make_exception_ptr(ai_builder::BridgeClosed()),
         "BridgeClosed: The builder window was closed; the run is cancelled."},
    };
    for (const auto& c : cases) EXPECT_EQ(ai_builder::run_failure_text(c.error), c.expected);
}

}  // namespace

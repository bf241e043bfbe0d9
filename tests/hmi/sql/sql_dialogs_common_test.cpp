// The probe watcher and the small shared helpers of the SQL dialogs.
#include <gtest/gtest.h>

#include <QObject>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hmi/sql/sql_dialogs_common.h"

using namespace velquor;
using namespace velquor::sql;
using logic::SqlFuture;
using logic::SqlResult;

namespace {

struct Delivery {
    std::string tag;
    bool has_result;
    std::string error;
};

// Its what() is empty, so the watcher has no message to hand on and the test expects the type name
// in the error text instead.
struct EmptyWhat : std::runtime_error {
    EmptyWhat() : std::runtime_error("") {}
};

class FutureWatcherTest : public ::testing::Test {
protected:
    // Must be declared before the watcher, whose initializer takes owner.get(); it is then also
    // destroyed after it.
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    FutureWatcher watcher{owner.get()};
    std::vector<Delivery> got;

    // The tag is copied into the callback, which may run long after this call. Deliveries land in
    // got in the order they happen.
    FutureWatcher::Callback record(std::string tag) {
        return [this, tag](std::optional<SqlResult> r, std::string err) { got.push_back({tag, r.has_value(), err}); };
    }
    static std::shared_ptr<SqlFuture> finished() {
        auto f = std::make_shared<SqlFuture>();
        f->set_result(SqlResult{});
        return f;
    }
    // Turns the event loop in 10 ms slices, at most 100 of them, so a lost delivery fails after
    // about a second. More than n entries also pass; a test that needs an exact count checks
    // got.size() itself.
    bool wait_for(std::size_t n) {
        for (int i = 0; i < 100 && got.size() < n; ++i) QTest::qWait(10);
        return got.size() >= n;
    }
};

TEST_F(FutureWatcherTest, FinishedFutureIsDeliveredAtNextTickNotInsideWatch) {
    watcher.watch(finished(), record("a"));
    // The callback appends as soon as it is called, so an empty list proves that watch() did not
    // call it.
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(watcher.polling());
    ASSERT_TRUE(wait_for(1));
    EXPECT_TRUE(got[0].has_result);
    EXPECT_EQ(got[0].error, "");  // success with no rows still has empty error text
    EXPECT_FALSE(watcher.polling());
    EXPECT_EQ(watcher.pending(), 0u);

    watcher.watch(finished(), record("b"));  // a later watch starts it again
    EXPECT_TRUE(watcher.polling());
    ASSERT_TRUE(wait_for(2));
}

TEST_F(FutureWatcherTest, YoungerJobFinishingFirstIsNotHeldBack) {
    auto first = std::make_shared<SqlFuture>();
    auto second = std::make_shared<SqlFuture>();
    watcher.watch(first, record("first"));
    watcher.watch(second, record("second"));
    // The older future is still open here, so a queue that waited for its head would deliver
    // nothing.
    second->set_result(SqlResult{});
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(got[0].tag, "second");
    EXPECT_EQ(watcher.pending(), 1u);
    EXPECT_TRUE(watcher.polling());
    first->set_failure(std::make_exception_ptr(std::runtime_error("login refused")));
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(got[1].tag, "first");
    EXPECT_FALSE(got[1].has_result);
    EXPECT_EQ(got[1].error, "login refused");
    EXPECT_FALSE(watcher.polling());
}

TEST_F(FutureWatcherTest, FailureWithEmptyTextGivesTheTypeName) {
    auto f = std::make_shared<SqlFuture>();
    f->set_failure(std::make_exception_ptr(EmptyWhat{}));
    watcher.watch(f, record("x"));
    ASSERT_TRUE(wait_for(1));
    EXPECT_FALSE(got[0].has_result);
    // Compilers spell type names differently and may add the namespace, so only a part of the text
    // is searched for.
    EXPECT_NE(got[0].error.find("EmptyWhat"), std::string::npos) << got[0].error;
}

TEST_F(FutureWatcherTest, CallbackWatchingAgainIsServedInTheSamePass) {
    auto later = std::make_shared<SqlFuture>();
    watcher.watch(finished(), [&](std::optional<SqlResult>, std::string) {
        // This runs inside a delivery, so both watch() calls add futures while the watcher is
        // still working through its own.
        got.push_back({"outer", true, ""});
        watcher.watch(finished(), record("inner-done"));
        watcher.watch(later, record("inner-pending"));
    });
    ASSERT_TRUE(wait_for(2));
    ASSERT_EQ(got.size(), 2u);  // outer and the already finished inner one, in one pass
    EXPECT_EQ(got[1].tag, "inner-done");
    EXPECT_TRUE(watcher.polling());
    later->set_result(SqlResult{});
    ASSERT_TRUE(wait_for(3));
    EXPECT_EQ(got[2].tag, "inner-pending");
}

TEST_F(FutureWatcherTest, NothingIsDeliveredAfterTheOwnerIsGone) {
    auto f = std::make_shared<SqlFuture>();
    auto other_owner = std::make_unique<QObject>();
    auto w = std::make_unique<FutureWatcher>(other_owner.get());
    w->watch(f, record("late"));
    other_owner.reset();  // destroys the timer with it
    f->set_result(SqlResult{});
    QTest::qWait(150);
    EXPECT_TRUE(got.empty());
}

TEST(SqlDialogsHelpers, IsLocalServer) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"localhost", true},         {"LocalHost\\SQLEXPRESS", true}, {" 127.0.0.1 ,1433", true},
        {"::1", true},               {"localhost,1433\\X", true},     {".", false},
        {"(local)", false},          {"127.0.0.2", false},            {"db01", false},
        {"", false},                 {"mylocalhost", false},          {"192.168.1.10\\SQLEXPRESS", false},
    };
    for (const auto& [server, local] : cases) EXPECT_EQ(is_local_server(server), local) << server;
}

TEST(SqlDialogsHelpers, DefaultConnectionIsAFreshCopy) {
    Json a = default_connection();
    a["server"] = "changed";
    Json b = default_connection();
    // Comparing the dumped text checks the key order as well as the values. The double backslash
    // is the JSON escape for a single one.
    EXPECT_EQ(b.dump(), R"({"server":"localhost\\SQLEXPRESS","database":"","windows_auth":true,"timeout_s":10,"login_timeout_s":5})");
}

}  // namespace

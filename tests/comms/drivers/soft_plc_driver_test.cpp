#include "comms/drivers/soft_plc_driver.h"

#include <gtest/gtest.h>

#include "comms/comms_test_support.h"
#include "core/tag_value.h"
#include "comms/soft_plc_retention_db.h"

using namespace velquor;
using namespace velquor::test;
namespace store = velquor::soft_plc_retention_db;
namespace fs = std::filesystem;

namespace {

constexpr double FAST_FLUSH_S = 0.05;

// Records every call a subscriber gets, with the thread it came on.
struct Calls {
    std::mutex m;
    std::vector<Json> values;
    std::vector<std::thread::id> threads;
    BaseDriver::ValueCallback cb() {
        return [this](const Json& v) {
            std::lock_guard lock(m);
            values.push_back(v);
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::size_t size() {
        std::lock_guard lock(m);
        return values.size();
    }
    std::vector<Json> all() {
        std::lock_guard lock(m);
        return values;
    }
};

// Waits for `n` poll cycles to pass after the call (has_answered and time tell them apart).
void let_cycles_pass(int n = 4) { std::this_thread::sleep_for(std::chrono::milliseconds(5 * n + 10)); }

class SoftPlcDriverTest : public ::testing::Test {
protected:
    void TearDown() override { store::close_database(); }
    TempDir dir;
    fs::path db() const { return dir / "Line_soft_plc_retain.db"; }
};

}  // namespace

TEST(SoftPlcDriver, ValueStoreReadsZeroUntilWritten) {
    SoftPlcDriver plc;
    EXPECT_TRUE(plc.is_connected());
    EXPECT_EQ(plc.read_tag("N7:0"), Json(0));
    plc.write_tag("N7:0", 7);
    EXPECT_EQ(plc.read_tag("N7:0"), Json(7));
    EXPECT_TRUE(plc.connect(Json{{"anything", 1}}));
    EXPECT_EQ(plc.read_tag("N7:0"), Json(7));
    EXPECT_EQ(plc.read_tag("n7:0"), Json(0));  // exact addresses
    EXPECT_EQ(plc.last_error(), "");
}

TEST(SoftPlcDriver, EachSubscriptionIsAnnouncedOnceOnThePollThread) {
    Calls a;
    Calls b;
    SoftPlcDriver plc;
    plc.write_tag("A", 5);
    plc.subscribe("A", a.cb());
    EXPECT_EQ(a.size(), 0u);  // nothing at once
    plc.start_polling({"A"}, 5);
    ASSERT_TRUE(wait_until([&] { return a.size() == 1; }));
    let_cycles_pass();
    EXPECT_EQ(a.all(), std::vector<Json>{Json(5)});
    EXPECT_NE(a.threads[0], std::this_thread::get_id());

    plc.subscribe("A", b.cb());  // makes A pending again: both are called once
    ASSERT_TRUE(wait_until([&] { return b.size() == 1; }));
    let_cycles_pass();
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 1u);

    plc.write_tag("A", 6);  // writes reach subscribers at once, on the writer's thread
    EXPECT_EQ(a.all().back(), Json(6));
    EXPECT_EQ(b.all().back(), Json(6));
}

TEST(SoftPlcDriver, AWriteBeforeTheAnnouncementTakesItsPlace) {
    Calls a;
    SoftPlcDriver plc;
    plc.subscribe("A", a.cb());
    plc.write_tag("A", 9);
    EXPECT_EQ(a.all(), std::vector<Json>{Json(9)});
    plc.start_polling({"A"}, 5);
    ASSERT_TRUE(wait_until([&] { return plc.has_answered(); }));
    let_cycles_pass();
    EXPECT_EQ(a.size(), 1u);
}

TEST(SoftPlcDriver, OnlyAddressesOfThePollListAreAnnounced) {
    Calls off, twice;
    Calls later;
    SoftPlcDriver plc;
    plc.subscribe("Off", off.cb());
    plc.subscribe("Twice", twice.cb());
    plc.start_polling({"Twice", "Twice"}, 5);
    ASSERT_TRUE(wait_until([&] { return twice.size() == 1; }));
    let_cycles_pass();
    EXPECT_EQ(twice.size(), 1u);  // listed twice, announced once
    EXPECT_EQ(off.size(), 0u);
    plc.write_tag("Off", 1);
    EXPECT_EQ(off.size(), 1u);

    // Restarting announces only what was subscribed while stopped.
    plc.stop_polling();
    EXPECT_FALSE(plc.poll_thread_alive());
    plc.subscribe("Off", later.cb());
    plc.start_polling({"Twice", "Off"}, 5);
    ASSERT_TRUE(wait_until([&] { return later.size() == 1; }));
    let_cycles_pass();
    EXPECT_EQ(twice.size(), 1u);
    EXPECT_EQ(off.size(), 2u);
}

TEST(SoftPlcDriver, EmptyPollListStillCountsGoodCycles) {
    SoftPlcDriver plc;
    int reports = 0;
    plc.set_connection_status_callback([&](bool) { ++reports; });
    plc.start_polling({}, 5);
    ASSERT_TRUE(wait_until([&] { return plc.has_answered(); }));
    EXPECT_EQ(plc.consecutive_failed_cycles(), 0);
    EXPECT_TRUE(plc.poll_thread_alive());
    plc.stop_polling();
    EXPECT_EQ(reports, 0);
}

TEST(SoftPlcDriver, AFailingSubscriberDoesNotEndTheAnnouncements) {
    LogCapture log;
    Calls good;
    SoftPlcDriver plc;
    plc.subscribe("Bad", [](const Json&) { throw std::runtime_error("screen closed"); });
    plc.subscribe("Good", good.cb());
    plc.start_polling({"Bad", "Good"}, 5);
    ASSERT_TRUE(wait_until([&] { return good.size() == 1; }));
    EXPECT_TRUE(plc.poll_thread_alive());
    EXPECT_EQ(log.count("velquor.comms.SoftPlcDriver", "WARNING", "screen closed"), 1);
}

TEST_F(SoftPlcDriverTest, PreloadedValuesAreReadableButNeitherAnnouncedAsWritesNorSaved) {
    Calls a;
    SoftPlcDriver plc(FAST_FLUSH_S);
    plc.subscribe("A", a.cb());
    plc.preload_retentive_values(Json{{"A", 12}, {"B", "x"}});
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(plc.read_tag("A"), Json(12));
    plc.set_retentive_tags({"A", "B"}, db());
    plc.flush_retention_now();
    EXPECT_FALSE(fs::exists(db()));
    EXPECT_THROW(plc.preload_retentive_values(Json::array()), std::invalid_argument);
}

TEST_F(SoftPlcDriverTest, OnlyRetentiveAddressesAreSavedWithTheirLatestValue) {
    SoftPlcDriver plc(3600);  // no automatic flush during the test
    plc.set_retentive_tags({"A"}, db());
    plc.write_tag("A", 1);
    plc.write_tag("A", 2);
    plc.write_tag("B", 3);
    plc.flush_retention_now();
    EXPECT_EQ(store::load_values(db()), (std::map<std::string, std::string>{{"A", "2"}}));
    plc.write_tag("A", 2.5);
    plc.flush_retention_now();
    EXPECT_EQ(store::load_values(db()).at("A"), "2.5");
}

TEST_F(SoftPlcDriverTest, FlushWithoutRetentionOrDirtyValuesCreatesNothing) {
    SoftPlcDriver plc(FAST_FLUSH_S);
    plc.write_tag("A", 1);
    plc.flush_retention_now();  // never armed
    plc.set_retentive_tags({"A"}, db());
    plc.flush_retention_now();  // armed, nothing dirty
    EXPECT_FALSE(fs::exists(db()));
    plc.disconnect();
    plc.write_tag("A", 2);
    plc.flush_retention_now();  // off again after disconnect
    EXPECT_FALSE(fs::exists(db()));
}

TEST_F(SoftPlcDriverTest, TheFlushThreadSavesEveryInterval) {
    SoftPlcDriver plc(FAST_FLUSH_S);
    plc.set_retentive_tags({}, db());  // empty: no flush thread
    plc.write_tag("A", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(db()));
    plc.set_retentive_tags({"A"}, db());
    plc.set_retentive_tags({"A"}, db());
    plc.write_tag("A", 5);
    ASSERT_TRUE(wait_until([&] { return fs::exists(db()) && store::load_values(db()).count("A"); }));
    EXPECT_EQ(store::load_values(db()).at("A"), "5");
    plc.write_tag("A", 6);
    ASSERT_TRUE(wait_until([&] { return store::load_values(db()).at("A") == "6"; }));
}

TEST_F(SoftPlcDriverTest, AFailedSaveKeepsValuesDirtyWarnsAndIsRetried) {
    LogCapture log;
    const fs::path blocker = dir / "blocker";
    write_file(blocker, "not a folder");
    const fs::path path = blocker / "retain.db";
    SoftPlcDriver plc(FAST_FLUSH_S);
    plc.set_retentive_tags({"A"}, path);
    plc.write_tag("A", 41);
    ASSERT_TRUE(wait_until([&] {
        return log.count("velquor.comms.SoftPlcDriver", "WARNING", "saving retentive values failed") == 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // more failed attempts, one warning
    EXPECT_EQ(log.count("velquor.comms.SoftPlcDriver", "WARNING", "saving retentive values failed"), 1);
    fs::remove(blocker);
    plc.write_tag("B", 1);  // not retentive: the retry comes from the kept dirty mark alone
    ASSERT_TRUE(wait_until([&] { return fs::exists(path); }));
    ASSERT_TRUE(wait_until([&] { return store::load_values(path).count("A") == 1; }));
    EXPECT_EQ(store::load_values(path).at("A"), "41");
    EXPECT_TRUE(wait_until([&] { return log.count("velquor.comms.SoftPlcDriver", "INFO", "saved again") == 1; }));
}

TEST_F(SoftPlcDriverTest, ASynchronousFlushFailureIsThrownAndTheValuesStayDirty) {
    const fs::path blocker = dir / "blocker";
    write_file(blocker, "not a folder");
    SoftPlcDriver plc(3600);
    plc.set_retentive_tags({"A"}, blocker / "retain.db");
    plc.write_tag("A", 3);
    EXPECT_THROW(plc.flush_retention_now(), fs::filesystem_error);
    fs::remove(blocker);
    plc.flush_retention_now();
    EXPECT_EQ(store::load_values(blocker / "retain.db").at("A"), "3");
}

TEST_F(SoftPlcDriverTest, DisconnectStopsPollingSavesAndTurnsRetentionOff) {
    SoftPlcDriver plc(3600);
    plc.set_retentive_tags({"A"}, db());
    plc.start_polling({"A"}, 5);
    plc.write_tag("A", 8);
    plc.disconnect();
    EXPECT_FALSE(plc.poll_thread_alive());
    EXPECT_FALSE(plc.is_connected());
    EXPECT_EQ(store::load_values(db()).at("A"), "8");
    plc.write_tag("A", 9);
    plc.flush_retention_now();
    EXPECT_EQ(store::load_values(db()).at("A"), "8");
    EXPECT_EQ(plc.read_tag("A"), Json(9));
}

TEST(SoftPlcDriver, PollingAfterDisconnectReportsConnectedFromThePollThread) {
    SoftPlcDriver plc;
    plc.disconnect();
    std::atomic<int> true_reports{0};
    std::atomic<bool> on_other_thread{false};
    const auto test_thread = std::this_thread::get_id();
    plc.set_connection_status_callback([&](bool c) {
        if (c) ++true_reports;
        on_other_thread = std::this_thread::get_id() != test_thread;
    });
    plc.start_polling({}, 5);
    ASSERT_TRUE(wait_until([&] { return true_reports == 1; }));
    EXPECT_TRUE(plc.is_connected());
    EXPECT_TRUE(on_other_thread);
    plc.stop_polling();
}

TEST_F(SoftPlcDriverTest, RetentiveValuesSurviveARestart) {
    {
        SoftPlcDriver plc(FAST_FLUSH_S);
        plc.connect();
        plc.set_retentive_tags({"Recipe.Speed", "Count", "Mode"}, db());
        plc.write_tag("Recipe.Speed", 12.5);
        plc.write_tag("Count", 42);
        plc.write_tag("Mode", "AUTO");
        plc.write_tag("Scratch", 1);
        plc.disconnect();
    }
    store::close_database();  // as a new process would find it

    // The next run loads the texts, converts them to the tags' types and preloads them.
    const auto stored = store::load_values(db());
    Json restored = Json::object();
    restored["Recipe.Speed"] = *float_from_text(stored.at("Recipe.Speed"));
    restored["Count"] = *int_from_text(stored.at("Count"));
    restored["Mode"] = stored.at("Mode");
    EXPECT_EQ(stored.count("Scratch"), 0u);

    Calls speed;
    SoftPlcDriver plc(FAST_FLUSH_S);
    plc.connect();
    plc.preload_retentive_values(restored);
    plc.set_retentive_tags({"Recipe.Speed", "Count", "Mode"}, db());
    plc.subscribe("Recipe.Speed", speed.cb());
    plc.start_polling({"Recipe.Speed"}, 5);
    ASSERT_TRUE(wait_until([&] { return speed.size() == 1; }));
    EXPECT_EQ(speed.all()[0], Json(12.5));
    EXPECT_EQ(plc.read_tag("Count"), Json(42));
    EXPECT_EQ(plc.read_tag("Mode"), Json("AUTO"));
    EXPECT_EQ(plc.read_tag("Scratch"), Json(0));
}

TEST_F(SoftPlcDriverTest, DestroyingTheDriverSavesWhatIsDirty) {
    {
        SoftPlcDriver plc(3600);
        plc.set_retentive_tags({"A"}, db());
        plc.write_tag("A", 4);
    }
    EXPECT_EQ(store::load_values(db()).at("A"), "4");
}

TEST_F(SoftPlcDriverTest, ConcurrentWritersFlushesAndAnnouncementsEndOnTheLatestValues) {
    SoftPlcDriver plc(0.005);
    std::unordered_set<std::string> retentive;
    std::vector<std::string> tags;
    for (int k = 0; k < 20; ++k) {
        tags.push_back("R" + std::to_string(k));
        retentive.insert(tags.back());
    }
    plc.set_retentive_tags(retentive, db());
    std::atomic<int> calls{0};
    plc.start_polling(tags, 1);
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string& tag = tags[(t * 5 + i) % 5 + t * 5];
                if (i % 10 == 0) plc.subscribe(tag, [&](const Json&) { ++calls; });
                plc.write_tag(tag, i);
                if (i % 50 == 0) plc.flush_retention_now();
            }
        });
    }
    writers.clear();
    plc.disconnect();
    const auto stored = store::load_values(db());
    for (int t = 0; t < 4; ++t) {
        for (int k = 0; k < 5; ++k) {
            const std::string tag = tags[t * 5 + k];
            EXPECT_EQ(stored.at(tag), value_to_text(plc.read_tag(tag).value())) << tag;
        }
    }
    EXPECT_GT(calls.load(), 0);
}

// Writes that do not take: refused at once when the device's link is known down, or failed after
// they were sent. Either way no reader (screens, the web viewer, the OPC UA server) is left with
// the written value, the log names the tag and the value, and the operator is told.
#include <gtest/gtest.h>

#include <mutex>

#include "support/test_log.h"
#include "tag_io_test_support.h"

namespace velquor::test {
namespace {

using Shown = std::vector<std::pair<std::string, Json>>;

// A rig whose tag servers record what they were handed, with the main PLC and device "dev1" up.
struct FailureRig : RouterRig {
    std::shared_ptr<FakeDriver> plc = use_fake_driver();
    std::shared_ptr<FakeDriver> dev = connect_device();
    Shown web;
    Shown opcua;

    FailureRig() {
        tags = Json::array({tag("T", "INT", {{"plc_address", "40001"}}), tag("D", "INT", {{"device_id", "dev1"}, {"plc_address", "HR:1"}}),
                            tag("W", "INT", {{"plc_address", "MW4"}}), bit("W.B3", "W", 3)});
        router.set_consumer(TagConsumer::WebViewer, [this](const std::string& n, const Json& v) { web.emplace_back(n, v); });
        router.set_consumer(TagConsumer::OpcUaServer, [this](const std::string& n, const Json& v) { opcua.emplace_back(n, v); });
        router.opcua_exposed = {"T", "D", "W.B3"};
        router.subscribe_tags({"T", "D", "W", "W.B3"}, false);
    }
    // The link answers nothing any more. Its poll loop (dev1's, and the main PLC's that the
    // subscription started) is stopped first, so that no cycle of its own ends after these and
    // brings the link back.
    void take_down(FakeDriver& d) {
        d.stop_polling();
        for (int i = 0; i < BaseDriver::DISCONNECT_AFTER_FAILED_CYCLES; ++i) d.cycle(false);
    }
    // The devices' values, as their polls bring them.
    void poll_values(int t, int d, int w) {
        router.on_tag_received("T", t);
        router.on_tag_received("D", d);
        router.on_tag_received("W", w);
        router.on_tag_received("W.B3", w);
        host.shown.clear();
        web.clear();
        opcua.clear();
    }
    static bool holds(const Shown& seen, const std::string& name, const Json& value) {
        return std::find(seen.begin(), seen.end(), std::pair<std::string, Json>{name, value}) != seen.end();
    }
    static std::optional<Json> last(const Shown& seen, const std::string& name) {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->first == name) return it->second;
        return std::nullopt;
    }
};

// The link is known down: the write goes nowhere, nothing is cached, the screens are handed the
// device's last value again (a widget that moved by itself gives way), the tag servers never
// see the written value, and the operator hears of it; the logic's write is no operator's, so
// it is not told, but its output is forgotten so that its next scan writes it again.
TEST(TagWriteFailures, AWriteToALinkKnownDownIsRefusedAndNoReaderShowsIt) {
    struct Case {
        const char* tag;
        bool device;  // the tag's link is dev1's, else the main PLC's
        bool from_operator;
        bool dropped;  // the device manager dropped dev1's driver (a reconnect that failed)
        Json written;
        Json shown_back;
        const char* refusal;
    };
    const Case cases[] = {
        {"T", false, true, false, 9, 5, "the link to the PLC is down"},
        {"T", false, false, false, 9, 5, "the link to the PLC is down"},
        {"D", true, true, false, 9, 6, "the link to device \"Press\" is down"},
        {"D", true, false, false, 9, 6, "the link to device \"Press\" is down"},
        {"D", true, true, true, 9, 6, "the link to device \"Press\" is down"},
        {"D", true, false, true, 9, 6, "the link to device \"Press\" is down"},
        {"W.B3", false, true, false, true, false, "the link to the PLC is down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + (c.from_operator ? " from the operator" : " from the logic") +
                     (c.dropped ? ", driver dropped" : ""));
        FailureRig rig;
        rig.poll_values(5, 6, 1);
        rig.take_down(c.device ? *rig.dev : *rig.plc);
        if (c.dropped) rig.device_io.disconnect_one("dev1");
        ASSERT_TRUE(link_down_refusal(c.device ? TagRoute("dev1") : TagRoute(), rig.driver, rig.device_io));
        LogCapture log;
        if (c.from_operator) rig.router.on_widget_write(c.tag, c.written);
        else rig.router.logic_write_tag(c.tag, c.written);
        rig.settle();

        EXPECT_TRUE(rig.plc->written().empty());
        EXPECT_TRUE(rig.dev->written().empty());
        EXPECT_EQ(rig.cache.at(c.tag), c.shown_back);
        EXPECT_EQ(rig.host.shown, (Shown{{c.tag, c.shown_back}}));
        EXPECT_FALSE(FailureRig::holds(rig.web, c.tag, c.written));
        EXPECT_FALSE(FailureRig::holds(rig.opcua, c.tag, c.written));
        EXPECT_EQ(FailureRig::last(rig.opcua, c.tag), std::optional<Json>(c.shown_back)) << "a node a client wrote is set back";
        EXPECT_EQ(rig.host.count_prefix("logging:"), 0);
        const std::string line = "Write to \"" + std::string(c.tag) + "\" (value " + value_to_text(c.written) +
                                 ") refused: " + c.refusal + " -- not written.";
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
        if (c.from_operator) {
            ASSERT_EQ(rig.host.not_taken.size(), 1u);
            EXPECT_EQ(rig.host.not_taken[0], line);
        } else {
            EXPECT_TRUE(rig.host.not_taken.empty());
            EXPECT_EQ(rig.host.count_prefix("invalidate_output:" + std::string(c.tag)), 1);
        }
    }
}

// The link shown up, but the driver finds it gone as the write goes out: nothing was sent, so it
// is told in the words of a refusal for a link down, once for the outage, never as a write the
// device did not take.
TEST(TagWriteFailures, AWriteItsDriverFindsTheLinkGoneForIsToldAsRefusedForTheLinkDown) {
    for (const bool from_operator : {true, false}) {
        SCOPED_TRACE(from_operator ? "from the operator" : "from the logic");
        FailureRig rig;
        rig.poll_values(5, 6, 1);
        // No poll of its own brings the link back meanwhile.
        rig.dev->stop_polling();
        rig.dev->set_link_lost(true);
        LogCapture log;
        for (int value : {9, 10}) {
            if (from_operator) rig.router.on_widget_write("D", value);
            else rig.router.logic_write_tag("D", value);
            rig.settle();
        }
        EXPECT_TRUE(rig.dev->written().empty());
        const std::string line = "Write to \"D\" (value 9) refused: the link to device \"Press\" is down -- not written.";
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("did not take"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("(value 10)"), std::string::npos) << "one line for the outage: " << log.text();
        if (from_operator) {
            ASSERT_FALSE(rig.host.not_taken.empty());
            EXPECT_EQ(rig.host.not_taken[0], line);
        }
    }
}

// Sent, then failed: the readers saw the written value at once, as with any write, and get the
// device's value back when the failure is known: the last one a poll brought meanwhile, else
// the one the write found.
TEST(TagWriteFailures, AWriteThatFailsAfterItWasSentGivesTheReadersTheDevicesValueBack) {
    struct Case {
        const char* tag;
        const char* address;
        bool device;
        Json written;
        std::optional<Json> polled_meanwhile;
        Json back;
    };
    const Case cases[] = {
        {"T", "40001", false, 9, std::nullopt, 5},
        {"T", "40001", false, 9, Json(7), 7},
        {"D", "HR:1", true, 9, std::nullopt, 6},
        {"W.B3", "MW4", false, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + (c.polled_meanwhile ? " with a poll meanwhile" : ""));
        FailureRig rig;
        rig.poll_values(5, 6, 1);
        (c.device ? rig.dev : rig.plc)->set_failing(c.address);
        LogCapture log;
        rig.router.on_widget_write(c.tag, c.written);
        EXPECT_EQ(rig.cache.at(c.tag), c.written) << "shown at once, as every write is";
        if (c.polled_meanwhile) rig.router.on_tag_received(c.tag, *c.polled_meanwhile);
        rig.settle();

        EXPECT_EQ((c.device ? rig.dev : rig.plc)->written().size(), 1u) << "it was sent";
        EXPECT_EQ(rig.cache.at(c.tag), c.back);
        // A reader on another thread (the label bridge) reads the cache once the write is let go:
        // by then it holds the device's value, never the refused one.
        bool let_go = false;
        for (const auto& [name, cached] : rig.host.settled)
            if (name == c.tag) {
                let_go = true;
                EXPECT_EQ(cached, c.back) << "let go while the cache held the refused value";
            }
        EXPECT_TRUE(let_go);
        EXPECT_EQ(FailureRig::last(rig.host.shown, c.tag), std::optional<Json>(c.back));
        EXPECT_EQ(FailureRig::last(rig.opcua, c.tag), std::optional<Json>(c.back));
        EXPECT_EQ(FailureRig::last(rig.web, c.tag), std::optional<Json>(c.back));
        if (std::string(c.tag) == "W.B3") {
            EXPECT_EQ(rig.cache.at("W"), Json(1)) << "the source word is the device's again";
        }
        ASSERT_EQ(rig.host.not_taken.size(), 1u);
        const std::string line = "Write to \"" + std::string(c.tag) + "\" (value " + value_to_text(c.written) +
                                 ") did not take: write " + c.address + " failed.";
        EXPECT_EQ(rig.host.not_taken[0], line);
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
}

// Sent, and no answer came: the device may have taken it. The readers keep the written value
// until the next poll says what the device holds (no toggle snaps back while the device carries
// the command out), and the log and the operator are told it was not confirmed.
TEST(TagWriteFailures, AWriteWithoutAnAnswerIsNotConfirmedAndTheNextPollDecides) {
    struct Case {
        const char* tag;
        const char* address;
        bool device;
    };
    for (const Case& c : {Case{"D", "HR:1", true}, Case{"T", "40001", false}}) {
        SCOPED_TRACE(c.tag);
        FailureRig rig;
        rig.poll_values(5, 6, 1);
        const Json before = rig.cache.at(c.tag);
        (c.device ? rig.dev : rig.plc)->set_unanswered(c.address);
        LogCapture log;
        rig.router.on_widget_write(c.tag, 9);
        rig.settle();
        EXPECT_EQ(rig.cache.at(c.tag), Json(9)) << "not undone: the device may hold it";
        EXPECT_FALSE(FailureRig::holds(rig.opcua, c.tag, before));
        EXPECT_FALSE(FailureRig::holds(rig.web, c.tag, before));
        const std::string line = "Write to \"" + std::string(c.tag) + "\" (value 9) not confirmed: write " + c.address +
                                 ": no answer within 2 s: the device may have taken it; the control follows the next poll.";
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
        ASSERT_EQ(rig.host.not_taken.size(), 1u);
        EXPECT_EQ(rig.host.not_taken[0], line);
        rig.router.on_tag_received(c.tag, before);
        EXPECT_EQ(rig.cache.at(c.tag), before) << "the next poll decides";
    }
}

// A write its device left unanswered, then a later write of the tag that fails, in each way a
// write can fail (the device refused it, the link was known down so it was refused at once, the
// driver found the link gone on the way out): no tag server is ever handed the unanswered value
// (nor the failed one) as the tag's; they are given back what the device itself last gave, the
// bit tag its bit of its source's word, and a tag the device never gave a value has none. The
// next poll's value is served as the device's.
TEST(TagWriteFailures, AFailedWriteAfterOneLeftUnansweredGivesBackTheDevicesValueNeverTheUnanswered) {
    enum class Then { Refused, LinkKnownDown, LinkFoundGone };
    struct Case {
        const char* tag;
        const char* address;
        bool device;
        Json first, second;
        bool polled;  // the device had given the tag a value before
        Json back;    // what the servers are left with
    };
    const Case cases[] = {
        {"D", "HR:1", true, 9, 10, true, 6},
        {"T", "40001", false, 9, 10, true, 5},
        {"W.B3", "MW4", false, true, true, true, false},
        {"D", "HR:1", true, 9, 10, false, Json()},
    };
    for (const Then then : {Then::Refused, Then::LinkKnownDown, Then::LinkFoundGone}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.tag) + (c.polled ? "" : " without a value") +
                         (then == Then::Refused         ? ", then refused by the device"
                          : then == Then::LinkKnownDown ? ", then refused at once for its link down"
                                                        : ", then its link found gone"));
            FailureRig rig;
            // No poll of the rig's own brings a value meanwhile.
            rig.plc->stop_polling();
            rig.dev->stop_polling();
            if (c.polled) rig.poll_values(5, 6, 1);
            FakeDriver& d = c.device ? *rig.dev : *rig.plc;
            d.set_unanswered(c.address);
            std::vector<WriteAnswer::Kind> answers;
            const auto answer = [&answers](const WriteAnswer& a) { answers.push_back(a.kind); };
            rig.router.on_external_write(ExternalWriter::OpcUaClient, c.tag, c.first, answer);
            rig.settle();
            d.set_taking(c.address);
            if (then == Then::Refused) d.set_failing(c.address);
            else if (then == Then::LinkKnownDown) rig.take_down(d);
            else d.set_link_lost(true);
            rig.router.on_external_write(ExternalWriter::LabelBridge, c.tag, c.second, answer);
            rig.settle();

            ASSERT_EQ(answers.size(), 2u);
            EXPECT_EQ(answers[0], WriteAnswer::Kind::NotConfirmed);
            EXPECT_EQ(answers[1], then == Then::Refused ? WriteAnswer::Kind::Refused : WriteAnswer::Kind::LinkDown);
            for (const Json& written : {c.first, c.second}) {
                EXPECT_FALSE(FailureRig::holds(rig.opcua, c.tag, written)) << written.dump();
                EXPECT_FALSE(FailureRig::holds(rig.web, c.tag, written)) << written.dump();
            }
            EXPECT_EQ(FailureRig::last(rig.opcua, c.tag), std::optional<Json>(c.back));
            EXPECT_EQ(FailureRig::last(rig.web, c.tag), std::optional<Json>(c.back));
            // The device's next value is the tag's, whatever it is.
            const Json polled = std::string(c.tag) == "W.B3" ? Json(9) : Json(c.first);
            rig.router.on_tag_received(std::string(c.tag) == "W.B3" ? "W" : c.tag, polled);
            if (std::string(c.tag) == "W.B3") rig.router.sync_bit_siblings("W", polled, std::string());
            EXPECT_EQ(FailureRig::last(rig.opcua, c.tag), std::optional<Json>(c.first));
            // A failure after that gives the polled value back.
            d.set_link_lost(false);
            rig.router.on_external_write(ExternalWriter::OpcUaClient, c.tag, c.second);
            rig.settle();
            EXPECT_EQ(FailureRig::last(rig.opcua, c.tag), std::optional<Json>(c.first));
        }
    }
}

// A failed write of a tag that never had a value: there is no device value to give back, so the
// tag servers are told it has none (the OPC UA node a client wrote is marked, not left Good at the
// written value).
TEST(TagWriteFailures, AFailedWriteOfATagWithoutAValueLeavesTheTagServersWithNone) {
    for (const bool device : {true, false}) {
        SCOPED_TRACE(device ? "a device tag" : "the main PLC's tag");
        FailureRig rig;
        (device ? rig.dev : rig.plc)->set_failing(device ? "HR:1" : "40001");
        const char* tag = device ? "D" : "T";
        rig.router.on_external_write(ExternalWriter::OpcUaClient, tag, 9);
        rig.settle();
        EXPECT_EQ(FailureRig::last(rig.opcua, tag), std::optional<Json>(Json())) << "no value, not 9";
        EXPECT_EQ(FailureRig::last(rig.web, tag), std::optional<Json>(Json()));
    }
}

// A second failed write of such a tag, by another writer, finds no value of the first's left in
// its place: it gives back none, never the first's refused value as if its device held it.
TEST(TagWriteFailures, EveryLaterFailedWriteOfATagWithoutAValueLeavesItWithNoneNeverAnEarlierRefusedValue) {
    for (const bool device : {true, false}) {
        SCOPED_TRACE(device ? "a device tag" : "the main PLC's tag");
        FailureRig rig;
        (device ? rig.dev : rig.plc)->set_failing(device ? "HR:1" : "40001");
        const char* tag = device ? "D" : "T";
        int value = 9;
        for (const ExternalWriter writer : EXTERNAL_WRITERS) {
            rig.router.on_external_write(writer, tag, value++);
            rig.settle();
            EXPECT_EQ(FailureRig::last(rig.opcua, tag), std::optional<Json>(Json())) << "after " << value - 1;
            EXPECT_EQ(FailureRig::last(rig.web, tag), std::optional<Json>(Json())) << "after " << value - 1;
        }
        const auto cached = rig.cache.find(tag);
        EXPECT_TRUE(cached == rig.cache.end() || cached->second.is_null()) << cached->second.dump();
    }
}

// A write of such a tag still on its way when a second one is refused at once (its link now
// known down): the refusal gives the readers the device's own value back (none), never the first
// write's value, which the device never confirmed.
TEST(TagWriteFailures, AWriteRefusedWhileAnEarlierOneIsOnItsWayNeverServesTheEarliersValue) {
    FailureRig rig;
    rig.dev->set_failing("HR:1");
    std::mutex gate;
    std::unique_lock held(gate);
    rig.dev->before_write = [&gate](const std::string&) { std::lock_guard wait(gate); };
    rig.router.on_external_write(EXTERNAL_WRITERS[0], "D", 5);
    rig.take_down(*rig.dev);
    rig.router.on_external_write(EXTERNAL_WRITERS[1], "D", 6);
    EXPECT_FALSE(FailureRig::holds(rig.opcua, "D", Json(5)));
    EXPECT_FALSE(FailureRig::holds(rig.web, "D", Json(5)));
    EXPECT_FALSE(FailureRig::holds(rig.opcua, "D", Json(6)));
    held.unlock();
    rig.settle();
    EXPECT_FALSE(FailureRig::holds(rig.opcua, "D", Json(5)));
    EXPECT_FALSE(FailureRig::holds(rig.web, "D", Json(5)));
    rig.dev->before_write = nullptr;
}

// How often a line of the log holds `piece`.
int lines_with(const std::string& log, const std::string& piece) {
    int n = 0;
    for (std::size_t at = log.find(piece); at != std::string::npos; at = log.find(piece, at + piece.size())) ++n;
    return n;
}

// The logic writes its output again every scan while a device that is up refuses it or leaves it
// unanswered: one WARNING says so, not one a scan, and once a write of the tag takes one line
// says that, with how many did not in between. The operator hears of every write of theirs.
TEST(TagWriteFailures, WritesOfATagThatKeepFailingAreLoggedOnceAndSoIsTheOneThatTakes) {
    struct Case {
        const char* tag;
        const char* address;
        bool device;
        bool unanswered;
        bool from_operator;
        const char* failure;
    };
    const Case cases[] = {
        {"D", "HR:1", true, false, false, "did not take: write HR:1 failed"},
        {"T", "40001", false, false, false, "did not take: write 40001 failed"},
        {"D", "HR:1", true, true, false, "not confirmed: write HR:1: no answer within 2 s"},
        {"T", "40001", false, false, true, "did not take: write 40001 failed"},
    };
    constexpr int WRITES = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + (c.unanswered ? ", unanswered" : ", refused") +
                     (c.from_operator ? ", the operator's" : ", the logic's"));
        FailureRig rig;
        rig.poll_values(5, 6, 1);
        FakeDriver& d = c.device ? *rig.dev : *rig.plc;
        if (c.unanswered) d.set_unanswered(c.address);
        else d.set_failing(c.address);
        LogCapture log;
        const auto write = [&](int value) {
            if (c.from_operator) rig.router.on_widget_write(c.tag, value);
            else rig.router.logic_write_tag(c.tag, value);
            rig.settle();
        };
        for (int i = 0; i < WRITES; ++i) write(10 + i % 2);
        const std::string prefix = "Write to \"" + std::string(c.tag) + "\" (value ";
        EXPECT_EQ(lines_with(log.text(), prefix + "10) " + c.failure), 1) << log.text();
        EXPECT_EQ(lines_with(log.text(), ") " + std::string(c.failure)), 1) << "one line, not one a write";
        // The driver's own line of the failure, beside the tag's.
        const std::string failure = std::string(c.failure).substr(std::string(c.failure).find(": ") + 2);
        EXPECT_EQ(lines_with(log.text(), failure), 2) << "one driver line and one tag line";
        EXPECT_EQ(rig.host.not_taken.size(), c.from_operator ? static_cast<std::size_t>(WRITES) : 0u);

        d.set_taking(c.address);
        write(12);
        write(13);
        // Unanswered writes the device may have carried out are not told as not taken.
        const std::string taken = prefix + "12) took again; " + std::to_string(WRITES - 1) +
                                  (c.unanswered ? " more writes of it were not confirmed in between."
                                                : " more writes of it did not take in between.");
        EXPECT_EQ(lines_with(log.text(), taken), 1) << log.text();
        EXPECT_EQ(lines_with(log.text(), "took again"), 1) << "only the first write that takes says so";

        // Failing again is a new spell, logged again.
        d.set_failing(c.address);
        write(14);
        EXPECT_EQ(lines_with(log.text(), prefix + "14) did not take"), 1) << log.text();
        EXPECT_EQ(lines_with(log.text(), "write " + std::string(c.address) + " failed"), c.unanswered ? 2 : 4);
    }
}

// The device refuses a tag's writes with one answer, then another, then the first again: each
// answer is told once (the one that came later is no repeat of the first), the repeats are
// counted, and once a write takes the same answer is told again.
TEST(TagWriteFailures, EachAnswerOfAFailingWriteIsLoggedOnceUntilOneTakes) {
    for (const bool from_operator : {false, true}) {
        SCOPED_TRACE(from_operator ? "the operator's" : "the logic's");
        FailureRig rig;
        rig.poll_values(5, 6, 1);
        FakeDriver& d = *rig.dev;
        LogCapture log;
        int writes = 0;
        const auto write = [&](const char* answer, int n) {
            d.set_failing("HR:1", answer);
            for (int i = 0; i < n; ++i, ++writes) {
                if (from_operator) rig.router.on_widget_write("D", 10 + writes % 2);
                else rig.router.logic_write_tag("D", 10 + writes % 2);
                rig.settle();
            }
        };
        write("exception 04 (server device failure)", 5);
        write("exception 06 (server device busy)", 5);
        write("exception 04 (server device failure)", 5);
        const std::string tag_line = ") did not take: write HR:1 failed: ";
        EXPECT_EQ(lines_with(log.text(), tag_line + "exception 04"), 1) << log.text();
        EXPECT_EQ(lines_with(log.text(), tag_line + "exception 06"), 1) << "the later answer is told: " << log.text();
        EXPECT_EQ(lines_with(log.text(), "Write to \"D\" (value 11) did not take: write HR:1 failed: exception 06"), 1)
            << "with the value it refused: " << log.text();
        // The driver's own lines, beside the tag's.
        EXPECT_EQ(lines_with(log.text(), "write HR:1 failed: exception 04"), 2) << log.text();
        EXPECT_EQ(lines_with(log.text(), "write HR:1 failed: exception 06"), 2) << log.text();
        EXPECT_EQ(rig.host.not_taken.size(), from_operator ? 15u : 0u) << "the operator hears of every write";

        d.set_taking("HR:1");
        rig.router.logic_write_tag("D", 12);
        rig.settle();
        EXPECT_EQ(lines_with(log.text(), "Write to \"D\" (value 12) took again; 13 more writes of it did not take in between."), 1)
            << log.text();
        write("exception 06 (server device busy)", 2);
        EXPECT_EQ(lines_with(log.text(), tag_line + "exception 06"), 2) << "a new spell: " << log.text();

        // No answer is one answer, however long it was waited for (a device in doubt is given less).
        for (const double waited_s : {2.0, 0.35, 1.25}) {
            d.set_taking("HR:1");  // no longer refused; no write is made meanwhile
            d.set_unanswered("HR:1", waited_s);
            for (int i = 0; i < 2; ++i, ++writes) {
                if (from_operator) rig.router.on_widget_write("D", 10 + writes % 2);
                else rig.router.logic_write_tag("D", 10 + writes % 2);
                rig.settle();
            }
        }
        EXPECT_EQ(lines_with(log.text(), ") not confirmed: write HR:1: no answer within"), 1) << log.text();
        EXPECT_EQ(lines_with(log.text(), "write HR:1: no answer within"), 2) << "one driver line and one tag line: " << log.text();
    }
}

// A spell of failures that mixes refused and unanswered writes: the line that closes it counts
// each kind as what it is.
TEST(TagWriteFailures, TheLineThatClosesASpellTellsUnansweredWritesFromRefusedOnes) {
    FailureRig rig;
    rig.poll_values(5, 6, 1);
    FakeDriver& d = *rig.dev;
    LogCapture log;
    const auto write = [&](int value) {
        rig.router.logic_write_tag("D", value);
        rig.settle();
    };
    d.set_unanswered("HR:1");
    for (int i = 0; i < 4; ++i) write(10 + i % 2);
    d.set_failing("HR:1");
    for (int i = 0; i < 3; ++i) write(10 + i % 2);
    d.set_taking("HR:1");
    write(12);
    // The first refusal is another answer than no answer: it has its own line.
    EXPECT_EQ(lines_with(log.text(), "Write to \"D\" (value 12) took again; 3 more writes of it were not confirmed and 2 did "
                                     "not take in between."),
              1)
        << log.text();
}

// The logic reads its output back and writes it again at every scan while the device's value
// differs, as it does after a refusal: the device is asked for that value again only once
// REFUSED_WRITE_RETRY_S passed, the logic wants another value, the link was down, or the device
// manager replaced the driver. A write left unanswered is no refusal (the next poll decides), and
// the operator's writes always go.
TEST(TagWriteFailures, AValueOfTheLogicItsDeviceRefusedIsNotSentAgainAtEveryScan) {
    struct Case {
        const char* tag;
        const char* address;
        bool device;
        bool unanswered;
        bool from_operator;
        int sent_per_spell;  // of SCANS writes of one value within one retry interval
    };
    constexpr int SCANS = 20;
    const Case cases[] = {
        {"D", "HR:1", true, false, false, 1},
        {"T", "40001", false, false, false, 1},
        {"W.B3", "MW4", false, false, false, 1},
        {"D", "HR:1", true, true, false, SCANS},
        {"D", "HR:1", true, false, true, SCANS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + (c.unanswered ? ", unanswered" : ", refused") +
                     (c.from_operator ? ", the operator's" : ", the logic's"));
        FailureRig rig;
        ManualClock clock;
        rig.router.set_clock(clock.fn());
        rig.poll_values(5, 6, 1);
        FakeDriver& d = c.device ? *rig.dev : *rig.plc;
        if (c.unanswered) d.set_unanswered(c.address);
        else d.set_failing(c.address);
        const bool bit = std::string(c.tag) == "W.B3";
        const auto sent = [&] {
            int n = 0;
            for (const auto& [address, value] : d.written()) n += address == c.address ? 1 : 0;
            return n;
        };
        const auto scans = [&](const Json& value, int n) {
            for (int i = 0; i < n; ++i) {
                if (c.from_operator) rig.router.on_widget_write(c.tag, value);
                else rig.router.logic_write_tag(c.tag, value);
                rig.settle();
                clock.advance(0.02);
            }
        };
        const Json on = bit ? Json(false) : Json(9);
        const Json off = bit ? Json(true) : Json(10);
        scans(on, SCANS);
        EXPECT_EQ(sent(), c.sent_per_spell) << "one value, " << SCANS << " scans";
        clock.advance(TagRouter::REFUSED_WRITE_RETRY_S);
        scans(on, 1);
        EXPECT_EQ(sent(), c.sent_per_spell + 1) << "asked again once the retry interval passed";
        scans(off, 3);
        const int after_new_value = sent();
        EXPECT_EQ(after_new_value, c.sent_per_spell == 1 ? 3 : c.sent_per_spell + 4) << "another value goes at once";
        if (c.sent_per_spell != 1) continue;

        // Down and back between two scans: the link is new, and asked again.
        d.stop_polling();
        for (int i = 0; i < BaseDriver::DISCONNECT_AFTER_FAILED_CYCLES; ++i) d.cycle(false);
        scans(off, 1);
        d.cycle(true);
        scans(off, 2);
        EXPECT_EQ(sent(), after_new_value + 1) << "the link that came back is asked once";
        if (c.device) {
            // A driver the device manager made again is asked too.
            rig.device_io.disconnect_one("dev1");
            ASSERT_TRUE(rig.device_io.connect_one("dev1").first);
            const auto fresh = std::dynamic_pointer_cast<FakeDriver>(rig.device_io.driver("dev1"));
            ASSERT_TRUE(fresh && fresh.get() != &d);
            fresh->set_failing(c.address);
            scans(off, 3);
            EXPECT_EQ(fresh->written().size(), 1u) << "the new driver is asked once";
        }
    }
}

// The device refuses every write for a while, then takes them again: the logic's refused OFF
// (its repeat held back for the retry wait) goes at the scan after the device's first write that
// took (another output of it, whose value changed), not a retry wait later. The retry spacing
// holds while the device refuses, and the refusal and its end are logged once each.
TEST(TagWriteFailures, ARefusedValueGoesAtOnceOnceItsDeviceTakesAWriteAgain) {
    FailureRig rig;
    rig.tags.push_back(tag("E", "INT", {{"device_id", "dev1"}, {"plc_address", "HR:2"}}));
    rig.router.subscribe_tags({"E"}, false);
    ManualClock clock;
    rig.router.set_clock(clock.fn());
    rig.poll_values(5, 6, 1);
    const LogCapture log;
    FakeDriver& d = *rig.dev;
    d.set_failing("HR:1");
    d.set_failing("HR:2");
    const auto sent = [&](const std::string& address) {
        int n = 0;
        for (const auto& [a, value] : d.written()) n += a == address ? 1 : 0;
        return n;
    };
    int e = 1;
    const auto scan = [&] {
        rig.router.logic_write_tag("E", e);
        rig.router.logic_write_tag("D", 0);
        rig.settle();
        clock.advance(0.02);
    };
    for (int i = 0; i < 10; ++i) scan();
    EXPECT_EQ(sent("HR:1"), 1) << "the refused OFF waits its retry";
    d.set_taking("HR:1");
    d.set_taking("HR:2");
    e = 2;
    scan();
    EXPECT_EQ(sent("HR:2"), 2) << "E's new value goes at once";
    scan();
    EXPECT_EQ(sent("HR:1"), 2) << "the OFF goes at the scan after its device took a write again";
    EXPECT_EQ(lines_with(log.text(), "Write to \"D\" (value 0) did not take"), 1) << log.text();
    EXPECT_EQ(lines_with(log.text(), "Write to \"D\" (value 0) took again"), 1) << log.text();
}

// The logic's value the device refused waits its retry; the operator's write of the same value,
// made meanwhile, goes at once all the same.
TEST(TagWriteFailures, TheOperatorsWriteIsNeverHeldBackForTheLogicsRefusedValue) {
    FailureRig rig;
    ManualClock clock;
    rig.router.set_clock(clock.fn());
    rig.poll_values(5, 6, 1);
    FakeDriver& d = *rig.dev;
    d.set_failing("HR:1");
    const auto sent = [&] { return static_cast<int>(d.written().size()); };
    for (int i = 0; i < 3; ++i) {
        rig.router.logic_write_tag("D", 0);
        rig.settle();
        clock.advance(0.02);
    }
    EXPECT_EQ(sent(), 1) << "the logic's repeats wait";
    rig.router.on_widget_write("D", 0);
    rig.settle();
    EXPECT_EQ(sent(), 2) << "the operator's write goes";
}

// Writes that go through stay shown, as before; of several writes of one tag on their way only
// the last one's end decides, so an earlier failure does not set back a later value.
TEST(TagWriteFailures, WritesThatTakeStayShownAndOnlyTheLastOfATagDecides) {
    FailureRig rig;
    rig.poll_values(5, 6, 1);
    rig.router.on_widget_write("T", 9);
    rig.settle();
    EXPECT_EQ(rig.cache.at("T"), Json(9));
    EXPECT_TRUE(rig.host.not_taken.empty());
    // A later poll of the written value is the device's value: nothing is pending any more.
    rig.router.on_tag_received("T", 9);

    // A failure reported for an older write of T while a newer one is on its way does not set
    // the newer value back; the operator still hears of it.
    TagWriteResult first;
    first.kind = TagWriteResult::Kind::Failed;
    first.tag = first.source = "T";
    first.value = 10;
    first.from_operator = true;
    first.error = "write 40001: timed out";
    rig.router.on_widget_write("T", 11);
    first.seq = 1;  // the write of 9, before the write of 11
    rig.router.on_write_result(first);
    rig.settle();
    EXPECT_EQ(rig.cache.at("T"), Json(11));
    EXPECT_EQ(rig.host.not_taken.size(), 1u) << "the operator hears of the failed one";
}

// The probe an outside client's server asks before it answers: the same refusal as the write
// path, for the tags it was made for.
// What a device holds after a write is known only from a poll that began once the write had
// ended: the cycle running while it ended may have read the address before it, and delivers that
// value after. A refused write is the device's own answer, as a refusal for a link known down
// is; one left unanswered waits for the poll
// as a taken one does. A later write of the tag waits again, and a bit tag is read back with its
// word.
TEST(TagWriteFailures, TheDeviceIsReadAfterAWriteOnlyByAPollBegunOnceTheWriteEnded) {
    struct Case {
        const char* tag;
        const char* address;
        bool device;
        const char* answer;  // "taken", "refused", "unanswered" or "link down"
        Json value;
    };
    const Case cases[] = {
        {"T", "40001", false, "taken", 1},      {"D", "HR:1", true, "taken", 1},    {"T", "40001", false, "refused", 1},
        {"D", "HR:1", true, "unanswered", 1},   {"W.B3", "MW4", false, "taken", true},
        {"T", "40001", false, "link down", 1},  {"D", "HR:1", true, "link down", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + ", " + c.answer);
        FailureRig rig;
        rig.poll_values(5, 6, 1);
        // The test runs the cycles.
        rig.plc->stop_polling();
        rig.dev->stop_polling();
        FakeDriver& d = c.device ? *rig.dev : *rig.plc;
        if (std::string(c.answer) == "refused") d.set_failing(c.address);
        if (std::string(c.answer) == "unanswered") d.set_unanswered(c.address);
        const auto read_back = [&](std::uint64_t mark) { return rig.router.device_read_back(c.tag, mark); };
        const std::uint64_t mark = rig.router.write_mark();
        EXPECT_EQ(read_back(mark), std::nullopt) << "no write yet";
        if (std::string(c.answer) == "link down") {
            // Refused before it is sent: nothing of it is on its way, at once.
            rig.take_down(d);
            rig.router.on_widget_write(c.tag, c.value);
            EXPECT_EQ(read_back(mark), std::optional<bool>(true)) << "refused at once";
            EXPECT_EQ(rig.router.write_on_its_way(c.tag), std::nullopt);
            continue;
        }
        rig.router.on_widget_write(c.tag, c.value);
        EXPECT_EQ(read_back(mark), std::optional<bool>(false)) << "on its way";
        rig.settle();
        if (std::string(c.answer) == "refused") {
            EXPECT_EQ(read_back(mark), std::optional<bool>(true)) << "the device answered it";
            continue;
        }
        EXPECT_EQ(read_back(mark), std::optional<bool>(false)) << "ended, not read since";
        d.notify(c.address, 0);
        rig.settle();
        EXPECT_EQ(read_back(mark), std::optional<bool>(false)) << "the cycle that ran while the write ended";
        d.cycle(true);
        d.notify(c.address, 0);
        rig.settle();
        EXPECT_EQ(read_back(mark), std::optional<bool>(true)) << "a cycle begun after the write";

        const std::uint64_t again = rig.router.write_mark();
        rig.router.on_widget_write(c.tag, c.value);
        rig.settle();
        EXPECT_EQ(read_back(again), std::optional<bool>(false)) << "the next write waits for its own poll";
        EXPECT_EQ(read_back(mark), std::optional<bool>(false)) << "the tag's latest write decides";
    }
}

TEST(TagWriteFailures, TheWriteRefusalProbeFollowsTheLinks) {
    FailureRig rig;
    rig.tags.push_back(tag("Mem", "INT", {{"internal", true}}));
    const auto probe = rig.router.write_refusal_probe({"T", "D", "W.B3", "Mem"});
    for (const char* t : {"T", "D", "W.B3", "Mem", "Unlisted"}) EXPECT_EQ(probe(t), std::nullopt) << t;
    rig.take_down(*rig.plc);
    EXPECT_EQ(probe("T"), std::optional<std::string>("the link to the PLC is down"));
    EXPECT_EQ(probe("W.B3"), std::optional<std::string>("the link to the PLC is down"));
    EXPECT_EQ(probe("D"), std::nullopt);
    EXPECT_EQ(probe("Mem"), std::nullopt);
    rig.take_down(*rig.dev);
    EXPECT_EQ(probe("D"), std::optional<std::string>("the link to device \"Press\" is down"));
    rig.device_io.disconnect_one("dev1");
    EXPECT_EQ(probe("D"), std::optional<std::string>("the link to device \"Press\" is down"))
        << "a device whose driver was dropped is down, not free to write";
    rig.plc->cycle(true);
    EXPECT_EQ(probe("T"), std::nullopt);
    // A driver that is gone refuses nothing: the servers stop with it.
    rig.driver.reset();
    rig.plc.reset();
    EXPECT_EQ(probe("T"), std::nullopt);
}

}  // namespace
}  // namespace velquor::test

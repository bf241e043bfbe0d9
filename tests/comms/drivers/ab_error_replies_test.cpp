// The Logix driver against a controller that answers every Read Tag with one of the statuses CIP
// defines (the general status table) or one of the Logix extended statuses (the client's tables of
// them) for a second, then answers again (error_reply_support.h). The tags, two DINTs and a STRING,
// go in one batched read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "comms/drivers/ab_driver.h"
#include "comms/drivers/error_log_support.h"
#include "comms/drivers/write_failure_log_support.h"
#include "comms/drivers/error_reply_support.h"
#include "peers/cip_simulator.h"
#include "peers/reply_fault_proxy.h"
#include "protocols/cip_client.h"

using namespace velquor;
using namespace velquor::test;

namespace logix_error_replies {

const std::vector<std::string> TAGS = {"Alpha", "Bravo", "Note"};

bool right(const std::string& tag, const Json& v) {
    if (tag == "Note") return v == Json("pump on");
    return v == Json(tag == "Alpha" ? 1001 : 1002);
}

struct Row {
    std::string name;
    int general;
    int extended = -1;  // none
    bool refuses = false;
    bool on_packet = false;  // the Multiple Service Packet answered with it, not each Read Tag
    double spell_s = SPELL_S;
    bool alone = false;  // every batch fails to decode: each tag is read alone, and answers with it
};

// The controller's driver, connected to `plc` (Alpha 1001, Bravo 1002, Note "pump on") through a
// proxy that records its answering, or what the connect said. The device's error reply is the
// general status `status`, with `extended` (-1: none). `alone`: every batched read fails to decode,
// so each tag is read alone, and the reply is to those. Run once more if the controller did not answer.
Findings spell_with(const std::function<void(CipSimulator&)>& set_up, int extended,
                    const std::function<Findings(ABDriver&, const ErrorDevice&)>& run, bool alone = false) {
    return once_more_if_the_peer_did_not_answer([&] {
        CipSimulator plc;
        if (set_up) set_up(plc);
        plc.set_dint("Alpha", 1001);
        plc.set_dint("Bravo", 1002);
        plc.set_string("Note", "pump on");
        ReplyFaultProxy proxy(plc.port(), nullptr);
        ABDriver driver;
        driver.set_request_timeout_s(SPELL_TIMEOUT_S);
        ErrorDevice device{[&plc, extended, alone](int status) {
                               if (alone) {
                                   for (const std::string& tag : TAGS) plc.set_alone_read_status(tag, status, extended);
                                   return;
                               }
                               plc.read_tag_extended = status ? extended : -1;
                               plc.read_tag_status = status;
                           },
                           [&plc] { return plc.tag_reads.load(); }};
        device.peer_wait_s = waits_at(proxy);
        device.silence = [&proxy](bool on) { proxy.hold_replies(on); };
        if (Findings f = connected(driver, {{"host", "127.0.0.1:" + std::to_string(proxy.port())}, {"slot", 0}}, device.peer_wait_s);
            !f.empty())
            return f;
        plc.packet_undecodable = alone;
        return run(driver, device);
    });
}

Findings spell(const Row& row) {
    return spell_with([&](CipSimulator& plc) { plc.read_status_on_packet = row.on_packet; }, row.extended,
                      [&](ABDriver& driver, ErrorDevice device) {
        device.spell_s = row.spell_s;
        // A refused tag read alone is excluded: asked less often, but never left unasked.
        device.at_pace = !(row.alone && row.refuses);
        Findings f = run_error_spell(driver, TAGS, right, device, row.general);
        // Served again: none is left to wait the refused-tag retry (asked less often meanwhile).
        for (const std::string& tag : driver.bad_tags()) f.push_back(tag + " still excluded after the spell");
        return f;
    }, row.alone);
}

// Statuses one after another on each Read Tag: resource unavailable, a reply too large, the
// object in the wrong state, the device in the wrong state.
Findings log_spell(const std::string& label) {
    return spell_with({}, -1, [&](ABDriver& driver, const ErrorDevice& device) {
        return run_error_log_spell(driver, {"Alpha", "Bravo"}, device, {{0x02, 0x06, 0x0C, 0x10}, "Alpha", "Resource unavailable", 0x05},
                                   label);
    });
}

// A connection status (failure, lost) from the controller, for a spell: told as one, on every path.
struct LogRow {
    std::string name;
    std::string label;  // its own among the rows run at once
    int general;
    bool on_packet = false;
    bool alone = false;
};

Findings connection_log_spell(const LogRow& row) {
    return spell_with([&](CipSimulator& plc) { plc.read_status_on_packet = row.on_packet; }, -1,
                      [&](ABDriver& driver, const ErrorDevice& device) {
        const std::string answer = row.general == 0x01 ? "Connection failure" : "Connection lost";
        return run_error_log_spell(driver, {"Alpha", "Bravo"}, device, {{row.general}, "Alpha", answer}, row.label);
    }, row.alone);
}

// Write Tag refused with general status 0x0C (object state conflict), then 0x10 (device state
// conflict).
Findings write_log(const std::string& label) {
    CipSimulator plc;
    plc.set_dint("Alpha", 1001);
    ABDriver driver;
    driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    if (!driver.connect({{"host", "127.0.0.1:" + std::to_string(plc.port())}, {"slot", 0}}))
        return {"connect: " + driver.last_error()};
    return run_write_failure_log(driver, "Alpha", 5, [&](int c) { plc.write_tag_status = c; }, {0x0C, 0x10}, label);
}

const WriteFailureLogEntry write_entry{"ab_plc", {write_log, {}}};

const ErrorLogEntry log_entry{"ab_plc", {log_spell, {}}};

const ErrorReplyEntry reply_entry{"ab_plc", {"general status 0x02 (Resource unavailable) on each Read Tag",
                                       [] { return spell({"", 0x02}); }, {}}};

std::vector<Row> table() {
    std::vector<Row> rows;
    char name[128];
    for (const protocols::CipGeneralStatusInfo& s : protocols::CIP_GENERAL_STATUSES) {
        std::snprintf(name, sizeof name, "general status 0x%02X (%.*s)", s.code, static_cast<int>(s.name.size()), s.name.data());
        rows.push_back({name, s.code, -1, s.refuses_request});
    }
    for (const protocols::LogixExtendedStatusInfo& s : protocols::LOGIX_EXTENDED_STATUSES) {
        std::snprintf(name, sizeof name, "general status 0x%02X, extended 0x%04X (%.*s)", s.general, s.extended,
                      static_cast<int>(s.name.size()), s.name.data());
        rows.push_back({name, s.general, s.extended, s.refuses_request});
    }
    // Outside the tables: the controller's passing trouble.
    for (const int code : {0x2D, 0x80, 0xD0}) {
        std::snprintf(name, sizeof name, "general status 0x%02X, outside the table", code);
        rows.push_back({name, code, -1, false});
    }
    rows.push_back({"general error, extended 0x2101, outside the Logix table", 0xFF, 0x2101, false});
    for (const Row& r : rows)
        if (r.refuses != protocols::cip_status_refuses_request(static_cast<std::uint8_t>(r.general),
                                                                static_cast<std::uint16_t>(std::max(r.extended, 0))))
            ADD_FAILURE() << r.name << ": the client does not read it as the table says";
    return rows;
}

void run_rows(const std::vector<Row>& rows) {
    // A few controllers at a time: each spell is timed, and the rest of the suite runs beside it.
    constexpr std::size_t AT_ONCE = 8;
    for (std::size_t first = 0; first < rows.size(); first += AT_ONCE) {
        std::vector<std::pair<std::string, std::future<Findings>>> running;
        for (std::size_t i = first; i < std::min(rows.size(), first + AT_ONCE); ++i)
            running.emplace_back(rows[i].name, std::async(std::launch::async, spell, rows[i]));
        for (auto& [what, result] : running) EXPECT_EQ(result.get(), Findings{}) << what;
    }
}

}  // namespace logix_error_replies

// Every status of the tables, and codes outside them, on each Read Tag: the controller keeps being
// asked at its pace, each tag has no value meanwhile (never its last one shown as current), the
// link is never shown down, and the values are back after the spell.
TEST(LogixErrorReplies, AStatusOnEveryReadTagForASecondNeverStopsTheControllerFromBeingAsked) {
    logix_error_replies::run_rows(logix_error_replies::table());
}

// The same with the status on the batched read as a whole; and two passing troubles that last 8 s.
TEST(LogixErrorReplies, AStatusOnTheWholeBatchAndALongSpellHoldTheSameRule) {
    using namespace logix_error_replies;
    std::vector<Row> rows;
    for (Row r : table()) {
        r.name += ", on the whole batch";
        r.on_packet = true;
        rows.push_back(r);
    }
    for (const int code : {0x02, 0xFF}) {
        char name[64];
        std::snprintf(name, sizeof name, "general status 0x%02X for 8 s", code);
        rows.push_back({name, code, -1, false, false, 8.0});
    }
    run_rows(rows);
}

// The same with each tag read alone (every batch fails to decode): a tag the controller refuses is excluded, yet the
// controller is never left with nothing to be asked, and a tag served again has the others asked
// again at once, well within the refused-tag retry.
TEST(LogixErrorReplies, AStatusOnEveryTagReadAloneHoldsTheSameRule) {
    using namespace logix_error_replies;
    std::vector<Row> rows;
    for (Row r : table()) {
        r.name += ", each tag read alone";
        r.alone = true;
        rows.push_back(r);
    }
    rows.push_back({"path destination unknown on each tag read alone for 3 s", 0x05, -1, true, false, 3.0, true});
    run_rows(rows);
}

// Connection failure and connection lost, on each Read Tag of a batch, on the batch as a whole,
// and on each tag read alone: one line as the spell begins, a count, one as it ends.
TEST(LogixErrorReplies, ConnectionStatusesAreToldAsASpellOnEveryPath) {
    using namespace logix_error_replies;
    const std::vector<LogRow> rows = {{"connection failure in a batch", "ab_failure_batch", 0x01},
                                      {"connection lost in a batch", "ab_lost_batch", 0x07},
                                      {"connection failure on the whole batch", "ab_failure_packet", 0x01, true},
                                      {"connection failure read alone", "ab_failure_alone", 0x01, false, true},
                                      {"connection lost read alone", "ab_lost_alone", 0x07, false, true}};
    std::vector<std::pair<std::string, std::future<Findings>>> running;
    for (const LogRow& r : rows) running.emplace_back(r.name, std::async(std::launch::async, connection_log_spell, r));
    for (auto& [what, result] : running) EXPECT_EQ(result.get(), Findings{}) << what;
}

namespace logix_error_replies {

struct QuickRetryDriver : ABDriver {
    double _refused_retry_s() const override { return 0.5; }
};

}  // namespace logix_error_replies

// A tag the controller refused while others read is left out, then asked again once its retry is
// due: a tag downloaded meanwhile reads, and the log, which said it was left out, says it is read
// again, once.
TEST(LogixErrorReplies, ARefusedTagIsAskedAgainWhenItsRetryIsDue) {
    CipSimulator plc;
    plc.set_dint("Alpha", 1001);
    plc.packet_undecodable = true;  // each tag read alone
    const LogCapture error_log;
    logix_error_replies::QuickRetryDriver driver;
    driver.set_log_label("Line PLC");
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1:" + std::to_string(plc.port())}, {"slot", 0}}));
    SpellLog log;
    log.attach(driver, {"Alpha", "Spare"});
    driver.start_polling({"Alpha", "Spare"}, 100);
    const auto within = [](double s, const std::function<bool()>& done) {
        const double until = seconds_now() + s;
        while (!done() && seconds_now() < until) sleep_s(0.01);
        return done();
    };
    const auto excluded = [&] { return driver.bad_tags() == std::vector<std::string>{"Spare"}; };
    ASSERT_TRUE(within(5, excluded));
    ASSERT_TRUE(within(5, [&] { return !log.of("Alpha").empty(); }));
    plc.set_dint("Spare", 7);
    const double downloaded_at = seconds_now();
    const auto read = [&] {
        for (const auto& e : log.of("Spare"))
            if (e.value == Json(7)) return true;
        return false;
    };
    EXPECT_TRUE(within(0.5 + 3.0, read)) << "Spare not read " << seconds_now() - downloaded_at << " s after it was downloaded";
    EXPECT_TRUE(driver.bad_tags().empty());
    sleep_s(0.5);  // read again a few times: told once all the same
    driver.stop_polling();
    driver.disconnect();
    int excluded_lines = 0, served_lines = 0;
    for (const std::string& line : lines_of(error_log, "Line PLC")) {
        if (line.find(std::string(ABDriver::BAD_TAG_TEXT) + "Spare") != std::string::npos) ++excluded_lines;
        if (line.find("tag served again, polled as before: Spare") != std::string::npos) ++served_lines;
    }
    EXPECT_GE(excluded_lines, 1);
    EXPECT_EQ(served_lines, 1) << "the log ends on Spare excluded though it is read again";
}

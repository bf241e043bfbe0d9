// The ASI 35 driver through the link-fault table (link_fault_support.h), against a scripted I/O
// board: three commands, one of them falling silent in its row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/error_log_support.h"
#include "comms/drivers/write_failure_log_support.h"
#include "comms/drivers/error_reply_support.h"
#include "comms/drivers/link_fault_support.h"
#include "comms/drivers/pfeiffer_asi35_driver.h"
#include "peers/asi35_line_device.h"
#include "peers/reply_fault_proxy.h"
#include "support/wait.h"

namespace asi35_faults {

using namespace velquor;
using namespace velquor::test;

// "?R<n>" is answered 100 + n; ?R2 falls silent in its row.
LinkFaultSetup setup() {
    LinkFaultSetup s;
    s.tags = {"ASI:R1", "ASI:R2", "ASI:R3"};
    s.silent_tag = "ASI:R2";
    s.right = [](const std::string& tag, const Json& v) { return v == Json(100 + (tag.back() - '0')); };
    // Sent as the command "!R3".
    s.write_tag = "ASI:R3";
    s.written = 77;
    // One transaction per command.
    s.requests_a_cycle = first_of({"ASI:R1", "ASI:R2", "ASI:R3"});
    // The request after a time-out waits what the device takes to answer, not a long floor.
    s.held_with_room_s = 0.02;
    return s;
}

Findings row_of(const LinkFaultRow& row) {
    const LinkFaultSetup s = for_row(setup(), row);
    Asi35LineDevice board;
    FaultProbe probe;
    PfeifferASI35Driver driver;
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", board.port()}, {"timeout", s.timeout_s}}))
        return {"connect: " + driver.last_error()};
    FaultyDevice device = framed_faults(board);
    device.silence_one = [&](bool on) { board.silent_command = on ? 2 : -1; };
    device.asks_of_silent = [&] { return board.asked(2); };
    device.refuse_writes = [&](bool on) { board.refuse_writes = on; };
    device.ignore_writes = [&](bool on) { board.ignore_writes = on; };
    device.writes_received = [&] { return board.writes(); };
    return run_link_fault_row(row, s, driver, probe, device);
}

// The board answering NK to every command while told to, behind a proxy that records its
// answering (commands end at CR, replies at ACK or NK), and its driver connected through it. A
// cycle of NK answers is one the device answered, so it is never shown down for them; its reads
// come slower through the spell, so the pace is not held to.
struct NkBoard {
    Asi35LineDevice board;
    ReplyFaultProxy proxy{board.port(), nullptr, ReplyFaultProxy::ended_by({0x06, 0x15}), ReplyFaultProxy::ended_by({'\r'})};
    PfeifferASI35Driver driver;
    ErrorDevice device{[this](int on) { board.reject_reads = on != 0; }, [this] { return board.reads(); }, false};
    NkBoard() {
        device.peer_wait_s = waits_at(proxy);
        device.silence = [this](bool on) { proxy.hold_replies(on); };
    }
    Findings connect() {
        return connected(driver, {{"host", "127.0.0.1"}, {"port", proxy.port()}, {"timeout", SPELL_TIMEOUT_S}}, device.peer_wait_s);
    }
};

// The protocol's one error reply, NK, to every command.
Findings log_spell(const std::string& label) {
    return once_more_if_the_peer_did_not_answer([&label] {
        NkBoard b;
        if (Findings f = b.connect(); !f.empty()) return f;
        return run_error_log_spell(b.driver, {"ASI:R1", "ASI:R3"}, b.device, {{1}, "ASI:R1", "NK", 1}, label);
    });
}

// A command refused with the protocol's one error reply, NK.
Findings write_log(const std::string& label) {
    Asi35LineDevice board;
    PfeifferASI35Driver driver;
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", board.port()}, {"timeout", SPELL_TIMEOUT_S}}))
        return {"connect: " + driver.last_error()};
    return run_write_failure_log(driver, "ASI:!R1", 1, [&](int on) { board.refuse_writes = on != 0; }, {1}, label);
}

const WriteFailureLogEntry asi35_write_entry{"pfeiffer_asi35", {write_log, {}}};

const ErrorLogEntry asi35_log_entry{"pfeiffer_asi35", {log_spell, {}}};

// NK to every command for `spell_s`.
Findings spell(double spell_s) {
    return once_more_if_the_peer_did_not_answer([spell_s] {
        NkBoard b;
        b.device.spell_s = spell_s;
        if (Findings f = b.connect(); !f.empty()) return f;
        return run_error_spell(b.driver, {"ASI:R1", "ASI:R3"}, setup().right, b.device, 1);
    });
}

const ErrorReplyEntry asi35_reply_entry{"pfeiffer_asi35", {"NK", [] { return spell(SPELL_S); }, {}}};

const ConformanceEntry asi35_entry{"pfeiffer_asi35", {row_of, {},
    [](std::uint16_t port) { return RefusedConnect{{{"host", "127.0.0.1"}, {"port", port}, {"timeout", 0.5}}, "ASI:R3", 77}; }}};

// The protocol's one error reply, NK, to every command for a second, and for longer than the
// back-off of a failing device would take to show it down (error_reply_support.h).
TEST(Asi35ErrorReplies, NkForASecondNeverStopsTheDeviceFromBeingAsked) {
    for (const double spell_s : {SPELL_S, 8.0}) EXPECT_EQ(asi35_faults::spell(spell_s), Findings{}) << spell_s;
}

// A command written to a detector that does not reply is not confirmed: it may have carried it out.
TEST(Asi35Writes, ACommandWithoutAReplyIsNotConfirmed) {
    Asi35LineDevice board;
    PfeifferASI35Driver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", board.port()}, {"timeout", 0.3}}));
    board.set_silent(true);
    const auto unanswered = driver.write_checked("ASI:!AC", 1);
    EXPECT_EQ(unanswered, std::optional<std::string>("write ASI:!AC: no answer within 0.3 s: the device may have taken it"));
    board.set_silent(false);
    const auto refused = driver.write_checked("ASI:!AC", 1);  // the board rejects it (NK)
    ASSERT_TRUE(refused);
    EXPECT_FALSE(write_not_confirmed(*refused)) << *refused;
    driver.disconnect();
}

// A write queued behind a poll command the detector left unanswered gets its own whole time-out:
// a detector that answers it slower than it answered before, within the time-out, took it.
TEST(Asi35Writes, AWriteRightAfterAnUnansweredCommandGetsItsWholeTimeOut) {
    Asi35LineDevice board;
    PfeifferASI35Driver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", board.port()}, {"timeout", 1.0}}));
    driver.subscribe("ASI:R1", [](const Json&) {});
    driver.start_polling({"ASI:R1"}, 100);
    ASSERT_TRUE(wait_until([&] { return board.asked(1) >= 5; }));
    const int asked = board.asked(1);
    board.silent_command = 1;
    ASSERT_TRUE(wait_until([&] { return board.asked(1) > asked; }));
    board.silent_command = -1;
    board.answer_slowly(300);
    const int writes = board.writes();
    const auto outcome = driver.write_checked("ASI:R3", 77);
    EXPECT_EQ(outcome, std::nullopt) << "a write the detector answered within its time-out was told: " << *outcome;
    EXPECT_EQ(board.writes(), writes + 1);
    board.answer_slowly(0);
    driver.disconnect();
}

// One poll command left unanswered and a write right behind it, every reply 0.8 s late from then
// on: the next poll command, behind the write or ahead of it (a poll thread that takes the line
// first, as on a loaded machine), is given only what is left of the time a hung detector has to be
// shown down in, but the write's reply shows the detector there, and it is shown up again at once,
// not after a poll answered late.
TEST(Asi35Writes, AWriteAnsweredAfterThePollGaveUpBehindItShowsTheDetectorUpAtOnce) {
    Asi35LineDevice board;
    PfeifferASI35Driver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", board.port()}, {"timeout", 1.0}}));
    driver.subscribe("ASI:R1", [](const Json&) {});
    driver.start_polling({"ASI:R1"}, 100);
    ASSERT_TRUE(wait_until([&] { return board.asked(1) >= 5; }));
    const int asked = board.asked(1);
    board.silent_command = 1;
    ASSERT_TRUE(wait_until([&] { return board.asked(1) > asked; }));
    board.silent_command = -1;
    board.answer_slowly(800);
    const auto outcome = driver.write_checked("ASI:R3", 77);
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome, std::nullopt) << "a write the detector answered within its time-out was told: " << *outcome;
    // Well before the next poll, answered 0.8 s late, could show it: room for a loaded machine.
    EXPECT_TRUE(wait_until([&] { return driver.is_connected(); }, std::chrono::milliseconds(500)))
        << "shown down " << std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count()
        << " s after the detector answered the write";
    board.answer_slowly(0);
    driver.disconnect();
}

// One request left unanswered (a poll command, or a write), every reply 0.8 s late from then on: the
// next command is given only what is left of the time a hung detector has to be shown down in
// (nothing tells the two apart sooner), so the detector is shown down; but the command after it
// goes at once with its whole time-out, and the detector is shown back at its first reply, not
// after a back-off as well.
TEST(Asi35Writes, ADetectorShownDownForOneMissedCommandThatAnswersLateIsShownBackAtItsFirstReply) {
    for (const bool write_missed : {false, true}) {
        SCOPED_TRACE(write_missed ? "a write left unanswered" : "a poll command left unanswered");
        Asi35LineDevice board;
        PfeifferASI35Driver driver;
        ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", board.port()}, {"timeout", 1.0}}));
        driver.subscribe("ASI:R1", [](const Json&) {});
        constexpr double INTERVAL_S = 0.2, ANSWER_S = 0.8;
        driver.start_polling({"ASI:R1"}, static_cast<int>(INTERVAL_S * 1000));
        ASSERT_TRUE(wait_until([&] { return board.asked(1) >= 3; }));
        std::thread writer;
        if (write_missed) {
            const int writes = board.writes();
            board.ignore_writes = true;
            writer = std::thread([&] { (void)driver.write_checked("ASI:R3", 77); });
            ASSERT_TRUE(wait_until([&] { return board.writes() > writes; }));
            board.ignore_writes = false;
        } else {
            const int asked = board.asked(1);
            board.silent_command = 1;
            ASSERT_TRUE(wait_until([&] { return board.asked(1) > asked; }));
            board.silent_command = -1;
        }
        board.answer_slowly(static_cast<int>(ANSWER_S * 1000));
        ASSERT_TRUE(wait_until([&] { return !driver.is_connected(); }, std::chrono::seconds(5))) << "a hung detector's bound let it stay up";
        const auto down = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_until([&] { return driver.is_connected(); }, std::chrono::seconds(5))) << "never shown back";
        const double spell = std::chrono::duration<double>(std::chrono::steady_clock::now() - down).count();
        // Its reply time and room for a loaded machine; a back-off on top would be 4 intervals more.
        EXPECT_LT(spell, ANSWER_S + 2 * INTERVAL_S) << "shown down " << spell << " s for a detector answering " << ANSWER_S << " s late";
        if (writer.joinable()) writer.join();
        board.answer_slowly(0);
        driver.disconnect();
    }
}

// A board that sends every reply twice, the copy on its own a moment behind the reply and ahead of
// its answer to the next command, which takes it 5 ms: nothing in a reply names its command, and
// all three replies are of one length. The copy is dropped before the next command goes out, or,
// once the board has been seen sending copies, caught behind the reply it comes in front of (a
// copy later than the line's quiet wait): each read shows its own command's value or none, never
// another's, and once the copies stop every read is right again.
TEST(Asi35Copies, AReplysCopyIsNeverTakenForTheNextCommandsReply) {
    struct Case {
        const char* name;
        int first_copy_ms;  // behind its reply, in the first cycle
        int later_copy_ms;  // in the cycles after it
    };
    for (const Case c : {Case{"every copy 1 ms behind its reply", 1, 1},
                         Case{"copies 15 ms behind, once one came 1 ms behind", 1, 15}}) {
        SCOPED_TRACE(c.name);
        Asi35LineDevice board;
        PfeifferASI35Driver driver;
        ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", board.port()}, {"timeout", 0.5}}));
        board.answer_slowly(5);
        board.duplicate_every_reply(true, true, 1000 * c.first_copy_ms);
        std::vector<std::string> wrong;
        for (int cycle = 0; cycle < 6; ++cycle) {
            if (cycle == 1) board.duplicate_every_reply(true, true, 1000 * c.later_copy_ms);
            for (int n = 1; n <= 3; ++n) {
                const std::string tag = "ASI:R" + std::to_string(n);
                if (const auto v = driver.read_tag(tag); v && *v != Json(100 + n)) wrong.push_back(tag + " read " + v->dump());
            }
        }
        EXPECT_EQ(wrong, std::vector<std::string>{});
        board.duplicate_every_reply(false);
        sleep_s(0.05);
        for (int n = 1; n <= 3; ++n) EXPECT_EQ(driver.read_tag("ASI:R" + std::to_string(n)), Json(100 + n)) << n;
        driver.disconnect();
    }
}

}  // namespace asi35_faults

// The raw serial driver through the link-fault table (link_fault_support.h), against a text
// instrument on a pty line, and an instrument set to answer CRLF where the driver expects CR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "comms/drivers/raw_serial_driver.h"
#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/error_log_support.h"
#include "comms/drivers/write_failure_log_support.h"
#include "comms/drivers/link_fault_support.h"
#include "comms/silence_backoff.h"
#include "peers/text_line_device.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::test;

namespace raw_serial_faults {

// "R<n>?" is answered 100 + n; R2? falls silent in its row.
LinkFaultSetup setup() {
    LinkFaultSetup s;
    // The instrument answers from a thread of the test: on a machine busy with a parallel build
    // it may be held past a 0.3 s time-out, which the silent-address row then reads as a device
    // that answers nothing at all.
    s.timeout_s = 0.5;
    s.tags = {"SER:R1?", "SER:R2?", "SER:R3?"};
    s.silent_tag = "SER:R2?";
    s.right = [](const std::string& tag, const Json& v) { return v == Json(100 + (tag[5] - '0')); };
    // Sent as the command "R3?": its answer is a reply, never the value written.
    s.write_tag = "SER:R3?";
    s.written = 77;
    // One exchange per command.
    s.requests_a_cycle = first_of({"SER:R1?", "SER:R2?", "SER:R3?"});
    // The request after a time-out waits what the device takes to answer, not a long floor.
    s.held_with_room_s = 0.02;
    return s;
}

Json settings(const std::string& port, double timeout) {
    return {{"port", port}, {"baudrate", 115200}, {"timeout", timeout}, {"terminator", "CR"}, {"mode", "request_response"}};
}

Findings row_of(const LinkFaultRow& row) {
    const LinkFaultSetup s = for_row(setup(), row);
    TempDir dir;
    TextLineDevice line(dir.path());
    FaultProbe probe;
    RawSerialDriver driver;
    if (!driver.connect(settings(line.port(), s.timeout_s))) return {"connect: " + driver.last_error()};
    FaultyDevice device = line_faults(line);
    device.silence_one = [&](bool on) { line.silent_command = on ? 2 : -1; };
    device.asks_of_silent = [&] { return line.asked(2); };
    // R1? answered late could pass for R2?, asked next.
    device.busy = [&](int ms) { line.busy_at(1, ms); };
    return run_link_fault_row(row, s, driver, probe, device);
}


// A hung device whose last answer came 60 ms late, as on a loaded machine (the row of the table
// at a 100 ms poll, one request a cycle): the request after the time-out waits what that answer
// took, four times over, and the device is shown down within the bound counted with it.
TEST(RawSerialLinkFaults, AHungDeviceWhoseLastAnswerWasSlowIsShownDownWithinItsBound) {
    const auto& rows = link_fault_rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [](const LinkFaultRow& r) { return r.fault == LinkFault::HungFast1; });
    ASSERT_NE(row, rows.end());
    const LinkFaultSetup s = for_row(setup(), *row);
    TempDir dir;
    TextLineDevice line(dir.path());
    FaultProbe probe;
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(settings(line.port(), s.timeout_s))) << driver.last_error();
    FaultyDevice device = line_faults(line);
    device.silence_after = [&](int n) {
        line.delay_next_answer(60);
        line.fall_silent_after(n);
    };
    EXPECT_EQ(run_link_fault_row(*row, s, driver, probe, device), Findings{});
}

// The same row on a device that answers 30 ms late, whose last answer before it hangs comes at
// once (a peer that was running when the command came): a reply sooner than the device has lately
// answered, right as it is, must not hold the exchange a whole time-out, nor the report of the hang.
TEST(RawSerialLinkFaults, AHungDeviceWhoseLastAnswerCameAtOnceIsShownDownInTime) {
    const auto& rows = link_fault_rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [](const LinkFaultRow& r) { return r.fault == LinkFault::HungFast1; });
    ASSERT_NE(row, rows.end());
    const LinkFaultSetup s = for_row(setup(), *row);
    TempDir dir;
    TextLineDevice line(dir.path());
    line.slow_ms = 30;
    FaultProbe probe;
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(settings(line.port(), s.timeout_s))) << driver.last_error();
    FaultyDevice device = line_faults(line);
    device.silence_after = [&](int n) {
        line.slow_ms = 0;
        line.fall_silent_after(n);
    };
    EXPECT_EQ(run_link_fault_row(*row, s, driver, probe, device), Findings{});
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
}

// A device's first answers say little of how soon it answers (on a loaded machine they are the
// machine's): an answer at once after three that each came 30 ms late is the command's reply, taken.
TEST(RawSerialLinkFaults, AnAnswerSoonerThanTheFirstFewIsTakenForItsReply) {
    TempDir dir;
    TextLineDevice line(dir.path());
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(settings(line.port(), 1.0))) << driver.last_error();
    for (int n = 1; n <= 3; ++n) {
        line.delay_next_answer(30);
        EXPECT_EQ(driver.read_tag("SER:R" + std::to_string(n) + "?"), Json(100 + n)) << driver.last_error();
    }
    EXPECT_EQ(driver.read_tag("SER:R4?"), Json(104)) << driver.last_error();
}

// The instrument holds the reply to R1? 1.3 time-outs while it answers the other commands at
// once, and sends it right before the reply of the first command after that: that reply must
// never be shown as another command's value, however short the wait between two exchanges; from
// a cold start (the very first command's reply) and warm. Polled at 50 ms.
TEST(RawSerialLinkFaults, AReplyHeldPastItsTimeOutIsNeverTakenForALaterCommand) {
    const LinkFaultSetup s = setup();
    const int late_ms = static_cast<int>(1.3 * s.timeout_s * 1000);
    for (const bool cold : {true, false}) {
        SCOPED_TRACE(cold ? "cold" : "warm");
        TempDir dir;
        TextLineDevice line(dir.path());
        FaultProbe probe;
        RawSerialDriver driver;
        ASSERT_TRUE(driver.connect(settings(line.port(), s.timeout_s))) << driver.last_error();
        probe.attach(driver, s.tags, s.right);
        if (cold) line.hold_next_answer(1, late_ms);
        driver.start_polling(s.tags, 50);
        if (!cold) {
            for (const auto& tag : s.tags) ASSERT_TRUE(probe.await_value(tag, 0, 5)) << tag;
            line.hold_next_answer(1, late_ms);
        }
        const double until = seconds_now() + 8;
        while (line.held_sent() == 0 && seconds_now() < until) sleep_s(0.05);
        EXPECT_EQ(line.held_sent(), 1);
        const double from = seconds_now();
        for (const auto& tag : s.tags) EXPECT_TRUE(probe.await_value(tag, from, 5)) << tag;
        EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
        driver.disconnect();
    }
}

// The instrument sends every reply twice, the copy right behind it, a few ms after it, or
// later still (when the next command is already on its way): a copy is never taken for
// the next command's reply; from a cold start (from the very first reply on) and warm, once the
// watch of any earlier doubt has run out. The values come back once the copies stop. Polled at
// 100 ms. A device that takes 30 ms to answer has its copy 5 ms behind the reply long before the
// next command's own reply: only a quiet line before the next command keeps it from passing for
// that reply.
TEST(RawSerialLinkFaults, AReplySentTwiceIsNeverTakenForTheNextCommand) {
    const LinkFaultSetup s = setup();
    const std::vector<std::string> tags = {"SER:R1?", "SER:R2?", "SER:R3?", "SER:R4?"};
    struct Copies {
        int copy_ms, late_ms, answer_ms;
    };
    for (const bool cold : {true, false}) {
        // A copy 35 or 75 ms late, with no prompt copy before it to put the device under watch.
        for (const auto& [copy_ms, late_ms, answer_ms] :
             std::vector<Copies>{{0, -1, 0}, {5, -1, 0}, {5, 30, 0}, {35, -1, 0}, {75, -1, 0}, {5, -1, 30}}) {
            SCOPED_TRACE(std::string(cold ? "cold" : "warm") + ", copy after " + std::to_string(copy_ms) + " ms" +
                         (late_ms >= 0 ? ", every second one after " + std::to_string(late_ms) + " ms" : "") +
                         (answer_ms > 0 ? ", each answer " + std::to_string(answer_ms) + " ms late" : ""));
            TempDir dir;
            TextLineDevice line(dir.path());
            line.slow_ms = answer_ms;
            FaultProbe probe;
            RawSerialDriver driver;
            ASSERT_TRUE(driver.connect(settings(line.port(), s.timeout_s))) << driver.last_error();
            probe.attach(driver, tags, s.right);
            line.duplicate_late_ms = late_ms;
            if (cold) line.duplicate_ms = copy_ms;
            driver.start_polling(tags, 100);
            if (!cold) {
                for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 5)) << tag;
                sleep_s(2 * s.timeout_s + 0.5);
                line.duplicate_ms = copy_ms;
            }
            sleep_s(1.5);
            line.duplicate_ms = -1;
            EXPECT_GT(line.duplicates_sent(), 4);
            const double from = seconds_now();
            for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, from, 6)) << tag;
            EXPECT_EQ(probe.wrong(), std::vector<std::string>{})
                << "a copy went out up to " << line.longest_copy_late_s() << " s later than meant";
            driver.disconnect();
        }
    }
}

// A copy that the device or a repeater sends only once the next command has reached it, as a
// thread held up on a busy machine does, at moments chosen here: it comes where that command's
// reply is due, with nothing about it to tell it from one, and that command's own answer behind
// it later than any quiet line the driver waits for behind a reply. It is never shown as that
// command's value, and every value comes back. The copy is held three times in a run, at
// whichever commands come next. Rows: a device that never copied before (only that it came sooner
// than this device ever answers tells it), and devices seen to copy (the copy is owed, and a line
// like it is that copy, whenever it comes within a time-out).
TEST(RawSerialLinkFaults, ACopyHeldPastTheNextCommandIsNeverTakenForItsReply) {
    const LinkFaultSetup s = setup();
    const std::vector<std::string> tags = {"SER:R1?", "SER:R2?", "SER:R3?", "SER:R4?"};
    struct Row {
        const char* name;
        int duplicate_ms, repeat_ms, answer_ms, after_command_ms, answer_after_ms;
    };
    for (const Row& row : std::vector<Row>{
             {"a device that never copied, each answer 60 ms late: a copy right behind the next command", -1, -1, 60, 0, 0},
             {"a device that never copied, each answer 60 ms late: a copy right behind the next command, its answer 300 ms later", -1, -1, 60, 0, 300},
             {"a device that copies 5 ms behind each reply: a copy 150 ms behind the next command, its answer 150 ms later", 5, -1, 0, 150, 150},
             {"a device that copies 5 ms behind, each answer 30 ms late: a copy 100 ms behind the next command, its answer 50 ms later", 5, -1, 30, 100, 50},
             {"a repeater copying 20 ms behind each reply: a copy 150 ms behind the next command, its answer 150 ms later", -1, 20, 0, 150, 150}}) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        TextLineDevice line(dir.path());
        line.slow_ms = row.answer_ms;
        line.duplicate_ms = row.duplicate_ms;
        line.repeat_ms = row.repeat_ms;
        FaultProbe probe;
        RawSerialDriver driver;
        ASSERT_TRUE(driver.connect(settings(line.port(), s.timeout_s))) << driver.last_error();
        probe.attach(driver, tags, s.right);
        driver.start_polling(tags, 100);
        for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 5)) << tag;
        // Long enough for the driver to have seen the copies, and for any doubt of the start to pass.
        sleep_s(2 * s.timeout_s + 0.5);
        for (int held = 1; held <= 3; ++held) {
            line.hold_next_copy(row.after_command_ms, row.answer_after_ms);
            const double until = seconds_now() + 5;
            while (line.held_copies_sent() < held && seconds_now() < until) sleep_s(0.01);
            ASSERT_EQ(line.held_copies_sent(), held);
            sleep_s(0.7);
        }
        const double from = seconds_now();
        for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, from, 6)) << tag;
        EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
        driver.disconnect();
    }
}

// The first copy of a device that copies every reply, held up until the next command has come (the
// device or a repeater on a busy machine): before the driver has seen a single copy, nothing but
// the line tells it. From a cold start (the very first reply's copy, with one reply's time known)
// and warm (after a run without copies). Two ways the line tells, each a row of its own: the copy
// comes sooner than the device answers (at once, or well after the command yet sooner than the
// device answers), with that command's own answer later than the device takes; or, cold (before a
// few replies have shown that the device does not copy), the copy comes as late as the device
// answers, with that command's own answer behind it within that time. It is never shown as that
// command's value, and every value comes back.
TEST(RawSerialLinkFaults, TheFirstCopyHeldPastTheNextCommandIsNeverTakenForItsReply) {
    const LinkFaultSetup s = setup();
    const std::vector<std::string> tags = {"SER:R1?", "SER:R2?", "SER:R3?", "SER:R4?"};
    struct Row {
        bool cold;
        const char* tell;
        int answer_ms, after_command_ms, answer_after_ms;
    };
    for (const Row& row : std::vector<Row>{
             {true, "each answer 60 ms late: the copy right behind the next command, its answer 300 ms later", 60, 0, 300},
             {true, "each answer 100 ms late: the copy 60 ms behind the next command, its answer 300 ms later", 100, 60, 300},
             {true, "each answer 30 ms late: the copy 40 ms behind the next command, its answer 30 ms after it", 30, 40, 0},
             {false, "each answer 60 ms late: the copy right behind the next command, its answer 300 ms later", 60, 0, 300},
             {false, "each answer 100 ms late: the copy 60 ms behind the next command, its answer 300 ms later", 100, 60, 300}}) {
        {
            const bool cold = row.cold;
            SCOPED_TRACE(std::string(cold ? "cold, " : "warm, ") + row.tell);
            TempDir dir;
            TextLineDevice line(dir.path());
            line.slow_ms = row.answer_ms;
            FaultProbe probe;
            RawSerialDriver driver;
            ASSERT_TRUE(driver.connect(settings(line.port(), s.timeout_s))) << driver.last_error();
            probe.attach(driver, tags, s.right);
            // The hold first: the answer it takes has no copy of its own, so the held one is the first.
            if (cold) {
                line.hold_next_copy(row.after_command_ms, row.answer_after_ms);
                line.duplicate_ms = 5;
            }
            driver.start_polling(tags, 100);
            if (!cold) {
                for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 5)) << tag;
                sleep_s(2 * s.timeout_s + 0.5);
                line.hold_next_copy(row.after_command_ms, row.answer_after_ms);
                line.duplicate_ms = 5;
            }
            const double until = seconds_now() + 5;
            while (line.held_copies_sent() == 0 && seconds_now() < until) sleep_s(0.01);
            ASSERT_EQ(line.held_copies_sent(), 1);
            const double from = seconds_now();
            for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, from, 6)) << tag;
            EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
            driver.disconnect();
        }
    }
}

// The copy of the last reply of a cycle, held past the first command of the next: polled every
// 0.7 s, it comes later than a time-out (0.5 s) after its reply, yet nothing else was owed
// meanwhile, and it is still that copy. Held three times; armed as the cycle's third value is
// delivered (on the poll thread, before the fourth command goes), so it is the fourth answer's.
TEST(RawSerialLinkFaults, ACopyHeldLongerThanATimeOutIsStillNeverTakenForTheNextReply) {
    const LinkFaultSetup s = setup();
    const std::vector<std::string> tags = {"SER:R1?", "SER:R2?", "SER:R3?", "SER:R4?"};
    TempDir dir;
    TextLineDevice line(dir.path());
    line.duplicate_ms = 5;
    FaultProbe probe;
    std::atomic<bool> arm{false};
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(settings(line.port(), s.timeout_s))) << driver.last_error();
    probe.attach(driver, tags, s.right, [&](const std::string& tag) {
        if (tag == "SER:R3?" && arm.exchange(false)) line.hold_next_copy(50, 150);
    });
    driver.start_polling(tags, 700);
    for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 5)) << tag;
    for (int held = 1; held <= 3; ++held) {
        arm = true;
        const double until = seconds_now() + 6;
        while (line.held_copies_sent() < held && seconds_now() < until) sleep_s(0.01);
        ASSERT_EQ(line.held_copies_sent(), held);
    }
    const double from = seconds_now();
    for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, from, 6)) << tag;
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    driver.disconnect();
}

// A copy held past the next command, that command's own answer later than the driver waits behind
// a dropped copy: the command is asked again, and the device answers both askings. The answer to
// the second is held until the command after it has reached the device (as a thread held up on a
// busy machine sends it) and goes out right behind it or a while later, ahead of that command's
// own answer: it is never shown as that command's value, and every value comes back. Three times
// a run, on devices that copy their replies, and a line repeater.
TEST(RawSerialLinkFaults, TheAnswerAnAskingAgainLeavesOwedIsNeverTakenForTheNextReply) {
    const LinkFaultSetup s = setup();
    const std::vector<std::string> tags = {"SER:R1?", "SER:R2?", "SER:R3?", "SER:R4?"};
    struct Row {
        const char* name;
        int duplicate_ms, repeat_ms, answer_ms, after_command_ms;
    };
    for (const Row& row : std::vector<Row>{
             {"a device that copies 5 ms behind, each answer 30 ms late: the owed answer right behind the next command", 5, -1, 30, 0},
             {"a device that copies 5 ms behind, each answer 30 ms late: the owed answer 80 ms behind the next command", 5, -1, 30, 80},
             {"a device that copies 5 ms behind: the owed answer right behind the next command", 5, -1, 0, 0},
             {"a repeater copying 20 ms behind: the owed answer right behind the next command", -1, 20, 0, 0}}) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        TextLineDevice line(dir.path());
        line.slow_ms = row.answer_ms;
        line.duplicate_ms = row.duplicate_ms;
        line.repeat_ms = row.repeat_ms;
        FaultProbe probe;
        RawSerialDriver driver;
        // A whole second to wait for an answer: the held one (600 ms behind the copy) is surely
        // later than the wait behind a dropped copy, and surely within the wait of the asking again.
        const double timeout_s = 1.0;
        ASSERT_TRUE(driver.connect(settings(line.port(), timeout_s))) << driver.last_error();
        probe.attach(driver, tags, s.right);
        driver.start_polling(tags, 100);
        for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 5)) << tag;
        sleep_s(2 * timeout_s + 0.5);
        const std::string error_before = driver.last_error();
        for (int held = 1; held <= 3; ++held) {
            line.hold_next_copy(100, 600);
            line.hold_next_repeat_answer(row.after_command_ms);
            const double until = seconds_now() + 6;
            while (line.repeat_answers_held() < held && seconds_now() < until) sleep_s(0.01);
            sleep_s(0.7);
            // What the device showed is told first: a driver that took the owed answer for a reply
            // may not ask again next time.
            if (line.repeat_answers_held() < held) break;
        }
        EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
        EXPECT_EQ(line.repeat_answers_held(), 3) << "the command after a held copy was not asked again";
        // Nor is the owed answer (or its copy, a repeater's coming after the next reply) a second
        // reply that leaves an exchange out of step.
        EXPECT_EQ(driver.last_error(), error_before);
        const double from = seconds_now();
        for (const auto& tag : tags) EXPECT_TRUE(probe.await_value(tag, from, 6)) << tag;
        driver.disconnect();
    }
}

// The same asking again, where the device answers only one of the two askings: the answer owed
// never comes. The device is not kept in doubt: its commands are asked once for each value again,
// counted at the device against the values at the tags. With values of their own, from the first
// other answer on (the device answers in order: an answer owed would have come before it); with
// commands that all answer alike, nothing tells the owed answer from a reply, so once the time an
// answer may be owed for (two time-outs) has passed.
TEST(RawSerialLinkFaults, AnAnswerOwedThatNeverComesKeepsNoCommandInDoubt) {
    const std::vector<std::string> tags = {"SER:R1?", "SER:R2?", "SER:R3?", "SER:R4?"};
    for (const bool alike : {false, true}) {
        SCOPED_TRACE(alike ? "commands that all answer alike, counted from 3 s after" : "commands with values of their own");
        TempDir dir;
        TextLineDevice line(dir.path());
        line.same_answer = alike;
        line.duplicate_ms = 5;
        FaultProbe probe;
        RawSerialDriver driver;
        const double timeout_s = 1.0;
        ASSERT_TRUE(driver.connect(settings(line.port(), timeout_s))) << driver.last_error();
        probe.attach(driver, tags, [&](const std::string& tag, const Json& v) { return v == Json(alike ? 100 : 100 + (tag[5] - '0')); });
        driver.start_polling(tags, 100);
        for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 5)) << tag;
        sleep_s(2 * timeout_s + 0.5);
        line.hold_next_copy(100, 600);
        line.hold_next_repeat_answer(-1);
        const double until = seconds_now() + 6;
        while (line.repeat_answers_held() < 1 && seconds_now() < until) sleep_s(0.01);
        ASSERT_EQ(line.repeat_answers_held(), 1) << "the command after the held copy was not asked again";
        // From the asking again on (its value still to come); or once two time-outs have passed.
        sleep_s(alike ? 3.0 : 0.0);
        std::vector<int> asked_before;
        for (int n = 1; n <= 4; ++n) asked_before.push_back(line.asked(n));
        const double from = seconds_now();
        sleep_s(2.0);
        for (int n = 1; n <= 4; ++n) {
            const std::string tag = "SER:R" + std::to_string(n) + "?";
            const int asks = line.asked(n) - asked_before[n - 1];
            const int values = probe.count(tag, from);
            // One value may be under way at either end, and the asking again before it.
            EXPECT_LE(asks, values + 2) << tag << ": asked " << asks << " times for " << values << " values";
            EXPECT_GE(values, 5) << tag;
        }
        EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
        driver.disconnect();
    }
}

// Each kind of exchange the driver has, run once with R3? as its command: a read of one line, of
// text, of many lines, a write and a text sent through SER:TX (a write's reply is its read-back
// under SER:RX), with the reply it must get.
struct ExchangeKind {
    const char* name;
    std::function<std::optional<Json>(RawSerialDriver&)> run;
    Json right;
};
std::vector<ExchangeKind> exchange_kinds() {
    // A write's reply is what it published under SER:RX (read_tag does not count there).
    const auto written = [](const char* tag, Json value) {
        return [tag, value](RawSerialDriver& d) -> std::optional<Json> {
            const auto before = d.read_tag("SER:RX_COUNT");
            (void)d.write_checked(tag, value);
            if (d.read_tag("SER:RX_COUNT") == before) return std::nullopt;
            return d.read_tag("SER:RX");
        };
    };
    return {
        {"read", [](RawSerialDriver& d) { return d.read_tag("SER:R3?"); }, Json(103)},
        {"read :STR", [](RawSerialDriver& d) { return d.read_tag("SER:R3?:STR"); }, Json("103")},
        {"read :LINES", [](RawSerialDriver& d) { return d.read_tag("SER:R3?:LINES"); }, Json("103")},
        {"write", written("SER:R3?", 1), Json("103")},
        {"write SER:TX", written("SER:TX", "R3?"), Json("103")},
    };
}

// The same held copy where the reply of each kind of exchange the driver has is due: a read of
// one line, of text, of many lines, a write and a text sent through SER:TX (the write's reply is
// its read-back under SER:RX). On a device seen to copy (the copy 150 ms behind the command, its
// answer 150 ms later) and on one that never copied (answering 60 ms late, the copy right behind
// the command), warm, and cold: the copy of its very first reply held. The exchange gets its own
// reply or none, never the copy; the read after it gets its own value.
TEST(RawSerialLinkFaults, ACopyHeldPastTheNextCommandIsNoPartOfAnyExchangesReply) {
    const std::vector<ExchangeKind> kinds = exchange_kinds();
    for (const auto& [copies, cold] : std::vector<std::pair<bool, bool>>{{true, false}, {false, false}, {false, true}}) {
        for (const ExchangeKind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) +
                         (copies ? ", a device seen to copy" : cold ? ", a device that never copied, cold" : ", a device that never copied"));
            TempDir dir;
            TextLineDevice line(dir.path());
            line.duplicate_ms = copies ? 5 : -1;
            line.slow_ms = copies ? 0 : 60;
            RawSerialDriver driver;
            // A device is known to copy for two time-outs after its last copy: on a loaded machine
            // the reads below may take a good part of a second.
            ASSERT_TRUE(driver.connect(settings(line.port(), 1.0))) << driver.last_error();
            // Seen to copy (each copy in the quiet line behind its reply, or before the next
            // command), or seen to take 60 ms to answer; cold, the next read is the first.
            for (int i = 0; i < (cold ? 0 : 3); ++i) {
                ASSERT_EQ(driver.read_tag("SER:R1?"), Json(101));
                sleep_s(0.1);
            }
            // The answers that follow have no copy of their own: each exchange's reply is one line.
            line.duplicate_ms = -1;
            if (copies) line.hold_next_copy(150, 150);
            else line.hold_next_copy(0, 0);
            ASSERT_EQ(driver.read_tag("SER:R2?"), Json(102));
            const std::optional<Json> got = kind.run(driver);
            EXPECT_EQ(line.held_copies_sent(), 1);
            if (got) {
                EXPECT_EQ(*got, kind.right);
            } else if (copies) {
                ADD_FAILURE() << "no reply: a device known to copy has its copy told apart";
            }
            std::optional<Json> next;
            for (int i = 0; i < 3 && !next; ++i) next = driver.read_tag("SER:R4?");
            EXPECT_EQ(next, std::optional<Json>(Json(104)));
            driver.disconnect();
        }
    }
}

// The answer an asking again leaves owed, held until the next exchange's command has reached the
// device, where the reply of each kind of exchange is due: the exchange gets its own reply, never
// the owed answer nor nothing, and the read after it gets its own value. On a device seen to copy
// (5 ms behind each reply), asked again for R1? as its held copy of R2?'s reply came 100 ms behind
// R1? and R1?'s own answer 600 ms after that.
TEST(RawSerialLinkFaults, TheAnswerAnAskingAgainLeavesOwedIsNoPartOfAnyExchangesReply) {
    for (const ExchangeKind& kind : exchange_kinds()) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        TextLineDevice line(dir.path());
        line.duplicate_ms = 5;
        RawSerialDriver driver;
        ASSERT_TRUE(driver.connect(settings(line.port(), 1.0))) << driver.last_error();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(driver.read_tag("SER:R1?"), Json(101));
            sleep_s(0.1);
        }
        // On a loaded machine one slow reply may widen the wait behind the dropped copy past
        // R1?'s answer, and R1? is not asked again: the hold is set up anew, up to three times.
        for (int tries = 0; tries < 3 && line.repeat_answers_held() == 0; ++tries) {
            line.hold_next_copy(100, 600);
            ASSERT_EQ(driver.read_tag("SER:R2?"), Json(102));
            line.hold_next_repeat_answer(0);
            ASSERT_EQ(driver.read_tag("SER:R1?"), Json(101));
        }
        ASSERT_EQ(line.repeat_answers_held(), 1) << "R1? was not asked again";
        // No copies from here on (a reply of many lines would show its own copy as a line): the
        // owed answer goes out alone, ahead of the next command's own reply.
        line.duplicate_ms = -1;
        // The answer owed is known: the exchange's own reply is told apart from it.
        EXPECT_EQ(kind.run(driver), std::optional<Json>(kind.right));
        std::optional<Json> next;
        for (int i = 0; i < 3 && !next; ++i) next = driver.read_tag("SER:R4?");
        EXPECT_EQ(next, std::optional<Json>(Json(104)));
        driver.disconnect();
    }
}

// Commands that all answer the same text, on a device that copied its replies for a while and
// then stops: the last reply's copy is owed for a while longer, and each command's own reply,
// like it, comes where it is due. Not one goes unanswered for it (the driver records no poll
// error), and each keeps getting values, counted in the second after the copies stopped.
TEST(RawSerialLinkFaults, CommandsThatAnswerAlikeKeepTheirValuesOnceTheCopiesStop) {
    const LinkFaultSetup s = setup();
    const std::vector<std::string> tags = {"SER:R1?", "SER:R2?", "SER:R3?", "SER:R4?"};
    TempDir dir;
    TextLineDevice line(dir.path());
    line.same_answer = true;
    line.duplicate_ms = 5;
    FaultProbe probe;
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(settings(line.port(), s.timeout_s))) << driver.last_error();
    probe.attach(driver, tags, [](const std::string&, const Json& v) { return v == Json(100); });
    driver.start_polling(tags, 100);
    for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 5)) << tag;
    sleep_s(1.5);
    ASSERT_GT(line.duplicates_sent(), 4);
    const std::string error_before = driver.last_error();
    line.duplicate_ms = -1;
    const double from = seconds_now();
    sleep_s(1.0);
    const double to = seconds_now();
    for (const auto& tag : tags) EXPECT_LE(probe.longest_gap(tag, from, to), 0.8) << tag;
    EXPECT_EQ(driver.last_error(), error_before);
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    driver.disconnect();
}

// A line repeater between the panel and the instrument sends a byte-identical copy of every reply
// 5 to 80 ms after it, holding nothing up: a copy is never taken for a reply, the device is never
// shown down, and its commands keep their poll rate: counted at the tags over 3 s, beside the same
// instrument without a repeater, run at the same moment (three commands polled at 100 ms), so that
// a loaded machine slows both alike. The first second, while the driver learns that the device
// copies its replies, is not counted. Waiting behind each reply for its copy costs a 20 ms repeater
// a fifth of the rate; the bound leaves room for a loaded machine, and a driver that takes copies
// for second replies gets no value at all.
// Behind an instrument that answers 30 ms late, an 80 ms repeater's copy of one reply comes right
// behind the reply to the command after next (the instrument sends a copy that is due only once it
// has answered): where a reply is already taken, an earlier reply's copy on a device known to copy
// is that copy, not a second reply that would put the exchange out of step, cycle after cycle.
TEST(RawSerialLinkFaults, ALineRepeatersCopiesLeaveTheDeviceItsValuesAndItsRate) {
    const LinkFaultSetup s = setup();
    struct Run {
        std::vector<int> values;  // per tag, in the counted span
        int samples = 0, up = 0, repeats = 0;
        bool shown_down = false;
        std::vector<std::string> wrong;
        double copy_late_s = 0;  // the most a copy went out later than meant, at the device
    };
    const auto run = [&](int copy_ms, int answer_ms) {
        Run r;
        TempDir dir;
        TextLineDevice line(dir.path());
        line.repeat_ms = copy_ms;
        line.slow_ms = answer_ms;
        FaultProbe probe;
        RawSerialDriver driver;
        if (!driver.connect(settings(line.port(), s.timeout_s))) {
            ADD_FAILURE() << driver.last_error();
            return r;
        }
        probe.attach(driver, s.tags, s.right);
        driver.start_polling(s.tags, 100);
        sleep_s(1.0);
        const double from = seconds_now();
        while (seconds_now() < from + 3.0) {
            sleep_s(0.05);
            ++r.samples;
            if (driver.is_connected()) ++r.up;
        }
        for (const auto& tag : s.tags) r.values.push_back(probe.count(tag, from));
        r.shown_down = probe.report(false, 0).has_value();
        r.wrong = probe.wrong();
        r.repeats = line.repeats_sent();
        r.copy_late_s = line.longest_copy_late_s();
        driver.disconnect();
        return r;
    };
    struct Case {
        int answer_ms;
        std::vector<int> copies_ms;
    };
    for (const Case& c : {Case{0, {5, 10, 20, 80}}, Case{30, {80}}}) {
        auto plain = std::async(std::launch::async, run, -1, c.answer_ms);
        std::vector<std::pair<int, std::future<Run>>> copied;
        for (const int copy_ms : c.copies_ms) copied.emplace_back(copy_ms, std::async(std::launch::async, run, copy_ms, c.answer_ms));
        const Run without = plain.get();
        for (auto& [copy_ms, result] : copied) {
            SCOPED_TRACE("answers " + std::to_string(c.answer_ms) + " ms late, copies " + std::to_string(copy_ms) + " ms after each reply");
            const Run with = result.get();
            EXPECT_GT(with.repeats, 20);
            EXPECT_EQ(with.wrong, std::vector<std::string>{}) << "a copy went out up to " << with.copy_late_s << " s later than meant";
            EXPECT_FALSE(with.shown_down);
            EXPECT_EQ(with.up, with.samples);
            for (std::size_t i = 0; i < s.tags.size(); ++i)
                EXPECT_GE(with.values.at(i), 0.6 * without.values.at(i))
                    << s.tags[i] << ": " << with.values.at(i) << " values against " << without.values.at(i) << " without copies";
        }
    }
}

// Writes answered at once, one every 0.1 s, while two commands are polled at 100 ms: a write
// ends at its answer, not a whole time-out later, so the polls keep at least 80 % of the rate
// they had without writes (in the same run, counted at the instrument), and every write is told
// written.
TEST(RawSerialLinkFaults, AnsweredWritesKeepThePollRate) {
    TempDir dir;
    TextLineDevice line(dir.path());
    FaultProbe probe;
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(settings(line.port(), 1.0))) << driver.last_error();
    const std::vector<std::string> tags = {"SER:R1?", "SER:R2?"};
    probe.attach(driver, tags, setup().right);
    driver.start_polling(tags, 100);
    for (const auto& tag : tags) ASSERT_TRUE(probe.await_value(tag, 0, 5)) << tag;
    const auto rate = [&](double for_s, bool writing, int& writes, int& failed) {
        const int before = line.asked(1);
        const double from = seconds_now();
        while (seconds_now() - from < for_s) {
            if (writing) {
                ++writes;
                if (const auto failure = driver.write_checked("SER:R3?", writes)) {
                    ++failed;
                    ADD_FAILURE() << *failure;
                }
            }
            sleep_s(0.1);
        }
        return (line.asked(1) - before) / (seconds_now() - from);
    };
    int writes = 0, failed = 0;
    const double alone = rate(3.0, false, writes, failed);
    const double with_writes = rate(3.0, true, writes, failed);
    EXPECT_GT(alone, 3.0);
    EXPECT_GE(with_writes, 0.8 * alone) << "polls a second: " << alone << " alone, " << with_writes << " with writes";
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(line.asked(3), writes);
    driver.disconnect();
}

// The instrument got a write and the port failed before it answered: the write went out, so it
// is told as not confirmed (the instrument may have taken it), not as failed.
TEST(RawSerialLinkFaults, AWriteSentAndUnansweredAsThePortFailsIsNotConfirmed) {
    TempDir dir;
    TextLineDevice line(dir.path());
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(settings(line.port(), 1.0))) << driver.last_error();
    line.silent_command = 3;
    std::thread unplug([&] {
        const double until = seconds_now() + 5;
        while (line.asked(3) == 0 && seconds_now() < until) sleep_s(0.01);
        sleep_s(0.3);
        line.unplug();
    });
    const auto failure = driver.write_checked("SER:R3?", 77);
    unplug.join();
    EXPECT_EQ(line.asked(3), 1);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(write_not_confirmed(*failure)) << *failure;
    driver.disconnect();
}

// The port fails while the driver waits out the quiet line behind a write's reply: the
// instrument got the command and answered it, so the write is not told as failed; the device is
// shown down all the same. The instrument answers slowly, so that the quiet line behind its reply
// lasts long enough to fail in.
TEST(RawSerialLinkFaults, AWriteAnsweredBeforeThePortFailsIsNotToldAsFailed) {
    TempDir dir;
    TextLineDevice line(dir.path());
    FaultProbe probe;
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(settings(line.port(), 1.0))) << driver.last_error();
    probe.attach(driver, {"SER:R1?"}, setup().right);
    line.slow_ms = 250;
    std::thread unplug([&] {
        sleep_s(0.4);
        line.unplug();
    });
    const auto failure = driver.write_checked("SER:R3?", 77);
    unplug.join();
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(line.asked(3), 1);
    EXPECT_TRUE(probe.await_report(false, 0, 2).has_value());
    driver.disconnect();
}

// A hung instrument whose tags all take replies of many lines: its poll reads end on a quiet line
// whatever it answers, and none is an answer when not one line came before it. Held to the bound
// of every hung row, counted from when its last reply was known whole (one time-out after its
// line), with one, two and three requests a cycle: a test each, as each takes a while.
class RawSerialHungManyLines : public ::testing::TestWithParam<LinkFault> {};

TEST_P(RawSerialHungManyLines, AHungDeviceWhoseTagsAllTakeManyLinesIsShownDown) {
    LinkFaultSetup lines = setup();
    lines.tags = {"SER:R1?:LINES", "SER:R2?:LINES", "SER:R3?:LINES"};
    lines.silent_tag = "SER:R2?:LINES";
    lines.right = [](const std::string& tag, const Json& v) { return v == Json(std::to_string(100 + (tag[5] - '0'))); };
    lines.requests_a_cycle = first_of(lines.tags);
    const LinkFault fault = GetParam();
    const LinkFaultRow row{"hung, every tag a reply of many lines", fault};
    LinkFaultSetup s = for_row(lines, row);
    s.reply_ends_after_s = s.timeout_s;
    TempDir dir;
    TextLineDevice line(dir.path());
    FaultProbe probe;
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(settings(line.port(), s.timeout_s))) << driver.last_error();
    FaultyDevice device = line_faults(line);
    EXPECT_EQ(run_link_fault_row(row, s, driver, probe, device), Findings{}) << hung_requests(fault) << " request(s) a cycle";
}

INSTANTIATE_TEST_SUITE_P(RawSerialLinkFaults, RawSerialHungManyLines,
                         ::testing::Values(LinkFault::HungDefault1, LinkFault::HungDefault2, LinkFault::HungDefault3),
                         [](const ::testing::TestParamInfo<LinkFault>& info) {
                             return std::to_string(hung_requests(info.param)) + "RequestsACycle";
                         });

const WriteFailureLogEntry raw_serial_write_entry{"raw_serial", {nullptr, "its replies are the device's own text, with no error reply the protocol defines"}};
const ErrorLogEntry raw_serial_log_entry{"raw_serial", {nullptr, "its replies are the device's own text, with no error reply the protocol defines"}};
const ErrorReplyEntry raw_serial_reply_entry{"raw_serial", {{}, nullptr, "its replies are the device's own text, with no error reply the protocol defines"}};

const ConformanceEntry raw_serial_entry{"raw_serial", {row_of,
                                                {{LinkFault::Closed, "a serial line has no connection to close"}, {LinkFault::WriteAfterClose, "a serial line has no connection to close"}, {LinkFault::ClosedAtRequest, "a serial line has no connection to close"},
                                                 {LinkFault::WriteTakenThenClosed, "a serial line has no connection to close"},
                                                 {LinkFault::WriteRefused, "a raw line has no refusal: whatever the instrument answers is its reply"},
                                                 {LinkFault::WriteUnanswered, "a write is a command like a poll's: the instrument cannot leave "
                                                                              "it unanswered and still answer the poll of the same command"}},
    [](std::uint16_t) { return RefusedConnect{{{"port", "/dev/velquor-no-such-port"}, {"mode", "request_response"}}, "SER:R3?", 77}; }}};

// A device set to CR that answers CRLF: the LF behind each reply is no second reply, also in the
// exchanges after one that was given up on, so values keep coming for as long as it runs. The
// poll is slow enough that the late answer comes well within the time a device that answers
// nothing has to be shown down in (the late-answer rows' rule), so being shown down is a fault
// here and not a machine too busy to deliver the answer in time.
TEST(RawSerialLinkFaults, ACrDeviceThatAnswersCrlfKeepsAnsweringAfterAGiveUp) {
    LinkFaultSetup s = setup();
    s.interval_s = 0.7;
    const double late = 1.5 * s.timeout_s;
    // The answer comes at most an interval and the delay after the last one.
    ASSERT_LE(s.interval_s + late + 0.15, 2 * s.interval_s + s.timeout_s - SilenceBackoff::SHOW_MARGIN_S);
    TempDir dir;
    TextLineDevice line(dir.path(), "\r\n");
    FaultProbe probe;
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(settings(line.port(), s.timeout_s))) << driver.last_error();
    probe.attach(driver, s.tags, s.right);
    driver.start_polling(s.tags, static_cast<int>(s.interval_s * 1000));
    ASSERT_TRUE(probe.await_value("SER:R3?", seconds_now(), 5));
    // One give-up: the next answer comes 1.5 time-outs late.
    line.delay_next_answer(static_cast<int>(late * 1000));
    sleep_s(late + 2 * s.interval_s);
    const double from = seconds_now();
    const double window_s = 3.5;
    sleep_s(window_s);
    // A value each cycle; half of that is plenty on a busy machine.
    const int expected = static_cast<int>(window_s / s.interval_s);
    for (const auto& tag : s.tags) EXPECT_GE(probe.count(tag, from), expected / 2) << tag;
    EXPECT_FALSE(probe.report(false, 0).has_value());
    EXPECT_EQ(probe.wrong(), std::vector<std::string>{});
    driver.disconnect();
}

// The instrument's own check: a command whose bytes come apart on the line (its serving thread
// held between them on a busy machine) is still answered. Were its start dropped, the rows
// would see a device that misses requests at random.
TEST(RawSerialLinkFaults, TheTestInstrumentAnswersACommandThatArrivesInPieces) {
    TempDir dir;
    TextLineDevice line(dir.path());
    const int fd = ::open(line.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const auto send = [fd](const std::string& bytes) { return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); };
    const auto reply = [fd] {
        std::string out;
        const double until = seconds_now() + 3;
        while (out.find('\r') == std::string::npos && seconds_now() < until) {
            pollfd p{fd, POLLIN, 0};
            char c;
            if (::poll(&p, 1, 100) > 0 && ::read(fd, &c, 1) == 1) out += c;
        }
        return out;
    };
    for (const std::string first : {"R", "R1", "R1?"}) {
        SCOPED_TRACE(first);
        ASSERT_TRUE(send(first));
        sleep_s(0.1);  // well past the instrument's wait for one read
        ASSERT_TRUE(send(std::string("R1?\r").substr(first.size())));
        EXPECT_EQ(reply(), "101\r");
    }
    EXPECT_EQ(line.asked(1), 3);
    ::close(fd);
}

}  // namespace raw_serial_faults

namespace raw_serial_faults {

// A device with nothing to poll (its only tag the written SER:TX), in each mode the driver has:
// once its port has been gone a second and is back, the driver opens it again by itself and a
// write goes to the device again within a few seconds; meanwhile writes are refused, never
// told taken. The device of the streaming row sends nothing unless it is written.
TEST(RawSerialLinkFaults, ADeviceWithOnlyWrittenTagsIsWrittenAgainOnceItsPortIsBack) {
    for (const char* mode : {"request_response", "streaming"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        TextLineDevice line(dir.path());
        RawSerialDriver driver;
        Json conn = settings(line.port(), 0.5);
        conn["mode"] = mode;
        ASSERT_TRUE(driver.connect(conn)) << driver.last_error();
        // A fast poll: six failed cycles and their back-off pass within the wait below.
        driver.start_polling({"SER:TX"}, 50);
        // "R1?" is answered: the reply a request-response write waits for, and a count at the device.
        EXPECT_EQ(driver.write_checked("SER:TX", "R1?"), std::nullopt);
        // However long a poll loop with nothing to ask runs, the device is not shown down for it.
        sleep_s(4.0);
        EXPECT_TRUE(driver.is_connected()) << "a device with nothing to poll was shown down";
        EXPECT_EQ(driver.write_checked("SER:TX", "R1?"), std::nullopt);
        const int asked_before = line.asked(1);
        EXPECT_GE(asked_before, 1);

        line.unplug();
        const auto gone = driver.write_checked("SER:TX", "R1?");
        EXPECT_TRUE(gone.has_value()) << "a write with the port gone was told taken";
        sleep_s(1.0);
        line.plug_in();
        const double back_at = seconds_now();
        std::optional<std::string> last = std::string("none written");
        int refused_meanwhile = 0;
        while (seconds_now() < back_at + 5.0) {
            last = driver.write_checked("SER:TX", "R1?");
            if (!last) break;
            ++refused_meanwhile;
            sleep_s(0.1);
        }
        const double took = seconds_now() - back_at;
        EXPECT_EQ(last, std::nullopt) << "writes still refused 5 s after the port came back (" << refused_meanwhile
                                      << " refused)";
        EXPECT_LT(took, 5.0);
        const double until = seconds_now() + 2.0;
        while (line.asked(1) <= asked_before && seconds_now() < until) sleep_s(0.02);
        EXPECT_GT(line.asked(1), asked_before) << "the device never got a write again";
        driver.disconnect();
    }
}

}  // namespace raw_serial_faults

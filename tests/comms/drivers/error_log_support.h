#pragma once
// A device that answers error replies for a long spell, the kind of reply changing every
// KIND_EVERY_S: error.log tells the spell in a few lines however long it lasts and whatever kinds
// it holds (one as it begins, naming the device, the address and the answer; a count now and then;
// one as it ends), never a line per reply. Each driver's test file enters its protocol's row here
// for the table over the driver registry (error_log_test.cpp).
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "comms/drivers/error_reply_support.h"
#include "comms/error_reply_spell.h"
#include "support/test_log.h"

namespace velquor::test {

// Longer than the first count takes to come: the spell has a count line too.
inline constexpr double LOG_SPELL_S = ErrorReplySpell::SUMMARY_EVERY_S + 2.0;
inline constexpr double KIND_EVERY_S = 0.25;

struct ErrorLogSpell {
    std::vector<int> codes;  // the error replies the device answers with, in turn
    std::string address;     // what the first line names as asked
    std::string answer;      // and as the first code's answer
    int refusal = 0;         // the reply with which the device refuses an address it has not
};

struct ErrorLogRow {
    // Connects a driver logging under the label it is given to its device, and runs
    // run_error_log_spell.
    std::function<Findings(const std::string& label)> run;
    std::string none;  // set instead: why the protocol has no error reply of its own
};

// What the device of a row does: one long spell, or flapping (FLAP_EVERY_S of error replies, then
// as long of normal answers, for FLAP_FOR_S), which is one spell and a few lines, not a line or two
// per flap; or error replies for SPELL_S, then REFUSED_FOR_S of refusals of every address asked,
// which is no normal answer, then normal answers, which end the spell. Set by the table for the
// row it runs.
enum class ErrorLogScenario { long_spell, flapping, refused_after };
inline constexpr double REFUSED_FOR_S = 1.5;
inline constexpr double FLAP_EVERY_S = 1.0;
inline constexpr double FLAP_FOR_S = 16.0;
inline ErrorLogScenario& error_log_scenario() {
    static thread_local ErrorLogScenario scenario = ErrorLogScenario::long_spell;
    return scenario;
}

inline std::map<std::string, ErrorLogRow>& error_log_rows() {
    static std::map<std::string, ErrorLogRow> rows;
    return rows;
}

struct ErrorLogEntry {
    ErrorLogEntry(const std::string& protocol, ErrorLogRow row) { error_log_rows()[protocol] = std::move(row); }
};

// The lines error.log holds of the driver logging under `label`.
inline std::vector<std::string> lines_of(const LogCapture& log, const std::string& label) {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        if (line.find("] " + label + ": ") != std::string::npos) out.push_back(line);
    return out;
}

inline Findings error_log_spell_findings(BaseDriver& driver, const std::vector<std::string>& tags, const ErrorDevice& device,
                                         const ErrorLogSpell& spell, const std::string& label) {
    Findings f;
    const LogCapture log;
    driver.set_log_label(label);
    SpellLog values;
    values.attach(driver, tags);
    const SpellPolling polling(driver, tags);
    if (Findings missing = first_values_missing(values, tags, device.peer_wait_s); !missing.empty()) return missing;
    const std::size_t lines_before = lines_of(log, label).size();
    const int reads_before = device.reads();
    const auto lines_since = [&] {
        const std::vector<std::string> all = lines_of(log, label);
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(lines_before, all.size())), all.end());
    };
    if (error_log_scenario() == ErrorLogScenario::refused_after) {
        if (spell.refusal == 0) return {"the row names no reply that refuses an address"};
        const auto ended = [&] {
            for (const auto& line : lines_since())
                if (line.find("answers normally again, after") != std::string::npos ||
                    line.find("no error reply for") != std::string::npos)
                    return true;
            return false;
        };
        const auto told = [&] {
            std::string out;
            for (const auto& line : lines_since()) out += "\n  " + line;
            return out;
        };
        device.answer_with(spell.codes.front());
        sleep_s(SPELL_S);
        device.answer_with(spell.refusal);
        sleep_s(REFUSED_FOR_S);
        if (ended()) f.push_back("told as ended while the device refused every address asked:" + told());
        if (device.reads() - reads_before < 4) f.push_back("the device was asked too seldom for a spell");
        device.answer_with(0);
        const double off_at = seconds_now();
        while (!ended() && seconds_now() < off_at + SPELL_BACK_WITHIN_S) sleep_s(0.02);
        driver.stop_polling();
        bool normal = false;
        for (const auto& line : lines_since()) normal = normal || line.find("answers normally again, after") != std::string::npos;
        if (!normal) f.push_back("the end not told once the addresses read again:" + told());
        return f;
    }
    if (error_log_scenario() == ErrorLogScenario::flapping) {
        for (const double on_at = seconds_now(); seconds_now() < on_at + FLAP_FOR_S;) {
            device.answer_with(spell.codes.front());
            sleep_s(FLAP_EVERY_S);
            device.answer_with(0);
            sleep_s(FLAP_EVERY_S);
        }
        sleep_s(1.0);
        driver.stop_polling();
        const std::vector<std::string> all = lines_of(log, label);
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(lines_before, all.size())), all.end());
        std::printf("[ %s ] %zu error.log lines for %.0f s of flapping\n", label.c_str(), lines.size(), FLAP_FOR_S);
        if (device.reads() - reads_before < 10) f.push_back("the device was asked too seldom to flap");
        // It begins (each other address joining it named once), ends, begins again (said once),
        // and is counted after SUMMARY_EVERY_S.
        const std::size_t most = 4 + tags.size() - 1;
        if (lines.size() > most) {
            std::string shown;
            for (std::size_t i = 0; i < lines.size() && i < 6; ++i) shown += "\n  " + lines[i];
            f.push_back(std::to_string(lines.size()) + " lines for " + std::to_string(FLAP_FOR_S) + " s of flapping, more than " +
                        std::to_string(most) + ":" + shown);
        }
        if (lines.empty()) f.push_back("no line told the flapping");
        else if (lines.front().find(spell.address) == std::string::npos)
            f.push_back("the first line does not name \"" + spell.address + "\": " + lines.front());
        return f;
    }
    const double on_at = seconds_now();
    for (std::size_t i = 0; seconds_now() < on_at + LOG_SPELL_S; ++i) {
        device.answer_with(spell.codes[i % spell.codes.size()]);
        sleep_s(KIND_EVERY_S);
    }
    const int reads_in_spell = device.reads() - reads_before;
    device.answer_with(0);
    const double off_at = seconds_now();
    // Every tag has its value back, and the poll has had a second to tell the end.
    for (const auto& tag : tags) {
        const auto back = [&] {
            for (const auto& [at, value] : values.of(tag))
                if (at >= off_at && !value.is_null()) return true;
            return false;
        };
        while (!back() && seconds_now() < off_at + SPELL_BACK_WITHIN_S) sleep_s(0.02);
        if (!back()) f.push_back("no value of " + tag + " after the spell");
    }
    sleep_s(1.0);
    driver.stop_polling();
    const std::vector<std::string> all = lines_of(log, label);
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(lines_before, all.size())), all.end());

    std::printf("[ %s ] %zu error.log lines for a %.0f s spell of %d requests: %.2f a second\n", label.c_str(), lines.size(),
                LOG_SPELL_S, reads_in_spell, lines.size() / LOG_SPELL_S);
    // A spell it was: the device was asked through it.
    if (reads_in_spell < 10) f.push_back("the device was asked " + std::to_string(reads_in_spell) + " times in the spell");
    // A line as it begins, one for each other address as it joins, one as it ends, and at most a
    // count every SUMMARY_EVERY_S between.
    const auto most = static_cast<std::size_t>(2 + std::ceil(LOG_SPELL_S / ErrorReplySpell::SUMMARY_EVERY_S)) + tags.size() - 1;
    if (lines.size() > most) {
        std::string shown;
        for (std::size_t i = 0; i < lines.size() && i < 4; ++i) shown += "\n  " + lines[i];
        f.push_back(std::to_string(lines.size()) + " lines for a spell of " + std::to_string(reads_in_spell) +
                    " requests, more than " + std::to_string(most) + ":" + shown);
    }
    if (lines.empty()) {
        f.push_back("no line told the spell");
        return f;
    }
    if (lines.front().find(spell.address) == std::string::npos || lines.front().find(spell.answer) == std::string::npos)
        f.push_back("the first line names neither \"" + spell.address + "\" nor \"" + spell.answer + "\" both: " + lines.front());
    if (lines.back().find("answers normally again, after") == std::string::npos)
        f.push_back("no line told the spell's end; the last: " + lines.back());
    bool counted = false;
    for (const auto& line : lines) counted = counted || line.find("from the device in the last") != std::string::npos;
    if (!counted) f.push_back("no line counted the error replies of the spell's first " +
                              std::to_string(ErrorReplySpell::SUMMARY_EVERY_S) + " s");
    return f;
}

// The spell, every finding judged over the whole of it: a line too many, or one that names a
// time-out, may come of any moment in which the device side did not answer.
inline Findings run_error_log_spell(BaseDriver& driver, const std::vector<std::string>& tags, const ErrorDevice& device,
                                    const ErrorLogSpell& spell, const std::string& label) {
    if (!device.peer_wait_s) return {"the row does not record when its device answered"};
    const double from = seconds_now();
    const Findings found = error_log_spell_findings(driver, tags, device, spell, label);
    const double to = seconds_now();
    if (the_peers_alone(found)) return found;  // no first values, judged already
    std::vector<Judged> judged;
    for (const std::string& what : found) judged.push_back({what, from, to});
    return judge(judged, device.peer_wait_s);
}

}  // namespace velquor::test

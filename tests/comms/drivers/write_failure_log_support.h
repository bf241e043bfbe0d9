#pragma once
// A device that refuses the writes of one address with one of its protocol's error replies, then
// with another, then with the first again: every write is answered with its refusal, error.log
// tells each answer once (a later answer is no repeat of the first), and once a write takes, a
// refusal after it is told again. Each driver's test file enters its protocol's row here for the
// table over the driver registry (write_failure_log_test.cpp).
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "comms/drivers/error_log_support.h"

namespace velquor::test {

struct WriteFailureLogRow {
    // Connects a driver logging under the label it is given to its device, and runs
    // run_write_failure_log.
    std::function<Findings(const std::string& label)> run;
    std::string none;  // set instead: why the protocol has no error reply to a write
};

inline std::map<std::string, WriteFailureLogRow>& write_failure_log_rows() {
    static std::map<std::string, WriteFailureLogRow> rows;
    return rows;
}

struct WriteFailureLogEntry {
    WriteFailureLogEntry(const std::string& protocol, WriteFailureLogRow row) { write_failure_log_rows()[protocol] = std::move(row); }
};

// `refuse_with(code)`: the device answers the writes of `tag` with that error reply (0: it takes
// them). `codes`: two of the protocol's error replies to a write, or its only one.
inline Findings run_write_failure_log(BaseDriver& driver, const std::string& tag, const Json& value,
                                      const std::function<void(int)>& refuse_with, const std::vector<int>& codes,
                                      const std::string& label) {
    Findings f;
    const LogCapture log;
    driver.set_log_label(label);
    const auto lines = [&] {
        std::vector<std::string> out;
        for (const auto& line : lines_of(log, label))
            if (line.find("write " + tag + ":") != std::string::npos) out.push_back(line);
        return out;
    };
    const auto shown = [&] {
        std::string out;
        for (const auto& line : lines()) out += "\n  " + line;
        return out;
    };
    int writes = 0;
    const auto refused = [&](int code, int n) {
        refuse_with(code);
        for (int i = 0; i < n; ++i, ++writes)
            if (!driver.write_checked(tag, value)) f.push_back("write " + std::to_string(writes) + " told as written");
    };
    refused(codes.front(), 3);
    if (codes.size() > 1) refused(codes[1], 3);
    refused(codes.front(), 2);
    const std::vector<std::string> told = lines();
    if (told.size() != codes.size())
        f.push_back(std::to_string(told.size()) + " lines for " + std::to_string(writes) + " writes refused with " +
                    std::to_string(codes.size()) + " answers:" + shown());
    else if (told.size() > 1 && told[0].substr(told[0].find("] ")) == told[1].substr(told[1].find("] ")))
        f.push_back("the two answers were told alike:" + shown());
    refuse_with(0);
    if (const auto failure = driver.write_checked(tag, value)) f.push_back("the write that should take: " + *failure);
    refused(codes.front(), 2);
    if (lines().size() != told.size() + 1) f.push_back("a refusal after a write took was not told once again:" + shown());
    if (!driver.is_connected()) f.push_back("shown down for refused writes");
    driver.disconnect();
    return f;
}

}  // namespace velquor::test

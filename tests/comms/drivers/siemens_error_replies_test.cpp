// The S7 driver against a CPU that answers every data-block read with one of the error replies S7
// defines (the driver's own table of them: the header's error classes and the data item's return
// codes) for a second, then answers again (error_reply_support.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "comms/drivers/error_log_support.h"
#include "comms/drivers/error_reply_support.h"
#include "comms/drivers/siemens_driver.h"
#include "peers/s7_scripted_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace s7_error_replies {

// A request per data block; block n's INT at offset 0 tells which block it came from.
const std::vector<std::string> TAGS = {"DB1.0.INT", "DB2.0.INT", "DB3.0.INT"};

bool right(const std::string& tag, const Json& v) { return v == Json(S7ScriptedPeer::int_of(tag[2] - '0')); }

// `error`: as S7ScriptedPeer::error_reply takes it.
Findings spell(int error) {
    S7ScriptedPeer cpu;
    SiemensDriver driver;
    driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", cpu.port()}})) return {"connect: " + driver.last_error()};
    const ErrorDevice device{[&](int c) { cpu.error_reply = c; },
                             [&] { return cpu.reads_of(1) + cpu.reads_of(2) + cpu.reads_of(3); }};
    return run_error_spell(driver, TAGS, right, device, error);
}

// No resources, then a hardware fault, an application relationship error, a lack of resources.
Findings log_spell(const std::string& label) {
    S7ScriptedPeer cpu;
    SiemensDriver driver;
    driver.set_request_timeout_s(SPELL_TIMEOUT_S);
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", cpu.port()}})) return {"connect: " + driver.last_error()};
    const ErrorDevice device{[&](int c) { cpu.error_reply = c; },
                             [&] { return cpu.reads_of(1) + cpu.reads_of(2) + cpu.reads_of(3); }};
    return run_error_log_spell(driver, TAGS, device, {{0x8304, 0x01, 0x8104, 0x02}, "DB", "0x83"}, label);
}

const ErrorLogEntry log_entry{"siemens", {log_spell, {}}};

}  // namespace s7_error_replies

// Every error class and every return code of the table, and a class and a return code outside it
// (the CPU's passing trouble): the CPU keeps being asked, each address has no value meanwhile, the
// link is never shown down, and the values are back after the spell.
TEST(SiemensErrorReplies, AnErrorReplyForASecondNeverStopsTheCpuFromBeingAsked) {
    using namespace s7_error_replies;
    std::vector<std::pair<std::string, int>> errors;
    char name[96];
    for (const S7ErrorReplyInfo& e : S7_ERROR_REPLIES) {
        std::snprintf(name, sizeof name, "%s 0x%02X (%.*s)", e.header_class ? "error class" : "return code", e.code,
                      static_cast<int>(e.name.size()), e.name.data());
        // A header error names its case within the class in its code byte.
        errors.emplace_back(name, e.header_class ? (e.code << 8) | 0x04 : e.code);
    }
    errors.emplace_back("error class 0x86, outside the table", 0x8601);
    errors.emplace_back("return code 0x04, outside the table", 0x04);
    // A few CPUs at a time: each spell is timed, and the rest of the suite runs beside it.
    constexpr std::size_t AT_ONCE = 6;
    for (std::size_t first = 0; first < errors.size(); first += AT_ONCE) {
        std::vector<std::pair<std::string, std::future<Findings>>> running;
        for (std::size_t i = first; i < std::min(errors.size(), first + AT_ONCE); ++i)
            running.emplace_back(errors[i].first, std::async(std::launch::async, spell, errors[i].second));
        for (auto& [what, result] : running) EXPECT_EQ(result.get(), Findings{}) << what;
    }
}

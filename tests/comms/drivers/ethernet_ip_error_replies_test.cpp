// The EtherNet/IP adapter driver against an adapter that answers every read of its input assembly
// with one of the general status codes CIP defines (the table the driver takes them from) for a
// second, then answers again (error_reply_support.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "comms/drivers/error_log_support.h"
#include "comms/drivers/write_failure_log_support.h"
#include "comms/drivers/error_reply_support.h"
#include "comms/drivers/ethernet_ip_driver.h"
#include "peers/cip_simulator.h"
#include "peers/reply_fault_proxy.h"
#include "protocols/cip_client.h"

using namespace velquor;
using namespace velquor::test;

namespace enip_error_replies {

// Two INT fields of the input assembly: 42 at byte 2, 7 at byte 4.
const std::vector<std::string> TAGS = {"EI:IN:2:2:INT", "EI:IN:4:2:INT"};

bool right(const std::string& tag, const Json& v) { return v == Json(tag == "EI:IN:2:2:INT" ? 42 : 7); }

// The adapter's driver, connected to an adapter through a proxy that records its answering, or
// what the connect said; run once more if the adapter did not answer.
Findings spell_with(const std::function<Findings(EtherNetIPDriver&, const ErrorDevice&)>& run) {
    return once_more_if_the_peer_did_not_answer([&] {
        CipSimulator adapter;
        adapter.set_assembly(100, Bytes{0, 0, 42, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        ReplyFaultProxy proxy(adapter.port(), nullptr);
        EtherNetIPDriver driver;
        driver.set_request_timeout_s(SPELL_TIMEOUT_S);
        const Json settings = {{"host", "127.0.0.1:" + std::to_string(proxy.port())},
                               {"input_instance", 100},
                               {"input_size", 16},
                               {"output_instance", 0},
                               {"output_size", 0},
                               {"config_instance", 0},
                               {"config_size", 0},
                               {"watchdog_ms", 0}};
        ErrorDevice device{[&](int c) { adapter.assembly_read_status = c; }, [&] { return adapter.assembly_reads.load(); }};
        device.peer_wait_s = waits_at(proxy);
        device.silence = [&proxy](bool on) { proxy.hold_replies(on); };
        if (Findings f = connected(driver, settings, device.peer_wait_s); !f.empty()) return f;
        return run(driver, device);
    });
}

Findings spell(int status) {
    return spell_with([&](EtherNetIPDriver& driver, const ErrorDevice& device) {
        return run_error_spell(driver, TAGS, right, device, status);
    });
}

Findings log_spell(const std::string& label) {
    return spell_with([&](EtherNetIPDriver& driver, const ErrorDevice& device) {
        return run_error_log_spell(driver, TAGS, device, {{0x02, 0x0C, 0x10, 0x06}, "assembly 100", "Resource unavailable", 0x05}, label);
    });
}

// Output assembly sends refused with general status 0x0C (object state conflict), then 0x10
// (device state conflict).
Findings write_log(const std::string& label) {
    CipSimulator adapter;
    adapter.set_assembly(150, Bytes(8, 0));
    EtherNetIPDriver driver;
    const Json settings = {{"host", "127.0.0.1:" + std::to_string(adapter.port())},
                           {"input_instance", 100},
                           {"input_size", 16},
                           {"output_instance", 150},
                           {"output_size", 8},
                           {"watchdog_ms", 0},
                           {"refresh_outputs", false}};
    if (!driver.connect(settings)) return {"connect: " + driver.last_error()};
    return run_write_failure_log(driver, "EI:OUT:0:2:INT", 5, [&](int c) { adapter.assembly_write_status = c; }, {0x0C, 0x10}, label);
}

const WriteFailureLogEntry write_entry{"ethernet_ip", {write_log, {}}};

const ErrorLogEntry log_entry{"ethernet_ip", {log_spell, {}}};

const ErrorReplyEntry reply_entry{"ethernet_ip", {"general status 0x02 (Resource unavailable)", [] { return spell(0x02); }, {}}};


}  // namespace enip_error_replies

// Every general status of the table, and codes outside it (the adapter's passing trouble): the
// adapter keeps being asked, each input has no value meanwhile, the link is never shown down, and
// the values are back after the spell.
TEST(EtherNetIPErrorReplies, AnErrorStatusForASecondNeverStopsTheAdapterFromBeingAsked) {
    using namespace enip_error_replies;
    std::vector<std::pair<std::string, int>> statuses;
    char name[96];
    for (const protocols::CipGeneralStatusInfo& s : protocols::CIP_GENERAL_STATUSES) {
        std::snprintf(name, sizeof name, "general status 0x%02X (%.*s)", s.code, static_cast<int>(s.name.size()), s.name.data());
        statuses.emplace_back(name, s.code);
    }
    for (const int code : {0x2D, 0x80, 0xD0}) {
        std::snprintf(name, sizeof name, "general status 0x%02X, outside the table", code);
        statuses.emplace_back(name, code);
    }
    // A few adapters at a time: each spell is timed, and the rest of the suite runs beside it.
    constexpr std::size_t AT_ONCE = 6;
    for (std::size_t first = 0; first < statuses.size(); first += AT_ONCE) {
        std::vector<std::pair<std::string, std::future<Findings>>> running;
        for (std::size_t i = first; i < std::min(statuses.size(), first + AT_ONCE); ++i)
            running.emplace_back(statuses[i].first, std::async(std::launch::async, spell, statuses[i].second));
        for (auto& [what, result] : running) EXPECT_EQ(result.get(), Findings{}) << what;
    }
}

// Every registered driver that talks to a device, shown up while it holds no link (a reconnect has
// dropped its connection and not opened the next yet, or was stopped in between): a write then
// reaches nothing, and must never come back as taken.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <boost/asio.hpp>

#include "comms/base_driver.h"
#include "core/json.h"
#include "comms/driver_registry.h"

namespace velquor::test {
namespace {

struct NoLinkRow {
    std::string address;  // one each driver takes for a write of 1, so that only the missing link refuses it
    // Settings the driver must have met first for the address to be writable (their connect fails:
    // nothing listens there); null: none.
    Json settings;
};

// A loopback port nothing listens on.
int unheard_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
    return a.local_endpoint().port();
}

const std::map<std::string, NoLinkRow>& no_link_rows() {
    static const std::map<std::string, NoLinkRow> table{
        {"ab_plc", {"Setp", Json()}},
        {"ascii_tcp", {"TX", Json()}},
        {"ethernet_ip", {"EI:OUT:0:2:INT", Json{{"host", "127.0.0.1:" + std::to_string(unheard_port())},
                                                {"output_instance", 150},
                                                {"output_size", 16}}}},
        {"mitsubishi", {"D100", Json()}},
        {"modbus_rtu", {"HR:40001", Json()}},
        {"modbus_tcp", {"HR:40001", Json()}},
        {"opcua", {"ns=1;s=Int32", Json()}},
        {"pfeiffer_asi35", {"ASI:=SP", Json()}},
        {"raw_serial", {"TX", Json()}},
        {"raw_tcp", {"PB:0:2:INT", Json()}},
        {"siemens", {"DB1.0.INT", Json()}},
    };
    return table;
}

TEST(NoLinkWrites, AWriteWhileTheDriverHoldsNoLinkIsNeverToldTaken) {
    const auto& table = no_link_rows();
    for (const std::string& protocol : DriverRegistry::global().protocols()) {
        SCOPED_TRACE(protocol);
        const std::shared_ptr<BaseDriver> driver = DriverRegistry::global().create(protocol);
        ASSERT_TRUE(driver);
        if (!driver->waits_on_peer()) continue;  // the studio's own memory: there is no link to lack
        const auto row = table.find(protocol);
        ASSERT_NE(row, table.end()) << protocol << " has no row: give it an address it writes";
        if (!row->second.settings.is_null()) {
            ASSERT_FALSE(driver->connect(row->second.settings));
        }
        // Shown up, as a driver is between a reconnect's disconnect and its next connect.
        driver->set_link_state(true);
        for (const bool whole : {true, false}) {
            // Elements one request at a time go as single writes.
            if (!whole && !driver->writes_elements_at_once()) continue;
            SCOPED_TRACE(whole ? "one value" : "elements");
            const std::string& address = row->second.address;
            const std::optional<std::string> failure =
                whole ? driver->write_checked(address, Json(1)) : driver->write_elements_checked({address}, {Json(1)});
            if (!failure) {
                ADD_FAILURE() << "told taken, though nothing could be sent";
                continue;
            }
            EXPECT_TRUE(write_refused_for_link_down(*failure)) << *failure;
        }
    }
}

}  // namespace
}  // namespace velquor::test

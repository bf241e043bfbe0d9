// One table over the driver registry: the addresses each driver carries a write out at nothing
// (a read-only part of the device, a form it gives no meaning, a bit its byte does not have) are
// named by takes_no_write, with why, and the addresses it does write beside them are not. A
// protocol added later without a row fails here.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "comms/driver_registry.h"

namespace velquor::test {
namespace {

struct NoWriteRow {
    // Address -> a part of the reason it is named with.
    std::map<std::string, std::string> none;
    // Addresses the driver writes (or whose write fails and says so itself).
    std::vector<std::string> written;
};

const std::map<std::string, NoWriteRow>& no_write_rows() {
    static const std::map<std::string, NoWriteRow> rows = {
        {"ab_plc", {{}, {"Counter", "Program:Main.Speed", "Arr[3]"}}},
        {"ascii_tcp", {{{"ATCP:RX", "read-only"}, {"ATCP:RX_COUNT", "read-only"}, {"ATCP:LINK", "read-only"}}, {"ATCP:TX", "ATCP:SP{}"}}},
        // Built unconnected: no Output or Configuration assembly is configured.
        {"ethernet_ip",
         {{{"EI:IN:0:2:INT", "Input assembly is read-only"}, {"EI:OUT:0:2:INT", "no Output assembly"}}, {}}},
        {"mitsubishi", {{}, {"D100", "M0", "Y1", "D100.3", "NOPE"}}},
        {"modbus_rtu",
         {{{"IR:30001", "input registers are read-only"}, {"DI:1", "discrete inputs are read-only"}, {"XX:5", "XX takes no write"}},
          {"HR:40001", "CO:1", "hr:40002", "HR:40001:1", "HR:abc"}}},
        {"modbus_tcp",
         {{{"IR:30001", "input registers are read-only"}, {"di:17", "discrete inputs are read-only"}, {"XX:5", "XX takes no write"}},
          {"HR:40001", "CO:1", "HR:40001:1"}}},
        {"opcua", {{}, {"ns=2;s=A", "ns=2;i=1001"}}},
        {"pfeiffer_asi35", {{}, {"ASI:=PP", "ASI:!MA", "ASI:LE", "ASI:?LE"}}},
        {"raw_serial", {{{"SER:RX", "read-only"}, {"SER:LINK", "read-only"}}, {"SER:TX", "SER:SP{}"}}},
        {"raw_tcp",
         {{{"PB:4:1:BOOL:8", "names no bit"}, {"PB:4:1:BOOL:40", "names no bit"}, {"PB:0:4:WORD", "WORD"}, {"CB:2:2:UINT", "UINT"}},
          {"PB:4:1:BOOL:7", "PB:4:1:BOOL", "PB:0:2:INT", "pb:0:4:real", "CB:20:16:STRING", "PB:0:8:LREAL", "PB:0 :2:INT"}}},
        {"siemens",
         {{{"DB1.0.LREAL", "DB1.0.LREAL"}, {"DB1.8.BOOL", "DB1.8.BOOL"}, {"MW10", "MW10"}, {"DB2.4.BOOL.8", "names no bit"},
           {"db2.4.bool.15", "names no bit"}},
          {"DB1.0.REAL", "DB2.4.BOOL.0", "DB2.4.BOOL.7", "DB1.4.INT", "DB1.6.DINT", "DBX1.0.INT"}}},
        // The studio's own memory: every address is written.
        {"simulator", {{}, {"Tank_Level", "X"}}},
        {"soft_plc", {{}, {"Motor_Run", "X"}}},
    };
    return rows;
}

class TakesNoWrite : public ::testing::TestWithParam<std::string> {};

TEST_P(TakesNoWrite, NamesExactlyTheAddressesItsDriverWritesNothingAt) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    const auto row = no_write_rows().find(protocol);
    ASSERT_NE(row, no_write_rows().end()) << "no row of the addresses it takes no write at for the registered protocol \""
                                          << protocol << "\"";
    for (const auto& [address, why] : row->second.none) {
        const std::optional<std::string> none = driver->takes_no_write(address);
        ASSERT_TRUE(none.has_value()) << protocol << " " << address;
        EXPECT_NE(none->find(why), std::string::npos) << protocol << " " << address << ": " << *none;
    }
    for (const std::string& address : row->second.written) {
        const std::optional<std::string> none = driver->takes_no_write(address);
        EXPECT_FALSE(none.has_value()) << protocol << " " << address << ": " << none.value_or("");
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, TakesNoWrite, ::testing::ValuesIn(DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace velquor::test

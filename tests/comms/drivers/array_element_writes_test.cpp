// An array's consecutive elements handed to a driver at once (write_elements_checked), for every
// registered protocol: a driver that says it writes them so puts every value where the array's
// layout has it, and in one request where its protocol has one for them; one that does not says
// so, and its arrays are held whole or refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comms/base_driver.h"
#include "comms/driver_registry.h"
#include "core/tag_value.h"
#include "peers/byte_buffer_server.h"
#include "peers/cip_simulator.h"
#include "peers/mc_simulator.h"
#include "peers/modbus_peer.h"
#include "peers/s7_request_tap.h"
#include "peers/s7_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using velquor::BaseDriver;
using velquor::Json;
using velquor::test::Bytes;

// Three elements of `type` from `address` on, written 11, 12, 13 (BOOL: TRUE, FALSE, TRUE);
// `requests` counts the peer's write requests.
struct ElementRun {
    std::string address;
    std::function<int()> requests;           // null: elements go one by one (with the link held)
    std::function<std::vector<int>()> held;  // what the device holds at the three elements
    std::string type = "INT";
};

// Per protocol: connects `driver` to a peer kept in `keep` and gives the run. A protocol whose
// driver writes no elements at once has no setup.
using ElementRowSetup = std::function<ElementRun(BaseDriver& driver, std::vector<std::shared_ptr<void>>& keep, const std::filesystem::path& dir)>;
// A protocol's runs: one per kind of element its driver writes together in its own way.

int elem_be16(const Bytes& b, std::size_t at) { return static_cast<std::int16_t>((b[at] << 8) | b[at + 1]); }
int elem_le16(const Bytes& b, std::size_t at) { return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8)); }

const std::map<std::string, std::vector<ElementRowSetup>>& element_write_rows() {
    using velquor::test::McSimulator;
    static const std::map<std::string, std::vector<ElementRowSetup>> table = {
        {"mitsubishi",
         {[](BaseDriver& d, auto& keep, const auto&) {
             auto sim = std::make_shared<McSimulator>();
             keep.push_back(sim);
             EXPECT_TRUE(d.connect(Json{{"host", "127.0.0.1"}, {"port", sim->port()}, {"series", "iQ-R (3E)"}}));
             return ElementRun{"D300",
                        [sim] {
                            int n = 0;
                            // The 3E request's command, after subheader, route and length, timer.
                            for (const Bytes& r : sim->requests()) n += r.size() > 12 && r[11] == 0x01 && r[12] == 0x14;
                            return n;
                        },
                        [sim] {
                            std::vector<int> v;
                            for (std::uint32_t i = 0; i < 3; ++i) v.push_back(static_cast<std::int16_t>(sim->word(McSimulator::D, 300 + i)));
                            return v;
                        }};
         }}},
        {"siemens",
         {[](BaseDriver& d, auto& keep, const auto&) {
             auto s7 = std::make_shared<velquor::test::S7Server>();
             keep.push_back(s7);
             EXPECT_TRUE(d.connect(Json{{"host", "127.0.0.1"}, {"port", s7->port()}, {"rack", 0}, {"slot", 1}}));
             return ElementRun{"DB1.100.INT",
                        [s7] {
                            int n = 0;
                            for (const auto& a : s7->accesses()) n += a.code == evcDataWrite;
                            return n;
                        },
                        [s7] {
                            std::vector<int> v;
                            s7->with_db1([&](auto& db) {
                                for (int i = 0; i < 3; ++i) v.push_back(static_cast<std::int16_t>((db[100 + 2 * i] << 8) | db[101 + 2 * i]));
                            });
                            return v;
                        }};
         },
         // Bits (bit 6 of bytes 60, 61, 62): one request of three bit items, counted on the link
         // (the server tells each item of a request as an access of its own).
         [](BaseDriver& d, auto& keep, const auto&) {
             auto s7 = std::make_shared<velquor::test::S7Server>();
             auto tap = std::make_shared<velquor::test::S7RequestTap>(s7->port());
             keep.push_back(s7);
             keep.push_back(tap);
             EXPECT_TRUE(d.connect(Json{{"host", "127.0.0.1"}, {"port", tap->port()}, {"rack", 0}, {"slot", 1}}));
             return ElementRun{"DB1.60.BOOL.6", [tap] { return tap->count(0x05); },
                        [s7] {
                            std::vector<int> v;
                            s7->with_db1([&](auto& db) {
                                for (int i = 0; i < 3; ++i) v.push_back(db[60 + i] >> 6 & 1);
                            });
                            return v;
                        },
                        "BOOL"};
         }}},
        {"raw_tcp",
         {[](BaseDriver& d, auto& keep, const auto&) {
             auto buffer = std::make_shared<velquor::test::ByteBufferServer>();
             keep.push_back(buffer);
             EXPECT_TRUE(d.connect(Json{{"host", "127.0.0.1"}, {"port", buffer->port()}}));
             return ElementRun{"PB:8:2:INT", [buffer] { return buffer->writes(); },
                        [buffer] {
                            const Bytes b = buffer->bytes(8, 6);
                            return std::vector<int>{elem_be16(b, 0), elem_be16(b, 2), elem_be16(b, 4)};
                        }};
         }}},
        {"ethernet_ip",
         {[](BaseDriver& d, auto& keep, const auto&) {
             auto cip = std::make_shared<velquor::test::CipSimulator>();
             keep.push_back(cip);
             cip->set_assembly(150, Bytes(16, 0));
             EXPECT_TRUE(d.connect(Json{{"host", "127.0.0.1:" + std::to_string(cip->port())}, {"output_instance", 150}, {"output_size", 16}}));
             return ElementRun{"EI:OUT:0:2:INT", [cip] { return static_cast<int>(cip->explicit_requests(0x10, 4, 150).size()); },
                        [cip] {
                            const Bytes b = cip->assembly(150);
                            return std::vector<int>{elem_le16(b, 0), elem_le16(b, 2), elem_le16(b, 4)};
                        }};
         }}},
        {"modbus_tcp",
         {[](BaseDriver& d, auto& keep, const auto& dir) {
             const std::string log = (dir / "requests.log").string();
             auto peer = std::make_shared<velquor::test::PymodbusTcpPeer>(0, "", log);
             keep.push_back(peer);
             EXPECT_TRUE(d.connect(Json{{"host", "127.0.0.1"}, {"port", peer->port()}}));
             BaseDriver* driver = &d;
             return ElementRun{"HR:40101",
                        [log] {
                            int n = 0;
                            std::string text = velquor::test::read_file(log);
                            for (std::size_t at = text.find("FC 16 "); at != std::string::npos; at = text.find("FC 16 ", at + 1)) ++n;
                            return n;
                        },
                        [driver] {
                            std::vector<int> v;
                            for (const char* a : {"HR:40101", "HR:40102", "HR:40103"}) v.push_back(driver->read_tag(a).value_or(Json(-1)).get<int>());
                            return v;
                        }};
         }}},
        {"modbus_rtu",
         {[](BaseDriver& d, auto& keep, const auto& dir) {
             auto peer = std::make_shared<velquor::test::PymodbusRtuPeer>(dir);
             keep.push_back(peer);
             EXPECT_TRUE(d.connect(Json{{"mode", "rtu"}, {"serial_port", peer->device()}, {"baudrate", 19200}, {"unit_id", 1}}));
             BaseDriver* driver = &d;
             // The same driver as modbus_tcp's, whose peer counts the requests.
             return ElementRun{"HR:40101", nullptr, [driver] {
                            std::vector<int> v;
                            for (const char* a : {"HR:40101", "HR:40102", "HR:40103"}) v.push_back(driver->read_tag(a).value_or(Json(-1)).get<int>());
                            return v;
                        }};
         }}},
        {"ab_plc",
         {[](BaseDriver& d, auto& keep, const auto&) {
             auto cip = std::make_shared<velquor::test::CipSimulator>();
             keep.push_back(cip);
             for (int i = 0; i < 3; ++i) cip->set_int("Fill[" + std::to_string(i) + "]", 0);
             EXPECT_TRUE(d.connect(Json{{"host", "127.0.0.1:" + std::to_string(cip->port())}}));
             BaseDriver* driver = &d;
             return ElementRun{"Fill", nullptr, [driver] {
                            std::vector<int> v;
                            for (int i = 0; i < 3; ++i)
                                v.push_back(driver->read_tag("Fill[" + std::to_string(i) + "]").value_or(Json(-1)).get<int>());
                            return v;
                        }};
         }}},
    };
    return table;
}

// The protocols whose arrays are held whole (an array node, this process's memory) or refused.
const std::vector<std::string> HELD_WHOLE_OR_REFUSED = {"opcua", "soft_plc", "simulator", "ascii_tcp", "raw_serial", "pfeiffer_asi35"};

TEST(ArrayElementWrites, EveryRegisteredDriverPutsARunOfElementsWhereItsLayoutSaysInOneRequestWhereItCan) {
    for (const std::string& protocol : velquor::DriverRegistry::global().protocols()) {
        SCOPED_TRACE(protocol);
        const std::shared_ptr<BaseDriver> driver = velquor::DriverRegistry::global().create(protocol);
        ASSERT_TRUE(driver);
        const auto row = element_write_rows().find(protocol);
        const bool whole_or_none = std::find(HELD_WHOLE_OR_REFUSED.begin(), HELD_WHOLE_OR_REFUSED.end(), protocol) != HELD_WHOLE_OR_REFUSED.end();
        if (row == element_write_rows().end()) {
            EXPECT_TRUE(whole_or_none) << "no row for the registered protocol";
            EXPECT_FALSE(driver->writes_elements_at_once());
            continue;
        }
        ASSERT_TRUE(driver->writes_elements_at_once());
        for (const ElementRowSetup& setup : row->second) {
            const std::shared_ptr<BaseDriver> d = velquor::DriverRegistry::global().create(protocol);
            velquor::test::TempDir dir;
            std::vector<std::shared_ptr<void>> keep;
            const ElementRun run = setup(*d, keep, dir.path());
            SCOPED_TRACE(run.address);
            const bool bits = run.type == "BOOL";
            const std::vector<int> written = bits ? std::vector<int>{1, 0, 1} : std::vector<int>{11, 12, 13};
            const BaseDriver::ArrayLayout layout = d->array_layout(run.address, run.type, 3);
            ASSERT_EQ(layout.kind, BaseDriver::ArrayLayout::Kind::Elements) << layout.why;
            const int before = run.requests ? run.requests() : 0;
            std::vector<Json> values;
            for (int v : written) values.push_back(bits ? Json(v != 0) : Json(v));
            const std::optional<std::string> failure = d->write_elements_checked(layout.elements, values);
            EXPECT_FALSE(failure) << *failure;
            EXPECT_TRUE(velquor::test::wait_until([&] { return run.held() == written; }, std::chrono::seconds(5)))
                << "the device holds " << ::testing::PrintToString(run.held());
            if (run.requests) {
                // A peer may log its requests a moment after it answered them.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                EXPECT_EQ(run.requests() - before, 1) << "write requests for three elements";
            }
            d->disconnect();
        }
    }
}

}  // namespace

// A polling gate against a real device: pymodbus on 127.0.0.1, polled every 50 ms through the
// device manager, paused and resumed by a gate tag's values. The peer's request log shows the
// reads stop within a cycle, stay away while paused and come back on the same connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_services_host.h"
#include "comms/device_io_manager.h"
#include "peers/modbus_peer.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::test;

namespace {

struct RequestLog {
    int connects = 0;
    std::vector<double> reads;  // peer's monotonic seconds of each request
};

RequestLog read_log(const std::filesystem::path& path) {
    RequestLog out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "CONNECT") ++out.connects;
        if (kind == "FC") {
            int fc = 0, port = 0;
            double at = 0;
            if (words >> fc >> port >> at) out.reads.push_back(at);
        }
    }
    return out;
}

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F> bool wait_for(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(PollEnableGate, AGatedModbusDeviceStopsReadingAndResumesOnTheSameConnection) {
    TempDir dir;
    const auto log_path = dir.path() / "requests.log";
    PymodbusTcpPeer peer(0, "", log_path.string());

    DeviceIOManager mgr;
    FakeHost host;
    host.modules = Json::array({Json{{"device_id", "m"}, {"name", "M"}, {"protocol", "modbus_tcp"}, {"enabled", true},
                                     {"connection", {{"host", "127.0.0.1"}, {"port", peer.port()}}},
                                     {"poll_enable_tag", "Gate"}}});
    host.on_pause = [&](const std::string& id, bool paused) { mgr.set_polling_paused(id, paused); };
    RuntimeWidgetServices services(host);
    mgr.configure(host.modules);
    const auto [ok, error] = mgr.connect_one("m");
    ASSERT_TRUE(ok) << error;
    std::atomic<int> values{0};
    mgr.subscribe_and_poll("m", {{"M.Speed", "HR:40001"}}, [&](const std::string&, const Json&) { ++values; }, 50);
    ASSERT_TRUE(wait_for([&] { return read_log(log_path).reads.size() >= 3; }, std::chrono::seconds(5)));

    const double paused_at = monotonic_seconds();
    services.check_device_poll_enable_transitions("Gate", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const RequestLog during = read_log(log_path);
    for (double at : during.reads) EXPECT_LT(at, paused_at + 0.05) << "a read went out a cycle after the pause";
    const std::size_t before_resume = during.reads.size();

    // The same value again changes nothing; an enabling one resumes at once.
    services.check_device_poll_enable_transitions("Gate", false);
    services.check_device_poll_enable_transitions("Gate", true);
    ASSERT_TRUE(wait_for([&] { return read_log(log_path).reads.size() >= before_resume + 3; }, std::chrono::seconds(3)));
    EXPECT_EQ(read_log(log_path).connects, 1) << "resumed without a reconnect";
    mgr.disconnect_all();
}

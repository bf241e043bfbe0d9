// The threads a running session starts carry names that say what they serve, as tools read them.
#include <dirent.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comms/drivers/simulator.h"
#include "comms/servers/label_tag_bridge.h"
#include "comms/servers/opcua_server.h"
#include "comms/servers/web_viewer_server.h"
#include "comms/write_queue.h"
#include "core/thread_name.h"
#include "support/wait.h"

namespace velquor {
namespace {

std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string comm;
        std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), comm);
        names.insert(comm);
    }
    ::closedir(dir);
    return names;
}

TEST(ThreadNames, TheServersDriversAndWriteRoutesOfARunningSessionAreNamed) {
    OpcUaServerService opcua([](const std::string&, const Json&) {});
    opcua.set_listen_host("127.0.0.1");
    ASSERT_TRUE(opcua.start(Json{{"A", 1}}, 0)) << opcua.last_error();
    TagWebViewerService web;
    ASSERT_TRUE(web.start(Json{{"A", 1}}, 0, "127.0.0.1")) << web.last_error();
    LabelTagBridge bridge([] { return Json::array(); }, [](const std::string&) { return Json(); },
                          [](const std::string&, const Json&) {}, [](const std::vector<std::string>&) {},
                          [] { return std::string("p"); });
    ASSERT_TRUE(bridge.start());

    SimulatorDriver sim;
    // A name past the system's 15 bytes is cut there.
    sim.set_device_name("Filler_Line_North");
    ASSERT_TRUE(sim.connect());
    sim.start_polling({"sim:sine:0:100:10"}, 20);

    WriteQueue writes;
    std::atomic<bool> release{false}, running{false};
    ASSERT_TRUE(writes.submit("device:press2", "", [&] {
        running = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    ASSERT_TRUE(test::wait_until([&] { return running.load(); }));

    // Each thread names itself once it runs, which on a busy machine may be after it was started.
    const std::vector<std::string> expected{"opcua", "web", "LabelTagBridge", "poll:Filler_Lin", "write:press2"};
    std::multiset<std::string> names;
    test::wait_until([&] {
        names = thread_names();
        for (const auto& name : expected)
            if (names.count(name) == 0) return false;
        return true;
    });
    release = true;
    for (const auto& name : expected)
        EXPECT_GE(names.count(name), 1u) << name << " among " << ::testing::PrintToString(names);
    sim.disconnect();
    web.stop();
    opcua.stop();
}

TEST(ThreadNames, ALongNameIsCutAtFifteenBytesWithoutSplittingACharacter) {
    EXPECT_EQ(thread_name_cut("opcua"), "opcua");
    EXPECT_EQ(thread_name_cut("poll:exactly_15"), "poll:exactly_15");
    EXPECT_EQ(thread_name_cut("poll:exactly_16b"), "poll:exactly_16");
    EXPECT_EQ(thread_name_cut("poll:Abf\xc3\xbcllung_1"), "poll:Abf\xc3\xbcllung");
    // A two-byte character on bytes 15 and 16 would be split: it goes whole.
    EXPECT_EQ(thread_name_cut("poll:Abcdefghi\xc3\xbc"), "poll:Abcdefghi");
}

}  // namespace
}  // namespace velquor

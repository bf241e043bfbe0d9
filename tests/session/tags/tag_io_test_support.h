#pragma once
// Fixtures of the tag routing tests: a host that records what the router asks of the window, and
// a rig with a tag list, a cache, a fake main driver and a device manager over fake drivers.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comms/comms_test_support.h"
#include "core/json.h"
#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "session/tags/tag_router.h"

namespace velquor::test {

// Every call the router makes of the window, in order, as "what:name=value" lines.
class RecordingHost : public TagRouterHost {
public:
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, Json>> shown;
    std::vector<std::int64_t> screen_switches;
    bool reconnect_answer = false;

    static std::string line(const std::string& what, const std::string& name, const Json& v) {
        return what + ":" + name + "=" + v.dump();
    }
    void tag_cached(const std::string& name, const Json& v) override {
        calls.push_back(line("cache", name, v));
        cached_now[name] = v;
    }
    // Each tag let go to other threads' readers, with what the cache held for it then.
    void tag_write_settled(const std::string& name) override {
        const auto held = cached_now.find(name);
        settled.emplace_back(name, held == cached_now.end() ? Json() : held->second);
    }
    std::map<std::string, Json> cached_now;
    std::vector<std::pair<std::string, Json>> settled;
    void update_screens(const std::string& name, const Json& v) override {
        calls.push_back(line("screens", name, v));
        shown.emplace_back(name, v);
    }
    void invalidate_tag_indexes() override { calls.push_back("invalidate_indexes"); }
    void switch_to_screen_by_id(std::int64_t id) override {
        calls.push_back("switch:" + std::to_string(id));
        screen_switches.push_back(id);
    }
    void invalidate_logic_output(const std::string& name) override { calls.push_back("invalidate_output:" + name); }
    void note_internal_write(const std::string& name) override { calls.push_back("internal:" + name); }
    bool handle_device_reconnect_write(const std::string&, const Json&) override { return reconnect_answer; }
    void handle_shutdown_tag_write(const Json& v) override { calls.push_back(line("shutdown", "", v)); }
    void write_not_taken(const std::string& name, const std::string& text) override {
        calls.push_back("not_taken:" + name);
        not_taken.push_back(text);
    }
    std::vector<std::string> not_taken;

    int count_prefix(const std::string& prefix) const {
        int n = 0;
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

// What the subscription callbacks emitted on whichever thread they ran.
struct Emitted {
    std::mutex m;
    std::vector<std::pair<std::string, Json>> values;
    std::vector<std::pair<std::string, std::string>> soft;
    std::vector<TagWriteResult> write_results;

    void clear() {
        std::lock_guard lock(m);
        values.clear();
        soft.clear();
    }
    std::size_t value_count() {
        std::lock_guard lock(m);
        return values.size();
    }
};

inline Json tag(const std::string& name, const std::string& data_type = "DINT", Json extra = Json::object()) {
    Json t = {{"name", name}, {"data_type", data_type}};
    for (auto& [k, v] : extra.items()) t[k] = v;
    return t;
}

inline Json bit(const std::string& name, const std::string& source, int index) {
    return Json{{"name", name}, {"data_type", "BOOL"}, {"bit_of_tag", source}, {"bit_index", index}};
}

struct RouterRig {
    RouterRig() {
        registry.register_driver("modbus_tcp", [this] { return std::make_shared<FakeDriver>(control); });
    }

    std::shared_ptr<FakeDriver> use_fake_driver() {
        auto d = std::make_shared<FakeDriver>();
        driver = d;
        return d;
    }
    // A connected device "dev1" named "Press" over a fake driver.
    std::shared_ptr<FakeDriver> connect_device(Json extra = Json::object()) {
        Json d = {{"device_id", "dev1"}, {"name", "Press"}, {"protocol", "modbus_tcp"}};
        for (auto& [k, v] : extra.items()) d[k] = v;
        modules = Json::array({d});
        device_io.configure(modules);
        EXPECT_TRUE(device_io.connect_one("dev1").first);
        return std::dynamic_pointer_cast<FakeDriver>(device_io.driver("dev1"));
    }

    Json tags = Json::array();
    Json modules = Json::array();
    std::unordered_map<std::string, Json> cache;
    std::shared_ptr<BaseDriver> driver;
    std::shared_ptr<BaseDriver> initial_read_driver;
    std::shared_ptr<FakeDriver::Control> control = std::make_shared<FakeDriver::Control>();
    DriverRegistry registry;
    DeviceIOManager device_io{&registry};
    std::string screen_nav_tag;
    RecordingHost host;
    Emitted emitted;
    TagRouter router{
        TagRouter::Links{tags, modules, cache, driver, initial_read_driver, device_io, screen_nav_tag}, host,
        [this](const std::string& n, const Json& v) {
            std::lock_guard lock(emitted.m);
            emitted.values.emplace_back(n, v);
        },
        [this](const std::string& n, const std::string& a) {
            std::lock_guard lock(emitted.m);
            emitted.soft.emplace_back(n, a);
        },
        [this](const TagWriteResult& r) {
            std::lock_guard lock(emitted.m);
            emitted.write_results.push_back(r);
        }};

    // As the window's event loop would: waits for the writer threads and hands their reports to
    // the router, until no write is left.
    void settle() {
        for (;;) {
            EXPECT_TRUE(router.wait_for_writes(std::chrono::seconds(10)));
            std::vector<TagWriteResult> results;
            {
                std::lock_guard lock(emitted.m);
                results.swap(emitted.write_results);
            }
            if (results.empty()) return;
            for (const TagWriteResult& r : results) router.on_write_result(r);
        }
    }
};

}  // namespace velquor::test

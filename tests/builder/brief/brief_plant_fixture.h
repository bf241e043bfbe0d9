#pragma once
// A project built from a plant's brief, scanned by the real logic engine against a simulated
// plant: the plant model reads the device's output tags and writes its input tags, as the remote
// I/O would, once per 50 ms scan. Every scan can be sampled, so a test sees an output that is on
// for a single scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brief_build_fixture.h"
#include "logic/st/logic_engine.h"
#include "logic/st/logic_simulation.h"

namespace velquor::brief_test {

// The device tag that IO_Mapping copies to or from an I/O tag, found in the routine's text.
inline std::string device_tag_of(const Json& routines, const std::string& io_tag) {
    for (const Json& r : routines) {
        if (r["name"] != "IO_Mapping") continue;
        // Bindings name the tags; the routine copies "<io var> := <device var>;" or the reverse.
        std::map<std::string, std::string> var_of;
        for (const auto& [var, tag] : r["var_bindings"].items()) var_of[tag.get<std::string>()] = var;
        const std::string& src = r["source"].get_ref<const std::string&>();
        const auto io_var = var_of.find(io_tag);
        const std::string io_name = io_var == var_of.end() ? io_tag : io_var->second;
        for (const auto& [tag, var] : var_of) {
            if (tag == io_tag) continue;
            if (src.find(io_name + " := " + var + ";") != std::string::npos ||
                src.find(var + " := " + io_name + ";") != std::string::npos)
                return tag;
        }
    }
    return {};
}

// One Run session of a built project: a fresh engine, STARTUP, then scans against the model.
class PlantSession {
public:
    static constexpr std::int64_t SCAN_MS = 50;

    // Each device's name, whose Connected tag the session keeps, with the I/O tags of it that the
    // model reads or writes (digital and raw analog ones).
    using DeviceIo = std::vector<std::pair<std::string, std::vector<std::string>>>;

    // One device. With `machine_code`, the session scans once the routines run as machine code.
    PlantSession(const Json& project, const std::vector<std::string>& io_tags, const std::string& device,
                 bool machine_code = false)
        : PlantSession(project, DeviceIo{{device, io_tags}}, machine_code) {}

    PlantSession(const Json& project, const DeviceIo& devices, bool machine_code = false) {
        for (const Json& t : project["tags"]) {
            const std::string init = t.value("initial_value", "");
            if (init.empty()) continue;
            if (t["data_type"] == "DINT" || t["data_type"] == "INT") v[t["name"]] = std::stoll(init);
            else if (t["data_type"] == "REAL") v[t["name"]] = std::stod(init);
        }
        for (const auto& [device, io_tags] : devices) {
            _devices.push_back(device);
            for (const std::string& t : io_tags) {
                dev[t] = device_tag_of(project["logic_routines"], t);
                device_of[t] = device;
                EXPECT_FALSE(dev[t].empty()) << t << " has no device tag";
            }
        }
        engine.set_machine_code(machine_code);
        const auto errors = engine.load(project["logic_routines"], project["logic_udt_defs"]);
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        if (machine_code) {
            EXPECT_TRUE(engine.wait_machine_code(std::chrono::seconds(120)));
        }
        sim = std::make_unique<logic::LogicSimulation>(
            engine,
            [this](const std::string& t) {
                const auto it = v.find(t);
                return it == v.end() ? Json() : it->second;
            },
            [this](const std::string& t, const Json& value) { v[t] = value; });
        link_status();
        EXPECT_TRUE(sim->start().empty());
    }

    // The device's output, as the remote I/O has it.
    bool out(const std::string& io_tag) { return v[dev.at(io_tag)] == true; }
    // What the device reads on an input (nothing is read while the device is away).
    void in(const std::string& io_tag, Json value) {
        if (reads(device_of.at(io_tag))) v[dev.at(io_tag)] = std::move(value);
    }
    // The plant moves on by `seconds` and the devices report it (their links first).
    void plant(double seconds) {
        link_status();
        if (model) model(seconds);
    }
    // A device reads while the session is connected and the device answers.
    bool reads(const std::string& device) const { return connected && !silent.contains(device); }
    // One scan: the logic, then the plant, then every sampler.
    void scan() {
        sim->scan(SCAN_MS);
        plant(SCAN_MS / 1000.0);
        for (const auto& s : samplers) s();
    }
    void scans(int n) {
        for (int i = 0; i < n; ++i) scan();
    }
    bool run_until(const std::function<bool()>& done, std::int64_t limit_ms) {
        for (std::int64_t t = 0; t < limit_ms; t += SCAN_MS) {
            if (done()) return true;
            scan();
        }
        return done();
    }
    // An operator's button: held for three scans, then let go for three.
    void pulse(const std::string& tag) {
        v[tag] = true;
        scans(3);
        v[tag] = false;
        scans(3);
    }
    bool on(const std::string& tag) { return v[tag] == true; }
    std::int64_t number(const std::string& tag) { return v[tag].is_number() ? v[tag].get<std::int64_t>() : -1; }
    // The device has not read anything yet: its tags hold no value.
    void forget_device_values() {
        for (const auto& [io, device_tag] : dev) v.erase(device_tag);
    }
    // Scans `n` times; every alarm that was on after any of them, once each.
    std::vector<std::string> alarms_over(int n) {
        std::vector<std::string> seen;
        for (int i = 0; i < n; ++i) {
            scan();
            for (const std::string& a : alarms())
                if (std::find(seen.begin(), seen.end(), a) == seen.end()) seen.push_back(a);
        }
        return seen;
    }
    // The ALARMS members that are on.
    std::vector<std::string> alarms() {
        std::vector<std::string> out;
        for (const auto& [tag, value] : v)
            if (tag.rfind("ALARMS.", 0) == 0 && value == true) out.push_back(tag);
        return out;
    }

    std::map<std::string, Json> v;          // every tag's value, the device tags included
    std::map<std::string, std::string> dev;  // I/O tag -> device tag
    std::map<std::string, std::string> device_of;  // I/O tag -> device
    bool connected = true;                   // every device
    std::set<std::string> silent;            // devices that no longer answer: their inputs stand still
    std::set<std::string> down;              // devices whose driver has told their link is lost
    std::function<void(double)> model;       // the plant, given the seconds that passed
    std::vector<std::function<void()>> samplers;
    logic::LogicEngine engine;
    std::unique_ptr<logic::LogicSimulation> sim;

private:
    void link_status() {
        for (const std::string& d : _devices) v[d + ".Connected"] = connected && !down.contains(d);
    }
    std::vector<std::string> _devices;
};

}  // namespace velquor::brief_test

#pragma once
// The digital twins over a small host: the widget services' fake host for values, writes and the
// clock, a twin store, side files in a temporary project folder, and synthetic machine cycles fed
// through the tag cache on the fake clock. Twin databases are real SQLite files, read back by
// python3's sqlite3.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fake_services_host.h"
#include "logic/stores/pump_health_db.h"
#include "session/data/twin_services.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {

class FakeTwinHost : public TwinServicesHost {
public:
    Json store = Json::object();
    SideFiles files;
    std::vector<std::pair<std::string, int>> messages;

    Json& twin_store() override { return store; }
    SideFiles side_files() const override { return files; }
    void status_message(const std::string& text, int ms) override { messages.emplace_back(text, ms); }
};

// Rows of a twin database table, as python3's sqlite3 reads them.
inline Json db_rows(const std::string& db, const std::string& table) {
    return Json::parse(run_python_script(VELQUOR_SOURCE_DIR "/tests/logic/data/twin_db_peer.py", {"rows", db, table}));
}

inline Json twin_record(const std::string& type, const std::string& id, Json extra = Json::object()) {
    Json r = {{"type", type}, {"widget_id", id}, {"label", "Pump"}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

struct TwinServicesTest : ::testing::Test {
    TempDir dir;
    FakeHost host;
    FakeTwinHost twins;
    RuntimeWidgetServices walk{host};

    TwinServicesTest() {
        twins.files.project_path = (dir / "Line1.hmi").string();
        twins.files.fallback_dir = dir / "fallback";
    }
    ~TwinServicesTest() override { pump_health_db::close_database(); }

    // The twins as the only widgets of the shown screen.
    void place(Json records) {
        host.screens = Json::array({Json::object()});
        host.current = 0;
        host.live = std::move(records);
        host.cache.reset();
    }
    void set(const std::string& tag, Json v) { host.values[tag] = std::move(v); }
};

// A pump-down p(t) = pu + (p0 - pu)·exp(-t/tau) sampled every `dt` seconds while `evac` is on,
// then one tick with it off; the service ticks on the fake clock.
struct PumpDown {
    double tau = 1.0;
    double p0 = 1000.0;
    double pu = 5.0;
    int samples = 20;
    double dt = 0.1;
};

template <class Services>
void run_pump_down(FakeHost& host, Services& s, const PumpDown& c, const std::string& evac = "Evac",
                   const std::string& pressure = "P") {
    for (int i = 0; i < c.samples; ++i) {
        const double t = i * c.dt;
        host.values[pressure] = c.pu + (c.p0 - c.pu) * std::exp(-t / c.tau);
        host.values[evac] = true;
        s.on_twin_tick();
        host.now += c.dt;
    }
    host.values[evac] = false;
    s.on_twin_tick();
    host.now += c.dt;
}

// The samples of such a pump-down, handed to a finaliser directly.
inline TwinSamples decay(double tau, int n = 20, double pu = 5.0, double p0 = 1000.0) {
    TwinSamples out;
    for (int i = 0; i < n; ++i) out.emplace_back(i * 0.1, pu + (p0 - pu) * std::exp(-(i * 0.1) / tau));
    return out;
}

// Deterministic spread around a time constant, so a baseline has a deviation.
inline double spread_tau(int i) { return 1.0 + 0.01 * ((i * 7) % 5 - 2); }

}  // namespace velquor::test

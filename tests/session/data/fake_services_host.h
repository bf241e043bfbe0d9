/*
 * Stands in for the window behind the widget services: a test fills the public members, and the
 * overrides hand them back, mostly by reference, so a change made between two calls shows at the
 * next one. Tag writes and pause requests run the other way: they are recorded in order, then
 * passed to a hook if the test has set one. The live screen and live master widgets are returned
 * as copies, and those calls are counted.
 */
#pragma once
// A host for the widget services: the walk's inputs, values, stores and clock as plain members,
// and a record of the writes and pause requests.
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "session/data/widget_services.h"

namespace velquor::test {

class FakeHost : public WidgetServicesHost {
public:
    Json screens = Json::array();
    int current = 0;
    bool designing = false;
    Json live = Json::array();
    Json masters = Json::array();
    Json live_master_id;
    Json live_master = Json::array();
    Json dialogs = Json::array();
    Json reports = Json::array();
    std::optional<Json> cache;
    std::unordered_map<std::string, Json> values;
    bool run = true;
    Json modules = Json::array();
    std::vector<std::pair<std::string, bool>> pauses;
    // Stands still until the test moves it, so time-dependent results do not hang on the speed of
    // the machine.
    double now = 0.0;
    XyChartStore xy;
    TrendStore trend;
    AlarmLogStore logs;
    std::vector<std::pair<std::string, Json>> writes;
    // One count for both live-widget getters; a walk that takes the screen and the master adds 2.
    int serialisations = 0;
    // The write path's trigger tail, as the window runs it.
    std::function<void(const std::string&, const Json&)> tail;

    const Json& walk_screens() const override { return screens; }
    int walk_current_screen() const override { return current; }
    bool walk_designing_popup() const override { return designing; }
    Json walk_live_screen_widgets() override {
        ++serialisations;
        return live;
    }
    const Json& walk_masters() const override { return masters; }
    const Json& walk_live_master_id() const override { return live_master_id; }
    Json walk_live_master_widgets() override {
        ++serialisations;
        return live_master;
    }
    const Json& walk_dialogs() const override { return dialogs; }
    const Json& walk_reports() const override { return reports; }
    std::optional<Json>& walk_cache() override { return cache; }
    const std::unordered_map<std::string, Json>& tag_values() const override { return values; }
    void logic_write_tag(const std::string& name, const Json& value) override {
        writes.emplace_back(name, value);
        // Stored before the tail runs, so a tail that reads the tag finds the new value. A tail
        // may write again; that nested write is recorded after this one.
        values[name] = value;
        if (tail) tail(name, value);
    }
    bool run_mode() const override { return run; }
    const Json& device_modules() const override { return modules; }
    void set_polling_paused(const std::string& id, bool paused) override {
        pauses.emplace_back(id, paused);
        if (on_pause) on_pause(id, paused);
    }
    std::function<void(const std::string&, bool)> on_pause;
    double monotonic_now() const override { return now; }
    XyChartStore& xy_store() override { return xy; }
    TrendStore& trend_entries() override { return trend; }
    AlarmLogStore& alarm_logs() override { return logs; }
};

}  // namespace velquor::test

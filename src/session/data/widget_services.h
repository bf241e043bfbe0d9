#pragma once
// The Run-mode services that serve widgets wherever they sit (any screen, master template, popup
// or report, shown or not): the project-wide widget walk, the X-Y and trend chart samplers, the
// alarm banner evaluation and the Data Exchange polling gates. The rules live here behind a
// small host (the main window), so that tests drive them without a whole window. GUI thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "session/data/alarm_banner_rules.h"
#include "session/data/alarm_log_store.h"
#include "session/data/chart_common_stores.h"

namespace velquor {

// What the services need of the window that holds them.
class WidgetServicesHost {
public:
    virtual ~WidgetServicesHost() = default;

    // ---- The walk's inputs ------------------------------------------------------------------
    virtual const Json& walk_screens() const = 0;
    virtual int walk_current_screen() const = 0;
    // True while a popup dialog or report is designed in place on the main canvas.
    virtual bool walk_designing_popup() const = 0;
    // The "widgets" list of the main canvas serialised now.
    virtual Json walk_live_screen_widgets() = 0;
    virtual const Json& walk_masters() const = 0;
    virtual const Json& walk_live_master_id() const = 0;
    // The live master overlay's widgets serialised now, in stacking order; empty when none is shown.
    virtual Json walk_live_master_widgets() = 0;
    virtual const Json& walk_dialogs() const = 0;
    virtual const Json& walk_reports() const = 0;
    // The walk cache; nullopt: not built. Other code of the window drops it on its own events.
    virtual std::optional<Json>& walk_cache() = 0;

    // ---- Values, writes, devices, clock ------------------------------------------------------
    virtual const std::unordered_map<std::string, Json>& tag_values() const = 0;
    // The logic-output write path; it runs the whole trigger tail for the tag before returning.
    virtual void logic_write_tag(const std::string& name, const Json& value) = 0;
    virtual bool run_mode() const = 0;
    virtual const Json& device_modules() const = 0;
    virtual void set_polling_paused(const std::string& device_id, bool paused) = 0;
    // Seconds on a monotonic clock.
    virtual double monotonic_now() const = 0;

    // ---- Stores ------------------------------------------------------------------------------
    virtual XyChartStore& xy_store() = 0;
    virtual TrendStore& trend_entries() = 0;
    virtual AlarmLogStore& alarm_logs() = 0;
};

// A scan's result: entries by widget id in first-seen order; a later record with the same id
// replaces the entry in place.
template <class T> class ScanMap {
public:
    using value_type = std::pair<std::string, T>;
    void put(const std::string& id, T value) {
        const auto [it, fresh] = _index.emplace(id, _items.size());
        if (fresh) _items.emplace_back(id, std::move(value));
        else _items[it->second].second = std::move(value);
    }
    const T* find(const std::string& id) const {
        const auto it = _index.find(id);
        return it == _index.end() ? nullptr : &_items[it->second].second;
    }
    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    auto begin() const { return _items.begin(); }
    auto end() const { return _items.end(); }

private:
    std::vector<value_type> _items;
    std::unordered_map<std::string, std::size_t> _index;
};

struct XyChartScanEntry {
    std::string x_tag_name;
    std::string y_tag_name;
    std::string y2_tag_name;
    long long sample_interval_ms = 500;
    long long max_points = 200;
};

struct TrendChartScanEntry {
    std::vector<std::string> curve_tags;
    long long sample_interval_ms = 250;
    long long max_samples = 200;
};

// An alarm row's identity when the list is edited: (tag, condition).
using AlarmKey = std::pair<std::string, std::string>;

struct AlarmBannerConfig {
    Json alarms = Json::array();  // the record's rows as walked
    int max_log_entries = MAX_LOG_ENTRIES;  // held in 10..5000
    std::string active_message_out_tag;
    std::vector<AlarmKey> keys;  // of `alarms`, in row order
    // Each row's condition, read once: a banner is checked against every value of its tags.
    std::vector<alarm_banner::AlarmCondition> conditions;
    std::unordered_set<std::string> tags;  // the non-empty row tags
};

// One banner's evaluation state (memory only): per row its last state and its open occurrence.
struct AlarmBannerState {
    std::vector<bool> prev_active;
    std::vector<AlarmLogEntryPtr> current_entry;
    std::vector<AlarmKey> tracked_keys;
    // The walk generation at which tracked_keys last equalled the scanned keys (saves comparing
    // every banner's keys on every value).
    std::optional<std::uint64_t> keys_synced_at;
};

// A sampler queue's capacity for a record's count: held in 2..1000.
std::size_t sampler_capacity(long long count);
// An alarm row's key; absent fields are empty texts.
AlarmKey _alarm_key(const Json& alarm);

class RuntimeWidgetServices {
public:
    explicit RuntimeWidgetServices(WidgetServicesHost& host) : _host(host) {}

    // ---- The walk ------------------------------------------------------------------------------
    // Every widget record of the project in walk order (screens, masters, popups, reports), built
    // when the cache is empty. The records are the walk's own copies.
    const Json& iter_all_widget_dicts();
    // Grows whenever the walk is rebuilt; the per-type scans are kept for one value of it.
    std::uint64_t walk_generation() const { return _walk_generation; }

    // ---- Scans (cached with the walk) ---------------------------------------------------------
    const ScanMap<XyChartScanEntry>& scan_stored_xy_charts();
    const ScanMap<TrendChartScanEntry>& scan_trend_charts();
    // Shared so that a check running over it survives a nested check that rebuilds it.
    std::shared_ptr<const ScanMap<AlarmBannerConfig>> scan_alarm_banners();
    // Device id to gate tag, from the device list (not the walk) on every call.
    ScanMap<std::string> scan_poll_enable_gates() const;

    // ---- Samplers ------------------------------------------------------------------------------
    void on_xy_chart_tick();
    void on_trend_tick();

    // ---- Alarm banners -------------------------------------------------------------------------
    void check_alarm_banner_transitions(const std::string& tag_name, const Json& value);
    void evaluate_alarm_banner(const std::string& wid, const AlarmBannerConfig& config);
    // Evaluates every banner of the walk that has no state yet against the values held now: a
    // banner whose rows' tags got their values before it was built makes its entries.
    void evaluate_new_alarm_banners();

    // ---- Polling gates -------------------------------------------------------------------------
    void check_device_poll_enable_transitions(const std::string& tag_name, const Json& value);

    // ---- Lifecycle -----------------------------------------------------------------------------
    // Run entry, project new and load: the last-sampling times go with the stores.
    void reset_sampling();
    // Project new and load: the banners' evaluation state goes with the logs.
    void reset_alarm_state();

    // Widget id to the clock reading of the chart's last sampling.
    std::unordered_map<std::string, double> _xy_chart_last_sample;
    std::unordered_map<std::string, double> _trend_last_sample;
    // Widget id to the banner's evaluation state and the last active message written.
    std::unordered_map<std::string, AlarmBannerState> _alarm_state;
    std::unordered_map<std::string, std::string> _alarm_active_msg_written;

private:
    // Logs a failure of one record once per record and text.
    void _log_once(const std::string& area, const std::string& record, const std::string& what);
    bool _due(std::unordered_map<std::string, double>& last, const std::string& wid, long long interval_ms,
              double now);

    WidgetServicesHost& _host;
    std::uint64_t _walk_generation = 0;
    std::optional<std::uint64_t> _xy_scan_at, _trend_scan_at, _banner_scan_at;
    ScanMap<XyChartScanEntry> _xy_scan;
    ScanMap<TrendChartScanEntry> _trend_scan;
    std::shared_ptr<const ScanMap<AlarmBannerConfig>> _banner_scan;
    std::set<std::string> _logged;
    static constexpr int MAX_ALARM_NESTING = 16;
    int _alarm_nesting = 0;
};

}  // namespace velquor

#pragma once
// The digital twins in Run mode, whichever screen is shown: every pump-health and leak-test twin
// of the project captures its pump-down and hold windows from the cached tag values on the trend
// timer's tick, scores each finished window against the twin's own baseline, records it in the
// twin's history database, keeps the result for the twin widgets and writes it to the PLC. The
// window is the host; GUI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "session/data/run_side_files.h"
#include "session/data/widget_services.h"
#include "session/data/twin_host_values.h"

namespace velquor {

// What the twins need of the window beyond the widget services' host.
class TwinServicesHost {
public:
    virtual ~TwinServicesHost() = default;
    // Widget id to TwinResult (a map; readers accept absent keys).
    virtual Json& twin_store() = 0;
    virtual SideFiles side_files() const = 0;
    virtual void status_message(const std::string& text, int ms) = 0;
};

// (seconds since the capture's start, value)
using TwinSamples = std::vector<std::pair<double, double>>;

struct TwinCycleState {
    bool active = false;
    std::optional<double> t0;
    TwinSamples samples;
    std::vector<double> current_vals;
};

struct TwinHoldState {
    bool active = false;
    std::optional<double> t0;
    TwinSamples chamber_samples;
    TwinSamples part_samples;
};

// The twin widgets' host too: the window registers it for them.
class RuntimeTwinServices : public TwinHost {
public:
    // Curves that must contribute before a curve band is published.
    static constexpr int MIN_CYCLES = 10;
    static constexpr int STATUS_MS = 4000;

    RuntimeTwinServices(WidgetServicesHost& host, TwinServicesHost& twins, RuntimeWidgetServices& walk)
        : _host(host), _twins(twins), _walk(walk) {}
    ~RuntimeTwinServices() override = default;

    // ---- Scans ---------------------------------------------------------------------------------
    // Widget id to record of every twin with a pressure and an evacuation tag; a later record
    // with the same id wins. Shared so that a tick survives a nested rebuild of the walk.
    std::shared_ptr<const ScanMap<Json>> scan_digital_twins() override;
    // {widget_id, label, type} of every twin, complete or not, over a fresh walk; the first
    // record of an id wins.
    Json scan_all_twin_widgets();
    // The twin's history database, or empty text for none (never saved and no override).
    std::string resolve_digital_twin_db_path(const std::string& widget_id, const Json& cfg) const;

    // ---- Capture -------------------------------------------------------------------------------
    void on_twin_tick();

    // ---- Analysis ------------------------------------------------------------------------------
    // The tick hands each finished window over through these three.
    virtual void finalize_twin_cycle(const std::string& wid, const Json& cfg, const std::string& db_path,
                             const TwinSamples& samples, const std::vector<double>& current_vals,
                             const std::optional<Json>& temp_raw);
    virtual void finalize_leak_pumpdown_cycle(const std::string& wid, const Json& cfg, const std::string& db_path,
                                      const TwinSamples& samples);
    virtual void finalize_twin_leak_cycle(const std::string& wid, const Json& cfg, const std::string& db_path,
                                  const TwinSamples& chamber_samples, const TwinSamples& part_samples,
                                  bool is_calibration);
    void accumulate_twin_curve_baseline(const std::string& db_path, const std::string& wid, const std::string& phase,
                                        const std::vector<double>& curve);
    using OptReal = std::optional<double>;
    void write_twin_output_tags(const Json& cfg, OptReal tau, OptReal current_mean, OptReal temp_end, OptReal z_tau,
                                OptReal z_current, OptReal z_temp, OptReal fused);
    // False, with a status message, when the twin has no open database (outside Run mode).
    bool reset_twin_baseline(const std::string& widget_id, const std::string& label) override;
    // The twin's latest result in the host's store, or nullptr.
    const Json* twin_entry(const std::string& widget_id) const override;
    std::string twin_resolved_path(const std::string& widget_id) const override;

    // ---- Record rules --------------------------------------------------------------------------
    // Throws std::invalid_argument when the record's p_ultimate is no number.
    double twin_effective_p_ultimate(const Json& cfg) const;
    bool twin_is_calibration_cycle(const Json& cfg) const;
    bool twin_is_baseline_active(const Json& cfg, const std::string& tag_field = "baseline_activated_tag") const;

    // ---- Lifecycle -----------------------------------------------------------------------------
    // Run entry: empties the capture maps and opens each tracked twin's database; a failure is
    // added to `warnings` as (title, text) and logged, and the twin runs without history.
    void open_run_databases(std::vector<std::pair<std::string, std::string>>& warnings);
    // Run exit: closes the twin databases; the capture maps keep their contents.
    void close_run_databases();
    // Project new and load: the databases close and every map empties.
    void reset();

    std::unordered_map<std::string, TwinCycleState> _twin_cycle_state;
    std::unordered_map<std::string, TwinHoldState> _twin_hold_state;
    std::unordered_map<std::string, std::string> _twin_resolved_paths;

private:
    void _tick_twin(const std::string& wid, const Json& cfg, double now);
    std::optional<double> _sample(const std::string& wid, const std::string& tag);
    // The twin's TwinResult, created when absent, with a fresh result_seq.
    Json& _merge_result(const std::string& wid);
    void _save_phase_curve(const std::string& db_path, const std::string& wid, const std::string& kind,
                           const std::string& phase, const TwinSamples& samples, bool eligible);
    void _log_once(const std::string& wid, const std::string& what);

    WidgetServicesHost& _host;
    TwinServicesHost& _twins;
    RuntimeWidgetServices& _walk;
    std::optional<std::uint64_t> _scan_at;
    std::shared_ptr<const ScanMap<Json>> _scan;
    std::set<std::string> _logged;
    // Grows with every merged result and never repeats, so a widget that compares it with the
    // value it took last sees every result, a hold result of the same cycle count included.
    std::int64_t _result_seq = 0;
};

}  // namespace velquor

/*
 * Turns cached tag values into finished pump-down and hold windows, one set per twin, and analyses
 * each window when its tag drops. on_twin_tick walks the shared scan; _tick_twin collects samples
 * while a tag is on and passes the finished lists to one of three finalize methods. Those fit a
 * time constant or a rise rate, score it or judge it against a limit, store it in the twin's
 * database, merge it into the host's store and write output tags. An entry in _twin_resolved_paths
 * is what tells a twin with history from one without, so open_run_databases must run before ticks
 * can record anything.
 */
#include "session/data/twin_services.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/error_log.h"
#include "core/file_trust.h"
#include "core/tag_value.h"
#include "logic/stores/pump_health.h"
#include "logic/stores/pump_health_db.h"
#include "session/data/trigger_state.h"
#include "session/data/widget_record_keys.h"
#include "session/tags/display_support_values.h"

namespace velquor {

namespace {

using namespace widget_records;
namespace ph = pump_health;
namespace phdb = pump_health_db;
using OptReal = std::optional<double>;

Logger& twins_log() { return get_logger("twins"); }

constexpr const char* PUMP_HEALTH = "DigitalTwinWidget";
constexpr const char* LEAK_TEST = "LeakTestTwinWidget";
constexpr const char* DEFAULT_LABEL = "Digital Twin";
constexpr int HISTORY_CYCLES = 20;
// Smallest inputs the analysis accepts: five fused scores for a forecast, four samples for a tau
// fit, two for a rate, since a slope needs two points. A window below its minimum is dropped
// without a result.
constexpr std::size_t MIN_FORECAST_VALUES = 5;
constexpr std::size_t MIN_TAU_SAMPLES = 4;
constexpr std::size_t MIN_RATE_SAMPLES = 2;

// Callers read rec["type"] right after this returns true. On a const Json that is valid only for a
// key that exists, so the presence check here is what they rely on.
bool is_twin_type(const Json& rec) {
    if (!rec.is_object()) return false;
    const auto t = rec.find("type");
    if (t == rec.end() || !t->is_string()) return false;
    const std::string& type = t->get_ref<const std::string&>();
    return type == PUMP_HEALTH || type == LEAK_TEST;
}

// A record key taken as a float: a number, a flag or a numeric text; anything else is an error
// of that record.
double float_key(const Json& cfg, const char* key, double fallback) {
    // The fallback covers an absent key only. A key that is present but unusable throws, so a
    // mistyped setting is reported instead of being replaced by the default.
    const auto it = cfg.find(key);
    if (it == cfg.end()) return fallback;
    if (const auto v = value_as_py_float(*it)) return *v;
    throw std::invalid_argument(std::string(key) + " is not a number: " + value_to_text(*it));
}

bool flag_key(const Json& cfg, const char* key, bool fallback) {
    const auto it = cfg.find(key);
    return it == cfg.end() ? fallback : is_truthy(*it);
}

// An empty optional becomes JSON null, so the key is still present in the result and overwrites
// the figure of the previous cycle.
Json opt_json(OptReal v) { return v ? Json(*v) : Json(); }

// Separates the pairs into parallel lists, times first and values second. Index i in both lists
// belongs to the same sample, and the capture order is kept.
std::pair<std::vector<double>, std::vector<double>> split(const TwinSamples& samples) {
    std::pair<std::vector<double>, std::vector<double>> out;
    out.first.reserve(samples.size());
    out.second.reserve(samples.size());
    for (const auto& [t, v] : samples) {
        out.first.push_back(t);
        out.second.push_back(v);
    }
    return out;
}

// Mean and deviation of one named feature, or two empty values when the baseline lacks it. This is
// also the path of a twin without a database, whose baseline map is empty.
std::pair<OptReal, OptReal> feature(const std::map<std::string, phdb::FeatureBaseline>& baseline, const char* name) {
    const auto it = baseline.find(name);
    if (it == baseline.end()) return {std::nullopt, std::nullopt};
    return {it->second.mean, it->second.stddev};
}

OptReal zscore_of(OptReal value, const std::map<std::string, phdb::FeatureBaseline>& baseline, const char* name) {
    const auto [mean, std] = feature(baseline, name);
    return ph::zscore(value, mean, std);
}

// Null, text and missing fields all come back empty, so a stored row without a score can be told
// from one whose score is 0.
OptReal row_real(const Json& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Reads 0 from a missing or non-integer count. Callers without a database add 1: the first result
// shows 1, and one that follows a count of 2 shows 3.
std::int64_t count_of(const Json& result) {
    const auto it = result.find("cycle_count");
    return it != result.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

void RuntimeTwinServices::_log_once(const std::string& wid, const std::string& what) {
    // The set keeps twin and message joined by a newline, so "a" with "bc" and "ab" with "c" stay
    // different entries. insert() reports whether the entry is new, and only then is the line
    // logged. on_twin_tick passes the same set to guarded().
    if (_logged.insert(wid + '\n' + what).second) twins_log().warning("Digital twin {}: {}", wid, what);
}

// ---- Scans ------------------------------------------------------------------------------------

std::shared_ptr<const ScanMap<Json>> RuntimeTwinServices::scan_digital_twins() {
    // The walk is requested before its generation is compared, so the comparison sees the
    // generation this call leaves behind. Reversing the two could match the old scan against a
    // walk about to be rebuilt.
    const Json& walk = _walk.iter_all_widget_dicts();
    if (_scan && _scan_at == _walk.walk_generation()) return _scan;
    auto scan = std::make_shared<ScanMap<Json>>();
    for (std::size_t i = 0; i < walk.size(); ++i) {
        const Json& rec = walk[i];
        if (!is_twin_type(rec)) continue;
        try {
            const auto wid = widget_id_of(rec);
            if (!wid) continue;
            // Without a pressure tag there is nothing to sample, and without an evacuation tag no
            // window could start or end, so such a twin is left out quietly.
            if (is_blank(text_key(rec, "pressure_tag")) || is_blank(text_key(rec, "evac_tag"))) continue;
            scan->put(*wid, rec);
        } catch (const BadRecord& e) {
            // The position in the walk names the record here, because the failure may have come
            // from reading its id.
            _log_once("#" + std::to_string(i), "not tracked: " + e.what);
        }
    }
    // The new map is filled completely and then swapped in. A tick still iterating the previous
    // map holds its own shared pointer and is not disturbed.
    _scan = std::move(scan);
    _scan_at = _walk.walk_generation();
    return _scan;
}

Json RuntimeTwinServices::scan_all_twin_widgets() {
    // The picker is used while screens are edited: it must see the live canvas.
    _host.walk_cache().reset();
    Json out = Json::array();
    std::set<std::string> seen;
    for (const Json& rec : _walk.iter_all_widget_dicts()) {
        if (!is_twin_type(rec)) continue;
        // The id is checked by hand instead of through widget_id_of, and the tags are not looked
        // at, so a half-configured twin can already be picked.
        const auto id = rec.find("widget_id");
        if (id == rec.end() || !id->is_string() || is_blank(id->get_ref<const std::string&>())) continue;
        if (!seen.insert(id->get<std::string>()).second) continue;
        // The type name stands in until a usable text is found. "label" is tried before
        // "widget_label", and a blank or non-text value counts as absent: a blank label with
        // widget_label "Pump 3" yields "Pump 3".
        Json label = rec["type"];
        for (const char* key : {"label", "widget_label"}) {
            const auto it = rec.find(key);
            if (it != rec.end() && it->is_string() && !is_blank(it->get_ref<const std::string&>())) {
                label = *it;
                break;
            }
        }
        out.push_back(Json{{"widget_id", *id}, {"label", std::move(label)}, {"type", rec["type"]}});
    }
    return out;
}

std::string RuntimeTwinServices::resolve_digital_twin_db_path(const std::string&, const Json& cfg) const {
    const auto label = cfg.find("label");
    // An absent or null label takes the default name, while any other value goes through text_key,
    // which may reject it with BadRecord; open_run_databases catches that. The record's own
    // db_path is handed on together with the name.
    const std::string name = label == cfg.end() || label->is_null() ? std::string(DEFAULT_LABEL) : text_key(cfg, "label");
    return _twins.side_files().db_path(text_key(cfg, "db_path"), name, DEFAULT_LABEL, "_digitaltwin.db");
}

// ---- Record rules -------------------------------------------------------------------------------

double RuntimeTwinServices::twin_effective_p_ultimate(const Json& cfg) const {
    // A live tag value takes precedence over the record. With the tag reading 3.2 and p_ultimate
    // set to 5, the result is 3.2. A blank tag, a tag without a cached value or a non-numeric
    // value falls through to the record, and then to 5.0.
    const std::string tag = text_key(cfg, "p_ultimate_tag");
    if (!is_blank(tag))
        if (const Json* v = cached(_host.tag_values(), tag))
            if (const auto n = value_as_number(*v)) return *n;
    return float_key(cfg, "p_ultimate", 5.0);
}

bool RuntimeTwinServices::twin_is_calibration_cycle(const Json& cfg) const {
    const std::string tag = text_key(cfg, "cycle_type_tag");
    // Without a bound tag, or before the tag has a cached value, a cycle counts as an ordinary
    // test.
    if (is_blank(tag)) return false;
    const Json* v = cached(_host.tag_values(), tag);
    return v && trigger_state(*v);
}

bool RuntimeTwinServices::twin_is_baseline_active(const Json& cfg, const std::string& tag_field) const {
    const std::string tag = text_key(cfg, tag_field.c_str());
    // No tag bound: every completed cycle defines the baseline.
    if (is_blank(tag)) return true;
    // A bound tag with no cached value counts as off, unlike an unbound one, so nothing enters the
    // baseline until the tag has been seen on.
    const Json* v = cached(_host.tag_values(), tag);
    return v && trigger_state(*v);
}

// ---- Capture ----------------------------------------------------------------------------------------

std::optional<double> RuntimeTwinServices::_sample(const std::string& wid, const std::string& tag) {
    // A tag without a cached value is skipped silently, while a non-numeric one is logged. The
    // message names the tag but not the value, so a stream of different bad values still produces
    // a single line.
    const Json* v = cached(_host.tag_values(), tag);
    if (!v) return std::nullopt;
    const auto n = value_as_number(*v);
    if (!n) _log_once(wid, "the value of " + tag + " is not a number; such samples are skipped");
    return n;
}

void RuntimeTwinServices::on_twin_tick() {
    // The clock is read once per tick, so every twin handled in it shares the same time base
    // however long the earlier ones take.
    const double now = _host.monotonic_now();
    // This local pointer keeps the map alive for the whole loop, even if an analysis triggers a
    // new scan that replaces _scan.
    const auto scan = scan_digital_twins();
    // One failing twin is logged once and ends only its own turn: the tick goes on with the next.
    for (const auto& [wid, cfg] : *scan)
        guarded([&] { _tick_twin(wid, cfg, now); }, twins_log(), "Digital twin", wid, _logged);
}

// Runs two independent edge detectors for one twin: evacuation first, then hold. Each starts a
// window when its tag turns on, samples while it stays on, and finalizes on the first tick that
// finds it off. That last tick adds no sample of its own.
void RuntimeTwinServices::_tick_twin(const std::string& wid, const Json& cfg, double now) {
    const auto& values = _host.tag_values();
    const auto on = [&](const std::string& tag) {
        const Json* v = cached(values, tag);
        return v && trigger_state(*v);
    };
    // Looked up at each use instead of once. An empty result means the twin runs without history,
    // and the finalize methods then skip their database steps.
    const auto db_path = [&] {
        const auto it = _twin_resolved_paths.find(wid);
        return it == _twin_resolved_paths.end() ? std::string() : it->second;
    };
    const std::string pressure_tag = text_key(cfg, "pressure_tag");
    const std::string current_tag = text_key(cfg, "current_tag");
    const std::string temp_tag = text_key(cfg, "temp_tag");
    const std::string evac_tag = text_key(cfg, "evac_tag");
    const bool evacuating = on(evac_tag);

    // A reference into an unordered_map survives later insertions, but not clear() or erasure of
    // the entry. It is not touched again once a finalize method has been called.
    TwinCycleState& st = _twin_cycle_state[wid];
    // Rising edge. Start time and lists are set before the sampling below, so the first sample of
    // a window falls at 0 seconds. With t0 at 100.0, a tick at 100.5 stores its value at 0.5.
    if (evacuating && !st.active) {
        st.active = true;
        st.t0 = now;
        st.samples = {};
        st.current_vals = {};
        // Curves of the previous test are cleared as soon as a new evacuation starts, so they are
        // not shown beside the new cycle's. The cycle type is not consulted here, and calibration
        // curves are a separate kind that stays.
        if (const std::string path = db_path(); !path.empty()) phdb::clear_curves(path, wid, "latest_test");
    }
    if (evacuating) {
        const std::string pumpdown = text_key(cfg, "pumpdown_pressure_tag");
        // The dedicated pump-down gauge replaces the pressure tag when one is bound; the hold
        // section below keeps to the pressure tag. A skipped reading does not shift later ones,
        // since each sample carries its own time.
        if (const auto p = _sample(wid, is_blank(pumpdown) ? pressure_tag : pumpdown)) st.samples.emplace_back(now - *st.t0, *p);
        if (!is_blank(current_tag))
            if (const auto c = _sample(wid, current_tag)) st.current_vals.push_back(*c);
    }
    if (st.active && !evacuating) {
        // Cleared before the analysis runs: if that throws, the next tick does not finalize the
        // same window again.
        st.active = false;
        // Temperature is a single reading taken when evacuation ends, while current is averaged
        // over the window. It stays raw here and is converted in finalize_twin_cycle.
        std::optional<Json> temp_raw;
        if (!is_blank(temp_tag))
            if (const Json* v = cached(values, temp_tag)) temp_raw = *v;
        // The lists leave the record before the call: a nested write cannot grow them under it.
        const TwinSamples samples = std::exchange(st.samples, {});
        const std::vector<double> current_vals = std::exchange(st.current_vals, {});
        // A leak-test twin takes the shorter pump-down analysis, which uses neither the current
        // nor the temperature.
        if (text_key(cfg, "type") == LEAK_TEST) finalize_leak_pumpdown_cycle(wid, cfg, db_path(), samples);
        else finalize_twin_cycle(wid, cfg, db_path(), samples, current_vals, temp_raw);
    }

    const std::string hold_tag = text_key(cfg, "hold_tag");
    // A twin without a hold tag stops here, before the lookup below would create a hold entry for
    // it.
    if (is_blank(hold_tag)) return;
    const bool holding = on(hold_tag);
    TwinHoldState& hold = _twin_hold_state[wid];
    if (holding && !hold.active) {
        hold.active = true;
        hold.t0 = now;
        hold.chamber_samples = {};
        hold.part_samples = {};
    }
    if (holding) {
        if (const auto p = _sample(wid, pressure_tag)) hold.chamber_samples.emplace_back(now - *hold.t0, *p);
        const std::string part_tag = text_key(cfg, "part_pressure_tag");
        // The part gauge is optional. Its samples share the chamber's start time, but the two
        // lists may differ in length, so they are fitted separately.
        if (!is_blank(part_tag))
            if (const auto p = _sample(wid, part_tag)) hold.part_samples.emplace_back(now - *hold.t0, *p);
    }
    if (hold.active && !holding) {
        // As with evacuation, the window is marked closed before its analysis, so a failure there
        // costs one window and is not repeated on each tick.
        hold.active = false;
        // The cycle type in force when the hold ends decides.
        const bool calibration = twin_is_calibration_cycle(cfg);
        const TwinSamples chamber = std::exchange(hold.chamber_samples, {});
        const TwinSamples part = std::exchange(hold.part_samples, {});
        finalize_twin_leak_cycle(wid, cfg, db_path(), chamber, part, calibration);
    }
}

// ---- Analysis ---------------------------------------------------------------------------------------

Json& RuntimeTwinServices::_merge_result(const std::string& wid) {
    // Existing keys are kept, so a hold result is added to the figures of the preceding pump-down
    // instead of replacing them. A store or entry of another JSON type is replaced by an empty
    // object first, because indexing it by name would throw.
    Json& store = _twins.twin_store();
    if (!store.is_object()) store = Json::object();
    Json& result = store[wid];
    if (!result.is_object()) result = Json::object();
    result["result_seq"] = ++_result_seq;
    return result;
}

void RuntimeTwinServices::_save_phase_curve(const std::string& db_path, const std::string& wid,
                                            const std::string& kind, const std::string& phase,
                                            const TwinSamples& samples, bool eligible) {
    const auto [times, values] = split(samples);
    const auto curve = ph::resample_fractional(times, values);
    // A window that cannot be resampled is neither stored nor added to the baseline. Both uses
    // take the resampled curve, not the raw samples.
    if (!curve) return;
    phdb::save_curve(db_path, wid, kind, phase, Json{{"values", *curve}});
    if (eligible) accumulate_twin_curve_baseline(db_path, wid, phase, *curve);
}

// Full analysis of a pump-down: fit tau, store the curve, score tau, current and temperature, fuse
// the scores, record the cycle, forecast and publish. A window that is too short or cannot be
// fitted leaves the database, the stored result and the output tags as they were.
void RuntimeTwinServices::finalize_twin_cycle(const std::string& wid, const Json& cfg, const std::string& db_path,
                                              const TwinSamples& samples, const std::vector<double>& current_vals,
                                              const std::optional<Json>& temp_raw) {
    if (samples.size() < MIN_TAU_SAMPLES) return;
    const auto [times, pressures] = split(samples);
    const OptReal tau = ph::fit_tau(times, pressures, twin_effective_p_ultimate(cfg));
    if (!tau) return;
    const bool is_calibration = twin_is_calibration_cycle(cfg);
    // Calibration cycles are kept out of the baseline whatever the activation tag says, since they
    // would shift the mean that normal cycles are scored against.
    const bool eligible = !is_calibration && twin_is_baseline_active(cfg);
    const bool has_db = !db_path.empty();
    if (has_db)
        _save_phase_curve(db_path, wid, is_calibration ? "latest_calibration" : "latest_test", "pumpdown", samples,
                          eligible);

    OptReal current_mean;
    if (!current_vals.empty()) current_mean = ph::mean(current_vals);
    OptReal temp_end;
    if (temp_raw) temp_end = value_as_py_float(*temp_raw);

    // Fetched before this cycle is recorded: a cycle is never scored against itself.
    const auto baseline = has_db ? phdb::fetch_baseline(db_path, wid) : std::map<std::string, phdb::FeatureBaseline>{};
    const OptReal z_tau = zscore_of(tau, baseline, "tau");
    // Switching a signal off removes its score only. The measured mean is still recorded, shown
    // and written to its tag; the same holds for temperature below.
    const OptReal z_current = flag_key(cfg, "current_enabled", true) && current_mean
                                  ? zscore_of(current_mean, baseline, "current_mean")
                                  : std::nullopt;
    const OptReal z_temp =
        flag_key(cfg, "temp_enabled", true) && temp_end ? zscore_of(temp_end, baseline, "temp_end") : std::nullopt;
    const OptReal fused = ph::fused_index({z_tau, z_current, z_temp});

    std::vector<Json> recent;
    if (has_db) {
        // Inserted before the recent rows are read, so the history and the forecast can include
        // the cycle that has just finished.
        phdb::insert_cycle(db_path, wid,
                           {.tau = tau, .current_mean = current_mean, .temp_end = temp_end, .z_tau = z_tau,
                            .z_current = z_current, .z_temp = z_temp, .fused_z = fused, .baseline_eligible = eligible});
        recent = phdb::fetch_recent(db_path, wid, HISTORY_CYCLES);
    }
    const double target = float_key(cfg, "forecast_target_sigma", 6.0);
    std::vector<double> history;
    // Rows are taken in reverse of the order fetched, and those without a fused score are dropped.
    // Twenty rows of which three carry a score give a history of three, too short for a forecast.
    for (auto it = recent.rbegin(); it != recent.rend(); ++it)
        if (const OptReal f = row_real(*it, "fused_z")) history.push_back(*f);
    const OptReal forecast =
        fused && history.size() >= MIN_FORECAST_VALUES ? ph::forecast_cycles_to_target(history, target) : std::nullopt;
    // One threshold serves two purposes: the fused score decides the alarm, while the labels look
    // at the individual scores. With the default 2.5, a fused score of 2.5 already raises the
    // alarm, and a missing one leaves it off.
    const double alarm_sigma = float_key(cfg, "alarm_sigma", 2.5);
    const ph::AlarmLabels labels = ph::label_alarm(z_tau, z_current, z_temp, alarm_sigma);

    Json& result = _merge_result(wid);
    // The merged entry still holds the previous count at this point, which is what the branch
    // without a database increments. It has to be read before cycle_count is overwritten below.
    const std::int64_t count = has_db ? phdb::count_cycles(db_path, wid) : count_of(result) + 1;
    result["tau"] = *tau;
    result["current_mean"] = opt_json(current_mean);
    result["temp_end"] = opt_json(temp_end);
    result["z_tau"] = opt_json(z_tau);
    result["z_current"] = opt_json(z_current);
    result["z_temp"] = opt_json(z_temp);
    result["fused_z"] = opt_json(fused);
    result["alarm"] = fused.has_value() && *fused >= alarm_sigma;
    result["flagged_signals"] = labels.flagged;
    result["diagnosis"] = labels.diagnosis;
    result["forecast_cycles"] = opt_json(forecast);
    result["history"] = history;
    result["cycle_count"] = count;

    // Last, so the stored result is complete before any tag write can trigger other code, and the
    // reference into the store is no longer used afterwards.
    write_twin_output_tags(cfg, tau, current_mean, temp_end, z_tau, z_current, z_temp, fused);
}

void RuntimeTwinServices::accumulate_twin_curve_baseline(const std::string& db_path, const std::string& wid,
                                                         const std::string& phase, const std::vector<double>& curve) {
    // With no stored state the optional stays empty, and the update starts a new baseline from
    // this curve.
    std::optional<ph::RunningBaselineState> state;
    if (const auto stored = phdb::load_curve(db_path, wid, "baseline_running", phase))
        state = ph::running_baseline_from_json(*stored);
    const ph::RunningBaselineState next = ph::update_running_baseline(state, curve);
    // The running state is saved on every call, before the threshold test, because progress
    // towards MIN_CYCLES exists only in the database. At n = 9 the method stops after this save;
    // at n = 10 it goes on to publish a band.
    phdb::save_curve(db_path, wid, "baseline_running", phase, ph::running_baseline_to_json(next));
    if (next.n < MIN_CYCLES) return;
    // The band is recalculated and saved again for each further eligible curve, so it keeps
    // following the running state after the tenth.
    if (const auto band = ph::baseline_curve_band(next))
        phdb::save_curve(db_path, wid, "baseline_frozen", phase, Json{{"mean", band->mean}, {"std", band->stddev}});
}

void RuntimeTwinServices::write_twin_output_tags(const Json& cfg, OptReal tau, OptReal current_mean, OptReal temp_end,
                                                 OptReal z_tau, OptReal z_current, OptReal z_temp, OptReal fused) {
    // Pairs each record key with its figure. A key left empty in the record switches that output
    // off, and the writes below follow the order of this table.
    const std::pair<const char*, OptReal> outputs[] = {
        {"tau_out_tag", tau},         {"current_out_tag", current_mean}, {"temp_out_tag", temp_end},
        {"z_tau_out_tag", z_tau},     {"z_current_out_tag", z_current},  {"z_temp_out_tag", z_temp},
        {"fused_z_out_tag", fused}};
    // Tag names first: a bad key fails before anything is written.
    std::vector<std::pair<std::string, double>> writes;
    for (const auto& [key, value] : outputs) {
        const std::string tag = text_key(cfg, key);
        // A missing figure is never written as 0.
        if (!tag.empty() && value) writes.emplace_back(tag, *value);
    }
    for (const auto& [tag, value] : writes) _host.logic_write_tag(tag, Json(value));
}

// Pump-down analysis of a leak-test twin. Only tau is scored, so there is no fused score, alarm or
// forecast, and the pass or fail verdict comes from the hold window instead.
void RuntimeTwinServices::finalize_leak_pumpdown_cycle(const std::string& wid, const Json& cfg,
                                                       const std::string& db_path, const TwinSamples& samples) {
    if (samples.size() < MIN_TAU_SAMPLES) return;
    const auto [times, pressures] = split(samples);
    const OptReal tau = ph::fit_tau(times, pressures, twin_effective_p_ultimate(cfg));
    if (!tau) return;
    const bool has_db = !db_path.empty();
    // Read before insert_cycle below, so this cycle's tau is not part of the baseline it is scored
    // against.
    const auto baseline = has_db ? phdb::fetch_baseline(db_path, wid) : std::map<std::string, phdb::FeatureBaseline>{};
    const OptReal z_tau = zscore_of(tau, baseline, "tau");
    const bool is_calibration = twin_is_calibration_cycle(cfg);
    // The pump-down has its own activation tag here. The hold curves of the same twin follow the
    // default baseline_activated_tag, so the two baselines can be taught at different times.
    const bool eligible = !is_calibration && twin_is_baseline_active(cfg, "pumpdown_baseline_activated_tag");
    if (has_db) {
        phdb::insert_cycle(db_path, wid, {.tau = tau, .z_tau = z_tau, .baseline_eligible = eligible});
        _save_phase_curve(db_path, wid, is_calibration ? "latest_calibration" : "latest_test", "pumpdown", samples,
                          eligible);
    }
    const std::string tau_out = text_key(cfg, "tau_out_tag");
    // The z-score goes out, not tau itself.
    if (!tau_out.empty() && z_tau) _host.logic_write_tag(tau_out, Json(*z_tau));
    // Fetched after the tag write, so no reference into the store is held while other code may
    // run. Only two figures are set, and the last hold verdict stays in the entry.
    Json& result = _merge_result(wid);
    result["z_tau"] = opt_json(z_tau);
    result["cycle_count"] = has_db ? phdb::count_cycles(db_path, wid) : count_of(result) + 1;
}

// Turns the rise in the chamber, and where measured the change in the part, into leak rates. A
// calibration hold uses a known leak to derive the factors; a test hold applies the stored factors
// and compares the result with the limit.
void RuntimeTwinServices::finalize_twin_leak_cycle(const std::string& wid, const Json& cfg, const std::string& db_path,
                                                   const TwinSamples& chamber_samples, const TwinSamples& part_samples,
                                                   bool is_calibration) {
    // The chamber window is required and the part window is not. With fewer than two part samples,
    // part_slope stays empty and the analysis continues on the chamber alone.
    if (chamber_samples.size() < MIN_RATE_SAMPLES) return;
    const auto [chamber_t, chamber_v] = split(chamber_samples);
    const OptReal chamber_slope = ph::fit_linear_rate(chamber_t, chamber_v);
    OptReal part_slope;
    if (part_samples.size() >= MIN_RATE_SAMPLES) {
        const auto [part_t, part_v] = split(part_samples);
        part_slope = ph::fit_linear_rate(part_t, part_v);
    }
    const bool has_db = !db_path.empty();
    if (has_db) {
        const std::string kind = is_calibration ? "latest_calibration" : "latest_test";
        const bool eligible = !is_calibration && twin_is_baseline_active(cfg);
        _save_phase_curve(db_path, wid, kind, "chamber_rise", chamber_samples, eligible);
        if (part_slope) _save_phase_curve(db_path, wid, kind, "part_drop", part_samples, eligible);
    }

    if (is_calibration) {
        // The factors are kept only in the database, so without one a calibration has nowhere to
        // go. A calibration hold also returns before the store and the output tags, which keep the
        // last test's verdict.
        if (!has_db) return;
        const double certified = float_key(cfg, "calibration_std_leak_rate", 1.0);
        const OptReal cal_chamber = ph::calibration_factor(certified, chamber_slope);
        const OptReal cal_part = part_slope ? ph::calibration_factor(certified, part_slope) : std::nullopt;
        phdb::set_calibration(db_path, wid, cal_chamber, cal_part);
        phdb::insert_leak_cycle(db_path, wid,
                                {.chamber_slope = chamber_slope, .part_slope = part_slope, .is_calibration = true});
        return;
    }

    // Without a database a default Calibration is used, and the slopes are passed on with whatever
    // factors that holds.
    const phdb::Calibration cal = has_db ? phdb::get_calibration(db_path, wid) : phdb::Calibration{};
    const OptReal leak_chamber = ph::leak_rate_estimate(chamber_slope, cal.chamber);
    const OptReal leak_part = ph::leak_rate_estimate(part_slope, cal.part);
    const double limit = float_key(cfg, "reject_limit", 1.0);
    std::optional<bool> pass;
    // One available rate is enough to decide, and either one above the limit fails the test. With
    // a limit of 1.0, chamber 0.4 and part 1.3 fail, chamber 0.4 with no part rate passes, and a
    // rate of exactly 1.0 passes. With neither rate, pass stays empty.
    if (leak_chamber || leak_part) pass = !((leak_chamber && *leak_chamber > limit) || (leak_part && *leak_part > limit));
    if (has_db)
        phdb::insert_leak_cycle(db_path, wid,
                                {.chamber_slope = chamber_slope, .part_slope = part_slope, .leak_chamber = leak_chamber,
                                 .leak_part = leak_part, .is_calibration = false, .pass_fail = pass});
    // Undecided: the pass/fail tag keeps its value rather than taking a default.
    if (!pass) return;
    const std::string pass_out = text_key(cfg, "pass_fail_out_tag");
    const std::string chamber_out = text_key(cfg, "leak_chamber_out_tag");
    const std::string part_out = text_key(cfg, "leak_part_out_tag");
    // All three tag names are read before this first write, so a bad key cannot leave the outputs
    // half updated.
    if (!pass_out.empty()) _host.logic_write_tag(pass_out, Json(*pass));
    if (!chamber_out.empty() && leak_chamber) _host.logic_write_tag(chamber_out, Json(*leak_chamber));
    if (!part_out.empty() && leak_part) _host.logic_write_tag(part_out, Json(*leak_part));
    Json& result = _merge_result(wid);
    result["pass_fail"] = *pass;
    result["leak_chamber"] = opt_json(leak_chamber);
    result["leak_part"] = opt_json(leak_part);
    // The displayed count stays the twin's pump-downs since its reset; result_seq marks the news.
    result["cycle_count"] = has_db ? phdb::count_cycles(db_path, wid) : count_of(result) + 1;
}

// The pointer leads into the host's store. reset() replaces that store, so fetch the entry again
// instead of keeping the pointer.
const Json* RuntimeTwinServices::twin_entry(const std::string& widget_id) const {
    const Json& store = _twins.twin_store();
    if (!store.is_object()) return nullptr;
    const auto it = store.find(widget_id);
    return it == store.end() ? nullptr : &*it;
}

std::string RuntimeTwinServices::twin_resolved_path(const std::string& widget_id) const {
    const auto it = _twin_resolved_paths.find(widget_id);
    return it == _twin_resolved_paths.end() ? std::string() : it->second;
}

bool RuntimeTwinServices::reset_twin_baseline(const std::string& widget_id, const std::string& label) {
    const auto it = _twin_resolved_paths.find(widget_id);
    const std::string db_path = it == _twin_resolved_paths.end() ? std::string() : it->second;
    // Both checks are needed: the path may be missing because opening failed, or the database may
    // have been closed since.
    if (db_path.empty() || !phdb::is_open(db_path)) {
        _twins.status_message(
            "\"" + label + "\" has no active Digital Twin database to reset \u2014 start Run mode first.", STATUS_MS);
        return false;
    }
    phdb::record_baseline_reset(db_path, widget_id);
    // Running state and published band go together. If the running state stayed, the next eligible
    // curve would continue the old baseline and could publish it again. The curves of the latest
    // test and calibration are left in place.
    phdb::clear_curves(db_path, widget_id, "baseline_running");
    phdb::clear_curves(db_path, widget_id, "baseline_frozen");
    Json& store = _twins.twin_store();
    if (!store.is_object()) store = Json::object();
    // Old scores are dropped from the display along with the baseline they were measured against.
    // _result_seq is not rewound, so the next result still carries a number not used before.
    store[widget_id] = Json::object();
    _twins.status_message("\"" + label + "\": baseline reset \u2014 rebuilding from the next cycle.", STATUS_MS);
    return true;
}

// ---- Lifecycle --------------------------------------------------------------------------------------

void RuntimeTwinServices::open_run_databases(std::vector<std::pair<std::string, std::string>>& warnings) {
    _twin_cycle_state.clear();
    _twin_hold_state.clear();
    _twin_resolved_paths.clear();
    _logged.clear();  // each session reports its own bad records
    const auto scan = scan_digital_twins();
    for (const auto& [wid, cfg] : *scan) {
        // Built without text_key, so a label of the wrong type gives the default name here instead
        // of throwing outside the try block below.
        const std::string label = cfg.contains("label") && cfg["label"].is_string() ? cfg["label"].get<std::string>()
                                                                                      : std::string(DEFAULT_LABEL);
        std::string path;
        try {
            path = resolve_digital_twin_db_path(wid, cfg);
            // An empty path is not an error: the user gets a status message, nothing is added to
            // the warnings, and the twin goes on without history.
            if (path.empty()) {
                _twins.status_message("Digital Twin \"" + text_key(cfg, "label") + "\" disabled: save the project first",
                                      STATUS_MS);
                continue;
            }
            phdb::open_database(path);
        } catch (const BadRecord& e) {
            // A malformed record is logged once for the twin and adds no warning, unlike a
            // database that fails to open.
            _log_once(wid, "no history: " + e.what);
            continue;
        } catch (const std::exception& e) {
            // The twin is still captured and analysed, only without history. A store refused as
            // another user's has told its refusal in its own line already.
            if (!carries_logged_refusal(e.what()))
                twins_log().error("Digital twin {} runs without history: {}", label, e.what());
            warnings.emplace_back("Digital Twin", label + ": " + e.what());
            continue;
        }
        // Reached only after open_database has returned, so an entry in this map means the
        // database was opened. The has_db tests in the finalize methods depend on that.
        _twin_resolved_paths[wid] = path;
    }
}

void RuntimeTwinServices::close_run_databases() {
    // Paths are forgotten after closing, so a tick that comes later finds an empty path and skips
    // the database steps.
    for (const auto& [wid, path] : _twin_resolved_paths) phdb::close_database(path);
    _twin_resolved_paths.clear();
}

void RuntimeTwinServices::reset() {
    // Comes first because it needs the resolved paths to know which databases to close. The result
    // counter is left running, so numbers are not reused for the next project.
    close_run_databases();
    _twin_cycle_state.clear();
    _twin_hold_state.clear();
    Json& store = _twins.twin_store();
    store = Json::object();
}

}  // namespace velquor

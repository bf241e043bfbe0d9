/*
 * Flattens the project's widget records into one list, turns it into typed entries per widget, and
 * from these feeds the chart stores, the alarm logs and the active-message tags. The list lives in
 * the host's cache, and every rebuild raises _walk_generation; the chart and banner scans carry
 * the number they were built at and are redone when it differs. Timer ticks sample cached tag
 * values into the stores, while value updates run the alarm rows and the polling gates. Device
 * gates come from the device list and bypass the walk.
 */
#include "session/data/widget_services.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

#include "core/error_log.h"
#include "session/data/trigger_state.h"
#include "session/data/widget_record_keys.h"
#include "session/data/alarm_banner_rules.h"
#include "session/tags/display_support_values.h"
#include "session/data/chart_common_stores.h"

namespace velquor {

namespace {

using namespace widget_records;

Logger& runtime_log() { return get_logger("runtime"); }

// The widgets of a saved screen-like record: its canvas's "widgets" list; nothing when the
// record, its canvas or the list is missing or of another kind.
void append_saved_widgets(Json& out, const Json& record) {
    if (!record.is_object()) return;
    const auto canvas = record.find("canvas");
    if (canvas == record.end() || !canvas->is_object()) return;
    const auto widgets = canvas->find("widgets");
    if (widgets == canvas->end() || !widgets->is_array()) return;
    for (const Json& w : *widgets) out.push_back(w);
}

// Anything but a list adds nothing, so a live serialisation of another kind leaves the walk as it
// was.
void append_all(Json& out, const Json& widgets) {
    if (!widgets.is_array()) return;
    for (const Json& w : widgets) out.push_back(w);
}

// An absent key gives the fallback, but an explicit null throws BadRecord through number_key. The
// clamp comes before the cast because converting a double outside the range of long long is
// undefined. Fractions are cut off: 250.9 reads as 250.
long long count_key(const Json& rec, const char* key, long long fallback) {
    const double v = number_key(rec, key, static_cast<double>(fallback));
    return static_cast<long long>(std::clamp(v, -1e15, 1e15));
}

std::optional<double> cached_number(const std::unordered_map<std::string, Json>& cache, const std::string& tag) {
    const Json* v = cached(cache, tag);
    return v ? value_as_number(*v) : std::nullopt;
}

}  // namespace

// Clamped while still signed: a count of -5 becomes 2, where casting first would turn it into a
// huge capacity.
std::size_t sampler_capacity(long long count) { return static_cast<std::size_t>(std::clamp<long long>(count, 2, 1000)); }

// Two rows may give equal keys; the carry-over in evaluate_alarm_banner then tells them apart by
// their order.
AlarmKey _alarm_key(const Json& alarm) {
    return {alarm_banner::row_text(alarm, "tag"), alarm_banner::row_text(alarm, "condition")};
}

// Builds the same newline-joined key as guarded and shares _logged with it. Neither reset method
// empties the set, so a text once logged stays silent after a project load too.
void RuntimeWidgetServices::_log_once(const std::string& area, const std::string& record, const std::string& what) {
    if (_logged.insert(area + '\n' + record + '\n' + what).second) runtime_log().warning("{} {} skipped: {}", area, record, what);
}

// ---- The walk --------------------------------------------------------------------------------

const Json& RuntimeWidgetServices::iter_all_widget_dicts() {
    // A reference to the host's own optional, so filling it below is what stores the walk. What
    // callers get back is valid only until the host drops the cache.
    std::optional<Json>& cache = _host.walk_cache();
    if (cache) return *cache;
    Json out = Json::array();
    const Json& screens = _host.walk_screens();
    if (screens.is_array()) {
        const int current = _host.walk_current_screen();
        for (std::size_t i = 0; i < screens.size(); ++i) {
            // The open screen is read from the canvas, so edits not yet in its saved record count.
            // While a popup is designed the canvas holds the popup's widgets, so the saved record
            // serves instead. A current index of -1 matches no screen.
            if (static_cast<long long>(i) == current && !_host.walk_designing_popup())
                append_all(out, _host.walk_live_screen_widgets());
            else
                append_saved_widgets(out, screens[i]);
        }
    }
    const Json& masters = _host.walk_masters();
    if (masters.is_array()) {
        const Json& live_id = _host.walk_live_master_id();
        for (const Json& m : masters) {
            if (m.is_object() && m.contains("master_id") && ids_equal(m["master_id"], live_id)) {
                Json live = _host.walk_live_master_widgets();
                // An empty live list also stands for an overlay that is not shown, so the master
                // then falls through to its saved record instead of losing its widgets.
                if (live.is_array() && !live.empty()) {
                    append_all(out, live);
                    continue;
                }
            }
            append_saved_widgets(out, m);
        }
    }
    // Pointers, because a braced list of the Json values themselves would copy both documents.
    for (const Json* list : {&_host.walk_dialogs(), &_host.walk_reports()})
        if (list->is_array())
            for (const Json& rec : *list) append_saved_widgets(out, rec);
    // Filling the cache and raising the number belong together: a scan stamped with the old number
    // would otherwise pass as current for the new walk.
    cache = std::move(out);
    ++_walk_generation;
    return *cache;
}

// ---- Scans -------------------------------------------------------------------------------------

namespace {

// One entry per record of `type` with a widget id, read by `read` (nothing: the record is left
// out); a record with a key of the wrong kind is reported to `skipped` and left out.
template <class T, class Read, class Skip>
void scan_records(ScanMap<T>& out, const Json& walk, const char* type, Read read, Skip skipped) {
    // Counted by index because the position names the record in the log: the fourth record of the
    // walk is reported as "#3".
    for (std::size_t i = 0; i < walk.size(); ++i) {
        try {
            // Inside the try because a widget_id of the wrong kind throws as well. The type is
            // compared first, so such an id is reported only by the scan of that widget's own
            // type.
            const auto wid = widget_of_type(walk[i], type);
            if (!wid) continue;
            if (std::optional<T> entry = read(walk[i])) out.put(*wid, std::move(*entry));
        } catch (const BadRecord& e) {
            skipped("#" + std::to_string(i), e.what);
        }
    }
}

// Blank tag names are kept here; on_xy_chart_tick passes over a chart that lacks its X or Y tag.
std::optional<XyChartScanEntry> read_xy_chart(const Json& rec) {
    XyChartScanEntry e;
    e.x_tag_name = text_key(rec, "x_tag_name");
    e.y_tag_name = text_key(rec, "y_tag_name");
    e.y2_tag_name = text_key(rec, "y2_tag_name");
    e.sample_interval_ms = count_key(rec, "sample_interval_ms", 500);
    e.max_points = count_key(rec, "max_points", 200);
    return e;
}

std::optional<TrendChartScanEntry> read_trend_chart(const Json& rec) {
    TrendChartScanEntry e;
    // Absent or null curves leave the tag list empty, which drops the chart further down without a
    // log line; any other kind that is not a list is reported.
    if (const auto curves = rec.find("curves"); curves != rec.end() && !curves->is_null()) {
        if (!curves->is_array()) throw BadRecord{"curves is not a list"};
        for (const Json& c : *curves) {
            if (!c.is_object()) throw BadRecord{"a curve is not a map"};
            std::string tag = text_key(c, "tag_name");
            // Two curves on one tag share its queue, so the tag is sampled once.
            if (!is_blank(tag) && std::find(e.curve_tags.begin(), e.curve_tags.end(), tag) == e.curve_tags.end())
                e.curve_tags.push_back(std::move(tag));
        }
    }
    // Leaves before the number keys are read, so a chart without a usable curve is not reported
    // for a bad interval either.
    if (e.curve_tags.empty()) return std::nullopt;
    e.sample_interval_ms = count_key(rec, "sample_interval_ms", 250);
    e.max_samples = trend_history_samples(count_key(rec, "x_samples", 200), number_key(rec, "history_multiplier", 2.0));
    return e;
}

std::optional<AlarmBannerConfig> read_alarm_banner(const Json& rec) {
    AlarmBannerConfig c;
    if (const auto alarms = rec.find("alarms"); alarms != rec.end() && !alarms->is_null()) {
        if (!alarms->is_array()) throw BadRecord{"alarms is not a list"};
        c.alarms = *alarms;
    }
    // keys and conditions grow by one for each row, even one without a tag, because
    // evaluate_alarm_banner uses one index for rows, keys and conditions. Only tags leaves out the
    // empty names.
    for (const Json& row : c.alarms) {
        c.keys.push_back(_alarm_key(row));
        c.conditions.emplace_back(c.keys.back().second);
        if (!c.keys.back().first.empty()) c.tags.insert(c.keys.back().first);
    }
    // A cap of 0, a negative one or a text would empty or unbound the log: a number is held in
    // the banner's own limits, anything else is the default.
    long long cap = MAX_LOG_ENTRIES;
    if (const auto m = rec.find("max_log_entries"); m != rec.end() && !m->is_null())
        if (const auto n = value_as_number(*m); n && std::isfinite(*n)) cap = static_cast<long long>(std::clamp(*n, -1e15, 1e15));
    // The wide clamp above only keeps the cast defined; this call narrows the count to the
    // banner's limits.
    c.max_log_entries = clamp_max_log_entries(cap);
    c.active_message_out_tag = text_key(rec, "active_message_out_tag");
    return c;
}

}  // namespace

const ScanMap<XyChartScanEntry>& RuntimeWidgetServices::scan_stored_xy_charts() {
    // The walk comes first: it may rebuild and raise _walk_generation, and the comparison below
    // must see the new number. A stamp that was never set equals no number, so the first call
    // always scans.
    const Json& walk = iter_all_widget_dicts();
    if (_xy_scan_at == _walk_generation) return _xy_scan;
    _xy_scan = {};
    scan_records(_xy_scan, walk, "StoredXYChartWidget", read_xy_chart,
                 [this](const std::string& at, const std::string& what) { _log_once("X-Y chart", at, what); });
    // Stamped only after the scan has finished. If an exception other than BadRecord leaves it
    // halfway, the old stamp stays and the next call starts again.
    _xy_scan_at = _walk_generation;
    return _xy_scan;
}

const ScanMap<TrendChartScanEntry>& RuntimeWidgetServices::scan_trend_charts() {
    const Json& walk = iter_all_widget_dicts();
    if (_trend_scan_at == _walk_generation) return _trend_scan;
    _trend_scan = {};
    scan_records(_trend_scan, walk, "TrendChart", read_trend_chart,
                 [this](const std::string& at, const std::string& what) { _log_once("Trend chart", at, what); });
    _trend_scan_at = _walk_generation;
    return _trend_scan;
}

std::shared_ptr<const ScanMap<AlarmBannerConfig>> RuntimeWidgetServices::scan_alarm_banners() {
    const Json& walk = iter_all_widget_dicts();
    if (_banner_scan && _banner_scan_at == _walk_generation) return _banner_scan;
    // A new map instead of clearing the old one, since an outer pass may still be iterating over
    // the map it holds.
    auto scan = std::make_shared<ScanMap<AlarmBannerConfig>>();
    scan_records(*scan, walk, "AlarmBannerWidget", read_alarm_banner,
                 [this](const std::string& at, const std::string& what) { _log_once("Alarm banner", at, what); });
    _banner_scan = std::move(scan);
    _banner_scan_at = _walk_generation;
    return _banner_scan;
}

// A module without a text device_id or a non-empty text gate is passed over without a log line. If
// two modules share a device_id, the later one's gate counts.
ScanMap<std::string> RuntimeWidgetServices::scan_poll_enable_gates() const {
    ScanMap<std::string> gates;
    const Json& modules = _host.device_modules();
    if (!modules.is_array()) return gates;
    for (const Json& m : modules) {
        if (!m.is_object()) continue;
        const auto tag = m.find("poll_enable_tag");
        const auto id = m.find("device_id");
        if (tag == m.end() || !tag->is_string() || tag->get_ref<const std::string&>().empty()) continue;
        if (id == m.end() || !id->is_string()) continue;
        gates.put(id->get<std::string>(), tag->get<std::string>());
    }
    return gates;
}

// ---- Samplers ------------------------------------------------------------------------------------

bool RuntimeWidgetServices::_due(std::unordered_map<std::string, double>& last, const std::string& wid,
                                 long long interval_ms, double now) {
    // Held to at least 50 ms, so an interval of 0 or a negative one cannot make a chart due
    // without any pause; 250 gives 0.25 s.
    const double interval = std::max(0.05, static_cast<double>(interval_ms) / 1000.0);
    const auto it = last.find(wid);
    // A widget not sampled before counts from clock reading 0.0, so it is due at once when the
    // clock is already past one interval.
    const double at = it == last.end() ? 0.0 : it->second;
    // With a last sampling at 10.0 and an interval of 250 ms, 10.2 is too early and 10.3 is due.
    // The time kept is then 10.3, not 10.25, so late ticks are not caught up.
    if (now - at < interval) return false;
    // Recorded before reading: a sampling that finds no value still waits a full interval.
    last[wid] = now;
    return true;
}

void RuntimeWidgetServices::on_xy_chart_tick() {
    const auto& scan = scan_stored_xy_charts();
    // One clock reading serves the whole tick, so charts sampled together record the same time.
    const double now = _host.monotonic_now();
    const auto& values = _host.tag_values();
    XyChartStore& store = _host.xy_store();
    for (const auto& [wid, e] : scan) {
        if (is_blank(e.x_tag_name) || is_blank(e.y_tag_name)) continue;
        if (!_due(_xy_chart_last_sample, wid, e.sample_interval_ms, now)) continue;
        const auto x = cached_number(values, e.x_tag_name);
        const auto y = cached_number(values, e.y_tag_name);
        // A point needs both axes. A missing second Y value does not hold it back: the point is
        // stored with y2 empty.
        if (!x || !y) continue;
        XyPoint p{*x, *y, std::nullopt};
        if (!is_blank(e.y2_tag_name)) p.y2 = cached_number(values, e.y2_tag_name);
        const std::size_t cap = sampler_capacity(e.max_points);
        auto [it, fresh] = store.try_emplace(wid, cap);
        // An existing queue is brought to the current capacity here, so an edited max_points takes
        // effect at the next stored point.
        if (!fresh) it->second.resize(cap);
        it->second.append(p);
    }
}

void RuntimeWidgetServices::on_trend_tick() {
    const auto& scan = scan_trend_charts();
    const double now = _host.monotonic_now();
    const auto& values = _host.tag_values();
    TrendStore& store = _host.trend_entries();
    for (const auto& [wid, e] : scan) {
        if (!_due(_trend_last_sample, wid, e.sample_interval_ms, now)) continue;
        const std::size_t cap = sampler_capacity(e.max_samples);
        TrendStoreEntry& entry = store[wid];
        bool appended = false;
        for (const std::string& tag : e.curve_tags) {
            const auto v = cached_number(values, tag);
            // A curve without a numeric value gets no sample this time while the others go on, so
            // the queues of one chart can differ in length.
            if (!v) continue;
            auto [it, fresh] = entry.buffers.try_emplace(tag, cap);
            if (!fresh) it->second.resize(cap);
            it->second.append(*v);
            appended = true;
        }
        // Raised once per sampling, however many curves got a value: three samples on a new entry
        // take seq from nothing to 1.
        if (appended) entry.seq = entry.seq.value_or(0) + 1;
    }
}

// ---- Alarm banners ----------------------------------------------------------------------------------

void RuntimeWidgetServices::check_alarm_banner_transitions(const std::string& tag_name, const Json&) {
    // The value passed in is not used: rows are evaluated against the host's tag_values(), so the
    // new value must be stored there before this call.
    if (tag_name.empty() || !_host.run_mode()) return;
    // A banner whose active message flips one of its own rows would write without end; past a
    // few nested writes the value is left to the next update instead of exhausting the stack.
    if (_alarm_nesting >= MAX_ALARM_NESTING) {
        // Reached by the seventeenth check inside one another, as sixteen may be running.
        _log_once("Alarm banner", "check of " + tag_name, "active message writes nest too deep");
        return;
    }
    ++_alarm_nesting;
    // The destructor lowers the count on every way out, exceptions included; a count left raised
    // would in the end block all checks.
    struct Leave {
        int& n;
        ~Leave() { --n; }
    } leave{_alarm_nesting};
    // Held for the whole pass: a nested pass (the active-message write) may rebuild the scan.
    const auto scan = scan_alarm_banners();
    // Read after the scan, which may itself have raised the number, and kept in a local so that
    // the whole loop compares against one value.
    const std::uint64_t generation = _walk_generation;
    for (const auto& [wid, config] : *scan) {
        if (config.tags.count(tag_name) == 0) {
            // Not yet evaluated, or its rows were edited since: evaluated on any tag.
            const auto st = _alarm_state.find(wid);
            // A banner without this tag is normally skipped on the number alone. If a rebuild
            // moves it from 4 to 5 and the keys are unchanged, they are compared once, the stamp
            // becomes 5, and later values skip quickly again.
            if (st != _alarm_state.end()) {
                if (st->second.keys_synced_at == generation) continue;
                if (st->second.tracked_keys == config.keys) {
                    st->second.keys_synced_at = generation;
                    continue;
                }
            }
        }
        guarded([&] { evaluate_alarm_banner(wid, config); }, runtime_log(), "Alarm banner", wid, _logged);
    }
}

// Banners that already have a state are left alone even if their rows were edited;
// check_alarm_banner_transitions picks those up at the next tag value.
void RuntimeWidgetServices::evaluate_new_alarm_banners() {
    if (!_host.run_mode()) return;
    const auto scan = scan_alarm_banners();
    for (const auto& [wid, config] : *scan)
        if (!_alarm_state.count(wid))
            guarded([&] { evaluate_alarm_banner(wid, config); }, runtime_log(), "Alarm banner", wid, _logged);
}

// Works in a fixed order: match the state to the current rows, trim the log, open and close
// occurrences, then write the active message. config must stay alive throughout, as the write can
// start a nested check; the callers hold the scan for that.
void RuntimeWidgetServices::evaluate_alarm_banner(const std::string& wid, const AlarmBannerConfig& config) {
    const Json& rows = config.alarms;
    const std::size_t n = rows.size();
    const auto found = _alarm_state.find(wid);
    const bool first = found == _alarm_state.end();
    AlarmBannerState& st = first ? _alarm_state[wid] : found->second;
    const AlarmLogPtr log_ptr = log_for(_host.alarm_logs(), wid);
    AlarmLog& log = *log_ptr;

    // Carry-over: on a first evaluation or an edited row list, rows keep the state of the old
    // row with the same (tag, condition), matched in order.
    if (first || st.tracked_keys != config.keys) {
        // Old rows queue up under their key, so duplicates are handed out one by one. With old
        // rows A, B, A and new rows A, A, the new ones take the states of the first and third old
        // row, and B's open entry is closed below.
        std::map<AlarmKey, std::vector<std::pair<bool, AlarmLogEntryPtr>>> pool;
        // On a first evaluation both lists are empty, so the pool stays empty and no row inherits
        // a state.
        if (st.prev_active.size() == st.tracked_keys.size())
            for (std::size_t i = 0; i < st.tracked_keys.size(); ++i)
                pool[st.tracked_keys[i]].emplace_back(st.prev_active[i], st.current_entry[i]);
        // A row that finds no match starts inactive without an entry, so if its condition holds
        // now it opens a new occurrence.
        std::vector<bool> flags(n, false);
        std::vector<AlarmLogEntryPtr> entries(n);
        std::map<AlarmKey, std::size_t> taken;
        for (std::size_t i = 0; i < n; ++i) {
            const auto it = pool.find(config.keys[i]);
            if (it == pool.end()) continue;
            std::size_t& k = taken[config.keys[i]];
            if (k < it->second.size()) {
                flags[i] = it->second[k].first;
                entries[i] = it->second[k].second;
                ++k;
            }
        }
        st.prev_active = std::move(flags);
        st.current_entry = std::move(entries);
        st.tracked_keys = config.keys;
        // Active entries that no row holds any more come from removed or edited rows, or from
        // before the state was reset. They are collected first so that set_active does not run
        // while the log's entries are being iterated.
        std::vector<AlarmLogEntry*> open;
        for (const AlarmLogEntryPtr& e : log.entries())
            if (e->active && std::none_of(st.current_entry.begin(), st.current_entry.end(),
                                          [&](const AlarmLogEntryPtr& c) { return c.get() == e.get(); }))
                open.push_back(e.get());
        for (AlarmLogEntry* e : open) log.set_active(*e, false);
    }
    st.keys_synced_at = _walk_generation;

    const std::size_t cap = static_cast<std::size_t>(config.max_log_entries);
    // Trimmed before the rows are looked at, so a lowered limit takes effect even when no new
    // occurrence comes.
    log.trim_to(cap);

    const auto& values = _host.tag_values();
    // Made at the first new occurrence and reused, so alarms raised in the same pass carry the
    // same time text.
    std::optional<std::string> stamp;
    for (std::size_t i = 0; i < n; ++i) {
        const Json& row = rows[i];
        const std::string& tag = config.keys[i].first;
        const bool active = !tag.empty() && alarm_banner::_value_matches(cached(values, tag), config.conditions[i]);
        // Only the change to active opens an entry; a row that stays active keeps the one it has.
        if (active && !st.prev_active[i]) {
            if (!stamp) stamp = alarm_banner::now_text();
            AlarmLogEntryPtr entry = alarm_banner::new_occurrence(row, *stamp);
            log.append(entry);
            st.current_entry[i] = std::move(entry);
            log.trim_to(cap);
        } else if (!active && st.prev_active[i]) {
            // The entry stays in the log, marked inactive. Dropping the row's pointer makes the
            // next activation open a new entry.
            if (st.current_entry[i]) log.set_active(*st.current_entry[i], false);
            st.current_entry[i] = nullptr;
        }
        st.prev_active[i] = active;
    }

    if (config.active_message_out_tag.empty()) return;
    // Among active rows with an open entry, the one highest in log position wins. For rows at
    // positions 7, 3 and 9, the first is taken unranked, the second loses with 3 against 7, and
    // the third wins with 9.
    std::optional<std::size_t> chosen;
    std::ptrdiff_t best = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!st.prev_active[i] || !st.current_entry[i]) continue;
        if (!chosen) {
            chosen = i;
            best = -2;  // ranked only when a second candidate comes
            continue;
        }
        if (best == -2) best = log.index_of(st.current_entry[*chosen].get());
        const std::ptrdiff_t rank = log.index_of(st.current_entry[i].get());
        if (rank > best) {
            chosen = i;
            best = rank;
        }
    }
    // With no row active the message is empty, and it is written like any other, which clears the
    // output tag.
    const std::string message = chosen ? alarm_banner::row_text(rows[*chosen], "message") : std::string();
    const auto memo = _alarm_active_msg_written.find(wid);
    if (memo != _alarm_active_msg_written.end() && memo->second == message) return;
    // The memo first: the write runs this check again for the written tag.
    _alarm_active_msg_written[wid] = message;
    // Left to the end because the nested check evaluates from the same state: the flags and
    // entries are complete by now, so it does not open an occurrence twice.
    _host.logic_write_tag(config.active_message_out_tag, Json(message));
}

// ---- Polling gates -------------------------------------------------------------------------------------

void RuntimeWidgetServices::check_device_poll_enable_transitions(const std::string& tag_name, const Json& value) {
    if (tag_name.empty()) return;
    const Json& modules = _host.device_modules();
    if (!modules.is_array() || modules.empty()) return;
    // Taken from the passed value, unlike the banner check. The host is told at every update of
    // the gate tag, not only when the state changes.
    const bool paused = !plain_truth(value);
    for (const auto& [device_id, gate] : scan_poll_enable_gates()) {
        // The loop goes on after a match, since one tag may gate several devices.
        if (gate != tag_name) continue;
        guarded([&] { _host.set_polling_paused(device_id, paused); }, runtime_log(), "Polling gate of device", device_id,
                _logged);
    }
}

// ---- Lifecycle ----------------------------------------------------------------------------------------

void RuntimeWidgetServices::reset_sampling() {
    // Clears only the times; the sample queues in the host's stores are not touched here.
    _xy_chart_last_sample.clear();
    _trend_last_sample.clear();
}

void RuntimeWidgetServices::reset_alarm_state() {
    // Both maps go together. The next evaluation then counts as a first one, and with no memo left
    // it writes the active message even if that is empty.
    _alarm_state.clear();
    _alarm_active_msg_written.clear();
}

}  // namespace velquor

#pragma once
// How the Run-mode scans read a saved widget record: a key of the wrong kind makes the record
// unusable (BadRecord, so the scan skips it and says why once) rather than quietly reading as a
// default. Shared by the widget services of this folder.
#include <cmath>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "core/error_log.h"
#include "core/json.h"

namespace velquor::widget_records {

// A record key that is of the wrong kind: the scan skips the record.
struct BadRecord {
    std::string what;
};

inline bool is_blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// A text key; absent or null reads as the empty text.
inline std::string text_key(const Json& rec, const char* key) {
    const auto it = rec.find(key);
    if (it == rec.end() || it->is_null()) return {};
    if (!it->is_string()) throw BadRecord{std::string(key) + " is not a text"};
    return it->get<std::string>();
}

inline double number_key(const Json& rec, const char* key, double fallback) {
    const auto it = rec.find(key);
    if (it == rec.end()) return fallback;
    if (!it->is_number() || it->is_boolean()) throw BadRecord{std::string(key) + " is not a number"};
    const double v = it->get<double>();
    if (!std::isfinite(v)) throw BadRecord{std::string(key) + " is not finite"};
    return v;
}

// The record's non-blank widget id; nothing when it has none.
inline std::optional<std::string> widget_id_of(const Json& rec) {
    const auto id = rec.find("widget_id");
    if (id == rec.end() || id->is_null()) return std::nullopt;
    if (!id->is_string()) throw BadRecord{"widget_id is not a text"};
    const std::string& text = id->get_ref<const std::string&>();
    if (is_blank(text)) return std::nullopt;
    return text;
}

// The record's widget id when its type is `type`.
inline std::optional<std::string> widget_of_type(const Json& rec, const char* type) {
    if (!rec.is_object()) return std::nullopt;
    const auto t = rec.find("type");
    if (t == rec.end() || !t->is_string() || t->get_ref<const std::string&>() != type) return std::nullopt;
    return widget_id_of(rec);
}

inline const Json* cached(const std::unordered_map<std::string, Json>& cache, const std::string& tag) {
    const auto it = cache.find(tag);
    return it == cache.end() ? nullptr : &it->second;
}

// Runs one record's work; a failure is logged once per record and text and ends only that record,
// so one bad record cannot stop the others.
template <class F>
void guarded(F&& work, Logger& log, const std::string& area, const std::string& record, std::set<std::string>& logged) {
    try {
        work();
    } catch (const BadRecord& e) {
        if (logged.insert(area + '\n' + record + '\n' + e.what).second)
            log.warning("{} {} skipped: {}", area, record, e.what);
    } catch (const std::exception& e) {
        if (logged.insert(area + '\n' + record + '\n' + e.what()).second)
            log.error("{} {} failed: {}", area, record, e.what());
    }
}

}  // namespace velquor::widget_records

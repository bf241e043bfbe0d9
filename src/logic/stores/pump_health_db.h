#pragma once
// The digital twins' history: one SQLite file per path, shared by any number of twins told apart
// by widget_id, holding their pump-down cycles, leak-test cycles, baseline resets, calibration
// factors and curves. Free functions over a process-wide registry of open connections keyed by
// the caller's path text exactly as given. A reset records a boundary and deletes nothing; every
// reader keeps only a twin's rows logged after its newest boundary. On a path that is not open
// every operation touches nothing and returns its empty result. Database errors reach the caller
// unchanged (SqliteError); every writer commits before it returns. The callers run on the GUI
// thread, so an operation stops at TWIN_DB_QUERY_DEADLINE with a SqliteTimeoutError.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/sqlite_db.h"

namespace velquor::pump_health_db {

// The least number of eligible rows, and of present values per feature, a baseline needs.
inline constexpr int MIN_BASELINE_ROWS = 10;
// The baseline features, in the column order of the baseline query.
inline constexpr const char* FEATURE_COLUMNS[] = {"tau", "current_mean", "temp_end"};

// The longest one operation may take; past it SQLite stops the statement and a SqliteTimeoutError says so.
inline constexpr std::chrono::milliseconds TWIN_DB_QUERY_DEADLINE{10000};

// The file or its folder cannot be opened (the underlying failure is nested), or the file holds
// something other than a table under one of the store's table names.
class TwinDbOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using OptReal = std::optional<double>;

// One row's values, absent ones stored as NULL; meant for designated initializers.
struct CycleValues {
    OptReal tau{}, current_mean{}, temp_end{}, z_tau{}, z_current{}, z_temp{}, fused_z{};
    bool baseline_eligible = true;
};

struct LeakCycleValues {
    OptReal chamber_slope{}, part_slope{}, leak_chamber{}, leak_part{};
    bool is_calibration = false;
    std::optional<bool> pass_fail{};
};

struct FeatureBaseline {
    double mean;
    double stddev;
};

struct Calibration {
    OptReal chamber;
    OptReal part;
};

// Creates the missing folders and file and completes the schema (also on an open path). Throws
// TwinDbOpenError when the folder or file cannot be opened, or when one of the table names is a
// view, an index or a trigger (the path is then not open); a later schema failure throws the
// database's error and leaves the path not open unless it was open before.
void open_database(const std::string& db_path);
void close_database(const std::string& db_path);
void close_database();
bool is_open(const std::string& db_path);

// Writers return the row's time-stamp ("YYYY-MM-DD HH:MM:SS.mmm", local), empty when not open.
std::string insert_cycle(const std::string& db_path, const std::string& widget_id, const CycleValues& values);
std::string insert_leak_cycle(const std::string& db_path, const std::string& widget_id,
                              const LeakCycleValues& values);
// Records the twin's greatest cycle and leak-cycle ids as its boundaries; returns the cycle one.
std::int64_t record_baseline_reset(const std::string& db_path, const std::string& widget_id,
                                   const std::string& note = "");
std::int64_t get_reset_boundary(const std::string& db_path, const std::string& widget_id);
std::int64_t get_leak_reset_boundary(const std::string& db_path, const std::string& widget_id);
// Row maps in table column order, newest first; a negative limit returns every row.
std::vector<Json> fetch_recent(const std::string& db_path, const std::string& widget_id, std::int64_t limit = 20);
std::int64_t count_cycles(const std::string& db_path, const std::string& widget_id);
// Mean and population standard deviation of each feature over the twin's eligible rows since
// its reset; a feature with fewer than MIN_BASELINE_ROWS values is left out.
std::map<std::string, FeatureBaseline> fetch_baseline(const std::string& db_path, const std::string& widget_id);
void set_calibration(const std::string& db_path, const std::string& widget_id, OptReal cal_factor_chamber,
                     OptReal cal_factor_part);
Calibration get_calibration(const std::string& db_path, const std::string& widget_id);
// `data` is stored as json.dumps writes it by default; an unencodable map throws and stores nothing.
void save_curve(const std::string& db_path, const std::string& widget_id, const std::string& kind,
                const std::string& phase, const Json& data);
// Absent when there is no such curve or its stored text does not decode.
std::optional<Json> load_curve(const std::string& db_path, const std::string& widget_id, const std::string& kind,
                               const std::string& phase);
// Every curve of the twin, or those of one kind in every phase.
void clear_curves(const std::string& db_path, const std::string& widget_id,
                  const std::optional<std::string>& kind = std::nullopt);
std::vector<Json> fetch_recent_leak_cycles(const std::string& db_path, const std::string& widget_id,
                                           std::int64_t limit = 500, bool test_cycles_only = true);

}  // namespace velquor::pump_health_db

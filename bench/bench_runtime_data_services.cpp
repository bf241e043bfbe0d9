// The data services on their hot paths: the data-log and recipe checks of 50 logs and 50 recipe
// profiles for a tag value none of them names (every polled value runs them; target under 10 µs),
// and one triggered 20-tag log written to a file on disk, trigger up and down with both
// acknowledge writes (target under 5 ms). The summary prints both figures beside the store's own
// write of the same row, which the disk's commit dominates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "logic/stores/data_logger.h"
#include "logic/stores/recipe_db.h"
#include "session/data/data_services.h"
#include "session/data/fake_data_host.h"
#include "support/temp_dir.h"

using namespace velquor;

namespace {

// A log as the configuration dialog completes it: every key present.
Json full_log(int id, int tags) {
    Json names = Json::array();
    Json decimals = Json::object(), descriptions = Json::object();
    for (int t = 0; t < tags; ++t) {
        // The prefix carries the log's id, so no tag is shared between logs: log 7 has L7_T0 to
        // L7_T19, and its trigger and acknowledge tags also start with L7_.
        const std::string n = "L" + std::to_string(id) + "_T" + std::to_string(t);
        names.push_back(n);
        decimals[n] = 2;
        descriptions[n] = "Value " + std::to_string(t);
    }
    const std::string p = "L" + std::to_string(id) + "_";
    return Json{{"data_log_id", id},          {"name", "Log " + std::to_string(id)},
                {"enabled", true},            {"tags", names},
                {"tag_decimals", decimals},   {"tag_descriptions", descriptions},
                {"unique_tag", ""},           {"db_path", ""},
                {"db_file_tag", p + "File"},  {"log_trigger_tag", p + "Log"},
                {"retrieve_trigger_tag", p + "Report"}, {"get_data_trigger_tag", p + "Get"},
                {"write_ack_tag", p + "WAck"}, {"read_ack_tag", p + "RAck"},
                {"cell_id_tag", p + "Row"},   {"cell_column_tag", p + "Col"},
                {"cell_value_tag", p + "Val"}, {"cell_read_trigger_tag", p + "Rd"},
                {"cell_write_trigger_tag", p + "Wr"}};
}

// Builds an enabled profile of three tags whose names all start with R and the id, so the fifty
// profiles share no tag with each other or with the logs.
Json full_recipe(int id) {
    const std::string p = "R" + std::to_string(id) + "_";
    return Json{{"recipe_id", id},           {"name", "Recipe " + std::to_string(id)},
                {"enabled", true},           {"tags", Json::array({p + "A", p + "B", p + "C"})},
                {"unique_tag", p + "Id"},    {"db_path", ""},
                {"save_trigger_tag", p + "Save"}, {"load_trigger_tag", p + "Load"},
                {"edit_trigger_tag", p + "Edit"}, {"write_ack_tag", p + "WAck"},
                {"read_ack_tag", p + "RAck"}, {"db_file_tag", p + "File"}};
}

// Member order matters: svc is built on a reference to host, so host is declared before it and
// destroyed after it, and dir outlives both. The tail callback set for the single log captures
// this, so a Fixture has to stay where it was built.
struct Fixture {
    test::TempDir dir;
    test::FakeDataHost host;
    RuntimeDataServices svc{host};

    explicit Fixture(bool many) {
        host.files = SideFiles{(dir.path() / "Line1.hmi").string(), dir.path() / "fallback"};
        if (many) {
            for (int i = 1; i <= 50; ++i) {
                host.logs.push_back(full_log(i, 20));
                host.recipe_list.push_back(full_recipe(i));
            }
            // The checks-only fixture stops here: it has no tail callback and no open databases,
            // so triggered_log must be called only on a Fixture built with false.
            return;
        }
        host.logs.push_back(full_log(1, 20));
        // Passes a value on to both checks, so a triggered log also pays for the recipe check,
        // although this fixture has no recipes.
        host.tail = [this](const std::string& n, const Json& v) {
            svc.check_data_logging_triggers(n, v);
            svc.check_recipe_triggers(n, v);
        };
        // Steps of an eighth give most values more decimals than the two the log asks for: L1_T1
        // is 100.125 and L1_T19 is 102.375.
        for (int t = 0; t < 20; ++t) host.values["L1_T" + std::to_string(t)] = 100.0 + t * 0.125;
        std::vector<std::pair<std::string, std::string>> warnings;
        svc.open_run_databases(warnings);
    }
    ~Fixture() { svc.close_run_databases(); }

    // The tag and value are static, so building them costs only the first call and the loop times
    // the checks themselves.
    void unnamed_value() {
        static const std::string tag = "Line1.Conveyor.Speed";
        static const Json value = 12.5;
        svc.check_data_logging_triggers(tag, value);
        svc.check_recipe_triggers(tag, value);
    }
    void triggered_log() {
        // One call is a whole trigger cycle. Ending on false leaves the trigger low, so the next
        // call raises it again.
        for (const bool on : {true, false}) {
            // The host's stored value changes before tail runs, so a read of the trigger through
            // the host agrees with the value being passed.
            host.values["L1_Log"] = on;
            host.tail("L1_Log", on);
        }
        // Emptied on every call so that long runs don't pile up recorded writes and messages; the
        // clearing is part of the timed work.
        host.writes.clear();
        host.messages.clear();
    }
};

// Sorts its own copy, so the caller's order is kept. An even count gives the upper of the two
// middle values: 200 samples return index 100. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F> double seconds_of(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ChecksForATagNoRecordNames(benchmark::State& state) {
    Fixture f(true);
    for (auto _ : state) f.unnamed_value();
}
BENCHMARK(BM_ChecksForATagNoRecordNames)->Unit(benchmark::kMicrosecond);

void BM_TriggeredTwentyTagLogOnDisk(benchmark::State& state) {
    Fixture f(false);
    for (auto _ : state) f.triggered_log();
}
BENCHMARK(BM_TriggeredTwentyTagLogOnDisk)->Unit(benchmark::kMillisecond);

void summary() {
    Fixture many(true);
    constexpr int kChecks = 100000;
    // Timed as one batch, so the two clock reads are spread over 100,000 calls: a batch of 0.5 s
    // is 5 us a call.
    const double checks = seconds_of([&] {
        for (int i = 0; i < kChecks; ++i) many.unnamed_value();
    }) / kChecks;

    Fixture one(false);
    std::vector<double> logged, store;
    Json row = Json::object();
    for (int t = 0; t < 20; ++t) row["L1_T" + std::to_string(t)] = "100.00";
    // Logs are keyed by their id as text. The lookup throws when log 1 has no path, so it relies
    // on the fixture having opened the databases.
    const std::string path = one.svc._data_log_resolved_paths.at("1");
    // The two writes take turns, so a slow spell of the disk falls on both medians alike.
    for (int i = 0; i < 200; ++i) {
        logged.push_back(seconds_of([&] { one.triggered_log(); }));
        store.push_back(seconds_of([&] { data_logger::log_values(path, row); }));
    }
    std::printf("checks of 50 data logs and 50 recipe profiles for a tag none names: %.2f us (target under 10 us)\n",
                checks * 1e6);
    std::printf("triggered 20-tag log on disk, trigger up and down: median %.3f ms; the store's write of the row "
                "alone %.3f ms (target under 5 ms)\n",
                median(logged) * 1e3, median(store) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the registered benchmarks and builds its own fixtures, so its figures are printed
    // even when a filter leaves those benchmarks out.
    summary();
    return 0;
}

// The builder workspace's simulation and device tool at project scale.
//   SimRunner on 20 routines over 500 tags (25 UDT instances of 20 members): target at least
//   20,000 scans per second.
//   add_device with 80 mapped points on a 20,000-tag project, its whole-logic compile included:
//   target under 200 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>

#include "bench_timing.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_simulation.h"
#include "builder/brief/core.h"
#include "logic/st/logic_engine.h"

namespace {

using namespace velquor;
using ai_builder::SimRunner;
using ai_builder::Workspace;

// Generates plant projects as JSON and times the workspace code on them. project() derives the
// tags, the UDT source and the ST routines from the same group and member names, so tag paths,
// bindings and device maps agree by construction. Two static projects are built once each and
// shared by the benchmarks and main, which measures again and prints the results beside the
// targets. MEMBERS must stay at 7 or more, because the generated logic uses M0 to M6.
constexpr int MEMBERS = 20;

std::string group(int g) { return "Unit_" + std::to_string(g); }
// The parity matters to the generated logic: M0, M2, M4 and M6 come out as BOOL for its
// conditions, and M1 as DINT for its counter and the mapped device fields.
const char* member_type(int m) { return m % 2 == 0 ? "BOOL" : "DINT"; }

// `groups` instances of one UDT type of MEMBERS members; `routines` routines, each over
// `groups / routines` instances, called from Main.
Json project(int groups, int routines) {
    brief::UdtMembers members;
    for (int m = 0; m < MEMBERS; ++m) members.emplace_back("M" + std::to_string(m), member_type(m));
    Json p = Json::object();
    p["tags"] = Json::array();
    for (int g = 0; g < groups; ++g)
        for (int m = 0; m < MEMBERS; ++m) {
            const std::string name = group(g) + ".M" + std::to_string(m);
            p["tags"].push_back(Json{{"name", name}, {"data_type", member_type(m)}, {"description", ""}, {"plc_address", name},
                                     {"array_dim", 1}, {"initial_value", ""}, {"retentive", false},
                                     {"udt_type", "UNIT_UDT"}, {"udt_instance", group(g)}, {"udt_base_address", group(g)}});
        }
    p["logic_udt_defs"] = Json::array({Json{{"udt_id", 1}, {"name", "UNIT_UDT"}, {"source", brief::udt_source("UNIT_UDT", members)},
                                            {"descriptions", Json::object()}}});
    Json list = Json::array();
    std::string main;
    // Integer division: 1000 groups over 20 routines give 50 each, while 25 over 20 give 1, so R0
    // to R19 take Unit_0 to Unit_19, and Unit_20 to Unit_24 have tags but no logic. routines must
    // not be 0.
    const int per = std::max(1, groups / routines);
    for (int r = 0; r < routines; ++r) {
        std::string decl = "VAR_IN_OUT\n";
        std::string body;
        Json bind = Json::object();
        // The second test stops at the last group: with 2 groups and 5 routines, per is 1 and R2
        // to R4 get an empty body instead of naming units that have no tags.
        for (int k = 0; k < per && r * per + k < groups; ++k) {
            const std::string var = group(r * per + k);
            decl += "    " + var + " : UNIT_UDT;\n";
            for (int m = 0; m < MEMBERS; ++m) bind[var + ".M" + std::to_string(m)] = var + ".M" + std::to_string(m);
            body += "IF " + var + ".M0 AND NOT " + var + ".M2 THEN\n    " + var + ".M1 := " + var + ".M1 + 1;\nELSIF " +
                    var + ".M1 > 100 THEN\n    " + var + ".M1 := 0;\nEND_IF;\n" + var + ".M4 := " + var + ".M0 OR " + var + ".M6;\n";
        }
        const std::string name = "R" + std::to_string(r);
        list.push_back(brief::routine(r + 2, name, decl + "END_VAR\n" + body, bind));
        main += "CALL " + name + ";\n";
    }
    // Main can only be made now, as its CALL list grows with the loop. It takes number 1, which is
    // why the others start at 2.
    list.insert(list.begin(), brief::routine(1, "Main", main, Json::object(), true));
    p["logic_routines"] = std::move(list);
    return p;
}

const Json& sim_project() {
    static const Json p = project(25, 20);  // 500 tags
    return p;
}

const Json& big_project() {
    static const Json p = project(1000, 20);  // 20,000 tags
    return p;
}

// Field i maps to M1 of Unit_i, so the project it is used on needs at least 80 groups:
// big_project() has 1000, sim_project() only 25.
Json mapped_fields() {
    Json fields = Json::array();
    for (int i = 0; i < 80; ++i)
        fields.push_back(Json{{"name", "F" + std::to_string(i)}, {"data_type", "DINT"}, {"offset", i},
                              {"map", group(i) + ".M1"}, {"direction", i % 2 ? "Write" : "Read"}});
    return fields;
}

void BM_SimRunnerScans(benchmark::State& state) {
    const Workspace ws(sim_project());
    SimRunner r(ws);
    r.enter();
    // Gives the logic work to do: Unit_0 counts M1 up on each scan and Unit_7 holds M4 on through
    // M6.
    r.set(Json{{"Unit_0.M0", true}, {"Unit_7.M6", true}});
    for (auto _ : state) r.tick();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimRunnerScans)->Unit(benchmark::kMicrosecond);

// The same logic on the bare engine over a plain map: what the runner adds is the rest.
void BM_EngineAloneScans(benchmark::State& state) {
    logic::LogicEngine eng;
    eng.load(sim_project()["logic_routines"], sim_project()["logic_udt_defs"]);
    std::unordered_map<std::string, Json> store;
    // The store starts empty and no input is preset, so a tag the logic has not yet written reads
    // as a null Json.
    const logic::TagReader read = [&](const std::string& tag) {
        const auto it = store.find(tag);
        return it == store.end() ? Json() : it->second;
    };
    const logic::TagWriter write = [&](const std::string& tag, const Json& v) { store[tag] = v; };
    for (auto _ : state) eng.tick(read, write);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineAloneScans)->Unit(benchmark::kMicrosecond);

void BM_AddDevice80Points(benchmark::State& state) {
    const Json fields = mapped_fields();
    for (auto _ : state) {
        state.PauseTiming();
        Workspace ws(big_project());
        state.ResumeTiming();
        benchmark::DoNotOptimize(ws.add_device("Pump 1", "modbus_tcp", "127.0.0.1:1502", fields));
    }
}
// The count is fixed because the library sizes a run by its timed part alone, and the paused
// set-up is repeated for each extra pass.
BENCHMARK(BM_AddDevice80Points)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return velquor::bench::run_then_print(argc, argv, [] {
        const Workspace ws(sim_project());
        SimRunner r(ws);
        r.enter();
        constexpr int SCANS = 20000;
        const double scan_s = velquor::bench::best_of(3, [&] { r.scan(SCANS); });
        std::printf("SimRunner, 20 routines / 500 tags: %.0f scans per second (target >= 20000)\n", SCANS / scan_s);
        const Json fields = mapped_fields();
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            Workspace w(big_project());
            // One run per best_of call, with the minimum kept here: repeating inside a single call
            // would add the same device to the same workspace again.
            best = std::min(best, velquor::bench::best_of(1, [&] { w.add_device("Pump 1", "modbus_tcp", "127.0.0.1:1502", fields); }));
        }
        std::printf("add_device, 80 mapped points on 20,000 tags: %.1f ms (target < 200 ms)\n", best * 1000.0);
    });
}

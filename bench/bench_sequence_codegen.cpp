// The sequence generator's building blocks on large inputs: the free-form ST substitution over
// 1 KB and 100 KB of user-written logic (target at least 20 MB/s; the 100 KB text also shows that
// long texts do not exhaust the stack; the MB/s count the input), and the referenced-tag collection of a 100-step
// sequence in a project of 50,000 tags (target under 20 ms, array groups included); whole routines
// generated from 10, 100 and 500 steps; and the designer's Auto Sync round trip, generating and
// parsing a routine (targets: at most 2 ms for 30 steps of 6 rows, 15 ms for 300 steps).
//
//   bench_sequence_codegen [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "logic/codegen/sequence_codegen.h"
#include "logic/st/st_parser.h"

namespace {

using namespace velquor;
using namespace velquor::seqgen;

// 50,000 project tags: plain names, dotted members and 200 array groups of 50 elements.
std::vector<std::string> project_tags() {
    std::vector<std::string> tags;
    tags.reserve(50'000);
    for (int i = 0; i < 20'000; ++i) tags.push_back("Tag_" + std::to_string(i));
    for (int i = 0; i < 20'000; ++i) tags.push_back("Line" + std::to_string(i % 40) + ".Member_" + std::to_string(i));
    for (int g = 0; g < 200; ++g)
        for (int e = 0; e < 50; ++e) tags.push_back("Arr" + std::to_string(g) + "[" + std::to_string(e) + "]");
    return tags;
}

// Free-form ST of about `size` bytes as engineers write it: conditions and assignments over
// plain and dotted tags, comments, typed literals, and a read and a write through 10-element
// array groups every few statements.
std::string raw_text(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i % 500);
        const std::string m = std::to_string((i + 1) % 500);
        text += "IF Tag_" + n + " AND NOT Line1.Member_" + n + " THEN  (* step " + n + " *)\n";
        text += "    Tag_" + m + " := Tag_" + n + " + 16#FF;\n";
        text += "    Line1.Member_" + m + " := Line1.Member_" + n + " * 2 + T#5S;\nEND_IF;\n";
        if (i % 4 == 0) text += "Arr2[Sel] := Arr1[Sel] + Tag_" + n + ";\n";
    }
    return text;
}

struct Context {
    Context() {
        std::vector<std::string> referenced{"Sel"};
        for (int i = 0; i < 500; ++i) {
            referenced.push_back("Tag_" + std::to_string(i));
            referenced.push_back("Line1.Member_" + std::to_string(i));
        }
        for (int e = 0; e < 10; ++e) {
            referenced.push_back("Arr1[" + std::to_string(e) + "]");
            referenced.push_back("Arr2[" + std::to_string(e) + "]");
            known.set("Arr1[" + std::to_string(e) + "]", "REAL");
            known.set("Arr2[" + std::to_string(e) + "]", "REAL");
        }
        locals = _build_local_name_map(referenced);
        groups = _array_groups_from_tags(known);
    }
    KnownTags known;
    LocalNameMap locals;
    ArrayGroups groups;
};

void substitute_raw(benchmark::State& state, std::size_t size) {
    const Context ctx;
    const std::string text = raw_text(size);
    for (auto _ : state) {
        TempAllocator alloc("Bench");
        auto out = _substitute_raw(text, ctx.locals, ctx.groups, ctx.known, alloc);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

Json big_sequence() {
    Json steps = Json::array();
    for (int s = 1; s <= 100; ++s) {
        const std::string n = std::to_string(s);
        Json step{{"step_number", s * 10}, {"name", "Step" + n}, {"time_tag", "Seq_Settings_Time.Step" + n}};
        step["transitions"] =
            Json::array({Json{{"terms", Json::array({Json{{"tag1", "Tag_" + n}, {"opr", "="}, {"tag2", "TRUE"}},
                                                     Json{{"raw_st", "Line1.Member_" + n + " > Arr" + n + "[Sel]"}}})},
                              {"target_step", s * 10 + 10}}});
        step["on_activate"] = Json::array({Json{{"tag1", "Tag_" + std::to_string(s + 1000)}, {"tag2", "1"}}});
        step["while_active"] =
            Json::array({Json{{"raw_st", "Tag_" + std::to_string(s + 2000) + " := Tag_" + n + " + 1;"}}});
        steps.push_back(std::move(step));
    }
    return Json{{"name", "Seq"}, {"steps", std::move(steps)}};
}

void collect_referenced_tags(benchmark::State& state) {
    const std::vector<std::string> tags = project_tags();
    KnownTags known;
    for (const auto& t : tags) known.set(t, "DINT");
    const Json sequence = big_sequence();
    const NameSet internal{"Seq_Step", "Seq_LastStep", "Seq_Timer"};
    for (auto _ : state) {
        const ArrayGroups groups = _array_groups_from_tags(known);
        auto names = _collect_referenced_tags(sequence, internal, groups);
        benchmark::DoNotOptimize(names);
    }
}

// `count` steps of six rows each: two transitions (three condition rows, one an indirect array
// read), and one row each on activation, while active (free-form ST) and on deactivation; every
// tenth step is timed from a tag and has a time-out; one override.
Json step_machine_sequence(int count) {
    Json steps = Json::array();
    for (int s = 1; s <= count; ++s) {
        const std::string n = std::to_string(s);
        const int next = s == count ? 9999 : (s + 1) * 10;
        Json step{{"step_number", s * 10}, {"name", "Step " + n}, {"description", "Bench step " + n}, {"time_secs", 1}};
        if (s % 10 == 0) {
            step["time_tag"] = "Line_Settings_Time.Step" + n;
            step["timeout_secs"] = 30;
            step["timeout_next_step"] = 9999;
        }
        step["transitions"] = Json::array(
            {Json{
                 {"target_step", next},
                 {"terms", Json::array({Json{{"tag1", "Tag_" + n}, {"opr", "="}, {"tag2", "TRUE"}},
                                        Json{{"join", "AND"}, {"tag1", "Arr1[Sel]"}, {"opr", ">"}, {"tag2", "2.5"}}})}},
             Json{{"target_step", 9999}, {"terms", Json::array({Json{{"raw_st", "Line1.Member_" + n + " > 10.0"}}})}}});
        step["on_activate"] = Json::array({Json{{"tag1", "Tag_" + std::to_string(s + 1000)}, {"tag2", "1"}}});
        step["while_active"] =
            Json::array({Json{{"raw_st", "Tag_" + std::to_string(s + 2000) + " := Tag_" + n + " + 1;"}}});
        step["on_deactivate"] = Json::array({Json{{"tag1", "Tag_" + std::to_string(s + 1000)}, {"tag2", "0"}}});
        steps.push_back(std::move(step));
    }
    Json overrides = Json::array({Json{
        {"trigger", Json::array({Json{{"tag1", "Stop"}, {"opr", "="}, {"tag2", "TRUE"}}})}, {"destination_step", 0}}});
    return Json{{"name", "Line"}, {"steps", std::move(steps)}, {"step_overrides", std::move(overrides)}};
}

KnownTags step_machine_tags() {
    KnownTags known;
    for (int e = 0; e < 10; ++e) known.set("Arr1[" + std::to_string(e) + "]", "REAL");
    known.set("Sel", "INT");
    return known;
}

void generate_routine(benchmark::State& state) {
    const Json sequence = step_machine_sequence(static_cast<int>(state.range(0)));
    const KnownTags known = step_machine_tags();
    for (auto _ : state) {
        auto out = generate_st(sequence, known);
        benchmark::DoNotOptimize(out);
    }
}

void auto_sync_round_trip(benchmark::State& state) {
    const Json sequence = step_machine_sequence(static_cast<int>(state.range(0)));
    const KnownTags known = step_machine_tags();
    for (auto _ : state) {
        const GeneratedRoutine out = generate_st(sequence, known);
        auto ast = logic::parse_routine(out.source);
        benchmark::DoNotOptimize(ast);
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_SubstituteRaw/1KB", substitute_raw, std::size_t{1024});
    benchmark::RegisterBenchmark("BM_SubstituteRaw/100KB", substitute_raw, std::size_t{100 * 1024});
    benchmark::RegisterBenchmark("BM_CollectReferencedTags/50000_tags", collect_referenced_tags)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_GenerateSt", generate_routine)
        ->Arg(10)
        ->Arg(100)
        ->Arg(500)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_AutoSyncRoundTrip", auto_sync_round_trip)
        ->Arg(30)
        ->Arg(300)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();

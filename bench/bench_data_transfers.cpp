// Data transfers on their hot path: the check of 200 transfers with cached pairs for a tag value
// none of them names (every polled value runs it; target under 10 µs), and the pairing of two
// 1,000-element structures, computed once per tag-list generation and then served from the cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "session/data/data_transfers.h"

using namespace velquor;

namespace {

// Times check_triggers on transfers, tags and values held in memory, which DataTransfers reaches
// through the references and callbacks in its Links. One shared fixture serves both the registered
// benchmark and the printed summary, and its constructor makes a first check so that later ones
// find the pairs cached. The summary then sets up a second DataTransfers with one transfer between
// two large structures and compares its first check with later ones.
struct Fixture {
    Json transfers = Json::array();
    Json tags = Json::array();
    std::unordered_map<std::string, Json> values;
    std::uint64_t generation = 1;
    int browses = 0;
    // Declared last because its links refer to the members above, which have to exist first. The
    // lambdas capture this, so a copied Fixture would still call into the old object; fixture()
    // therefore hands out a reference to one static instance.
    DataTransfers dt{DataTransfers::Links{
        transfers, values, [this](const std::string& n, const Json& v) { values[n] = v; },
        [this] {
            ++browses;
            return tags;
        },
        [this] { return std::pair<std::uint64_t, std::size_t>(generation, tags.size()); }}};

    Fixture() {
        for (int i = 0; i < 200; ++i) {
            const std::string a = "A" + std::to_string(i), b = "B" + std::to_string(i);
            tags.push_back({{"name", a}});
            tags.push_back({{"name", b}});
            // The remainders mix the kinds of transfer: every third is Bidirectional and every
            // fourth waits for its trigger tag. Number 12 is both, with trigger tag "T12".
            transfers.push_back({{"transfer_id", i + 1}, {"name", "Transfer"}, {"tag_a", a}, {"tag_b", b},
                                 {"direction", i % 3 ? "A to B" : "Bidirectional"},
                                 {"trigger_mode", i % 4 ? "On Update" : "Tag Trigger"},
                                 {"trigger_tag", "T" + std::to_string(i)}, {"enabled", true}});
        }
        dt.check_triggers("Warm", 1);  // pairs cached
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CheckForATagNoTransferNames(benchmark::State& state) {
    Fixture& f = fixture();
    int v = 0;
    for (auto _ : state) f.dt.check_triggers("Unrelated", ++v);
}
BENCHMARK(BM_CheckForATagNoTransferNames)->Unit(benchmark::kMicrosecond);

void summary() {
    Fixture& f = fixture();
    constexpr int N = 10000;
    int v = 0;
    // A single check is too short to time well, so 10,000 are timed together and the seconds
    // divided by N: 0.02 s would print as 2.000 us.
    const double s = bench::best_of(5, [&] {
        for (int i = 0; i < N; ++i) f.dt.check_triggers("Unrelated", ++v);
    });
    std::printf("check of 200 transfers with cached pairs for a tag none names: %.3f us (target under 10 us)\n",
                s / N * 1e6);

    Json big_tags = Json::array();
    for (int i = 0; i < 1000; ++i) {
        big_tags.push_back({{"name", "M1.E" + std::to_string(i)}});
        big_tags.push_back({{"name", "M2.E" + std::to_string(i)}});
    }
    Json list = Json::array({{{"transfer_id", 1}, {"tag_a", "M1"}, {"tag_b", "M2"}, {"enabled", true}}});
    std::unordered_map<std::string, Json> values;
    int browses = 0;
    // The last link reports a fixed generation and 2,000 tags, the size of big_tags, so the tag
    // list looks unchanged from one check to the next. Keep that number in step with the loop
    // above.
    DataTransfers big{DataTransfers::Links{
        list, values, [&](const std::string& n, const Json& x) { values[n] = x; },
        [&] {
            ++browses;
            return big_tags;
        },
        [] { return std::pair<std::uint64_t, std::size_t>(1, 2000); }}};
    // Run once only and before the cached timing, since just the first check on big finds no
    // pairs. The browses counter then shows how often the tag list was asked for.
    const double first = bench::best_of(1, [&] { big.check_triggers("M1.E5", 1); });
    const double cached = bench::best_of(5, [&] { big.check_triggers("M1.E5", ++v); });
    std::printf("1,000-element structure pair: first check %.3f ms, cached %.3f us, pairs computed %d time(s)\n",
                first * 1e3, cached * 1e6, browses);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    summary();
    return 0;
}

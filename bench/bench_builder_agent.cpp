// The builder agent's per-turn costs: writing and reading the request of a 5 MB history (long
// texts and 20 base64 screen pictures), and one whole loop turn against the in-process Messages
// peer on 127.0.0.1 with a reply that comes at once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_timing.h"
#include "core/json.h"
#include "core/json_codec.h"
#include "builder/ai/ai_client.h"
#include "builder/ai/agent.h"
#include "builder/ai/prompt.h"
#include "builder/ai/tools.h"
#include "peers/messages_api_peer.h"

namespace {

using namespace velquor;
using Peer = velquor::test::MessagesApiPeer;

// About 5 MB: 40 turns, each with thinking, a long text, a routine written and its result; every
// second turn a screen picture of 160 KB of base64.
Json five_mb_history() {
    Json h = Json::array({Json{{"role", "user"}, {"content", "Build this project from its brief."}}});
    const std::string routine(40000, 'S');
    const std::string picture(160000, 'A');
    for (int i = 0; i < 40; ++i) {
        const std::string id = "toolu_" + std::to_string(10 + i);
        h.push_back(Json{{"role", "assistant"},
                         {"content", Json::array({Json{{"type", "thinking"}, {"thinking", std::string(4000, 't')},
                                                       {"signature", std::string(800, 's')}},
                                                  Json{{"type", "text"}, {"text", std::string(2000, 'x')}},
                                                  Json{{"type", "tool_use"}, {"id", id}, {"name", "write_routine"},
                                                       {"input", Json{{"name", "R" + std::to_string(i)}, {"source", routine}}}}})}});
        Json result = Json{{"type", "tool_result"}, {"tool_use_id", id}};
        if (i % 2 == 0)
            result["content"] = Json::array({Json{{"type", "image"},
                                                  {"source", Json{{"type", "base64"}, {"media_type", "image/png"}, {"data", picture}}}}});
        else
            result["content"] = "Routine R" + std::to_string(i) + " written; the logic compiles.";
        h.push_back(Json{{"role", "user"}, {"content", Json::array({std::move(result)})}});
    }
    return h;
}

Json request_of(const Json& history) {
    Json r = Json::object();
    r["model"] = ai_builder::BUILDER_MODEL;
    r["max_tokens"] = ai_builder::MAX_TOKENS;
    r["system"] = ai_builder::SYSTEM_BLOCKS;
    r["tools"] = ai_builder::TOOLS;
    r["messages"] = history;
    r["thinking"] = Json{{"type", "adaptive"}, {"display", "summarized"}};
    r["output_config"] = Json{{"effort", ai_builder::BUILDER_EFFORT}};
    r["cache_control"] = Json{{"type", "ephemeral"}};
    return r;
}

// What one turn does with the history: the agent copies it into the request, the client writes
// it, the service reads it.
void dump_and_parse(const Json& history) {
    const std::string body = json_dumps(request_of(history), DumpOptions::compact());
    benchmark::DoNotOptimize(json_loads(body));
}

// One peer for the whole program: the AI client keeps its client for a while, with the address
// it was made for.
struct Service {
    Peer peer{{Peer::reply(Peer::message(Json::array({Json{{"type", "text"}, {"text", "Done."}}}), "end_turn"))}};
    Service() {
        ::setenv("ANTHROPIC_BASE_URL", peer.url().c_str(), 1);
        ::setenv("ANTHROPIC_API_KEY", "sk-ant-bench", 1);
        ::unsetenv("VELQUOR_AI_URL");
        ai_client::set_local_gateway_port(Peer::refused_port());
    }
};

Service& service() {
    static Service s;
    return s;
}

void one_turn() {
    ai_builder::BuilderAgent agent([](const std::string&, const Json&, const ai_builder::AskUser&) {
        return ai_builder::ToolResult{"OK", false, true};
    }, [](const std::string&, const Json&) {});
    agent.run("Build this project from its brief.");
}

void BM_DumpAndParseFiveMbHistory(benchmark::State& state) {
    const Json history = five_mb_history();
    state.counters["bytes"] = static_cast<double>(json_dumps(request_of(history), DumpOptions::compact()).size());
    for (auto _ : state) dump_and_parse(history);
}
BENCHMARK(BM_DumpAndParseFiveMbHistory)->Unit(benchmark::kMillisecond);

void BM_OneLoopTurnAgainstThePeer(benchmark::State& state) {
    service();
    for (auto _ : state) one_turn();
}
BENCHMARK(BM_OneLoopTurnAgainstThePeer)->Unit(benchmark::kMillisecond);

void figures() {
    const Json history = five_mb_history();
    const double mb = static_cast<double>(json_dumps(request_of(history), DumpOptions::compact()).size()) / 1e6;
    std::printf("dump and parse of a %.1f MB history: %.1f ms per turn (target < 50 ms)\n", mb,
                bench::best_of(5, [&] { dump_and_parse(history); }) * 1e3);
    service();
    std::printf("one loop turn against the peer, zero-delay reply: %.2f ms\n", bench::best_of(10, one_turn) * 1e3);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_then_print(argc, argv, figures); }

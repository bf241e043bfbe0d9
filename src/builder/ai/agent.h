#pragma once
// The AI Project Builder's agent: one tool-use conversation with the Messages API, run headless on
// the calling thread. Every request carries the frozen system text, the tool catalogue and the
// whole history; every tool call of a reply is answered through the tool runner it was given, and
// all results of a turn go back in one message. While the model's question waits for the user, a
// keep-alive re-sends the last request so the service's prompt cache does not expire. Tokens and
// the estimated cost are booked in the agent's counters and in the project's AI cost ledger.
// No Qt here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "builder/ai/ai_client.h"
#include "builder/ai/tools_dispatch.h"

namespace velquor::ai_builder {

inline constexpr const char* BUILDER_MODEL = "claude-sonnet-5-5";
inline constexpr const char* BUILDER_EFFORT = "high";
inline constexpr double KEEPALIVE_S = 240.0;
inline constexpr int MAX_TOKENS = 16000;
// A keep-alive asks for no output at all; whether the service takes a limit of 0 is its own
// affair, and a refusal only ends that keep-alive.
inline constexpr int KEEPALIVE_MAX_TOKENS = 0;
// Keep-alives per open question: 8 x 240 s keeps the cache for 32 minutes. A question left open
// longer lets the cache expire rather than pay for it without end.
inline constexpr int MAX_KEEPALIVES_PER_QUESTION = 8;
inline constexpr int DEFAULT_MAX_TURNS = 250;
inline constexpr double DEFAULT_MAX_COST_USD = 25.0;
inline constexpr const char* USAGE_KIND = "AI Project Builder";

// The request's `system`: the one text block of SYSTEM, marked for the ephemeral cache.
const Json& system_blocks();
inline const Json& SYSTEM_BLOCKS = system_blocks();

// One report of a run: kind "progress", "tool", "tool_result", "usage", "finished", "stopped" or
// "error", and its data.
struct BuilderEvent {
    std::string kind;
    Json data;
};
// Called on the run's thread, and for "usage" also on a keep-alive thread.
using EventSink = std::function<void(const std::string& kind, const Json& data)>;
// One tool call on the run's Workspace: run_tool with the Workspace bound in.
using ToolRunner = std::function<ToolResult(const std::string& name, const Json& input, const AskUser& ask)>;

struct BuilderAgentOptions {
    AskUser ask_user;  // empty: nobody can be asked, and no keep-alive ever starts
    std::string model = BUILDER_MODEL;
    std::string effort = BUILDER_EFFORT;
    int max_turns = DEFAULT_MAX_TURNS;
    double max_cost_usd = DEFAULT_MAX_COST_USD;
    std::string api_key;
    ai_client::ClientPtr client;                // given from outside; empty: made when the run starts
    std::optional<std::string> usage_project;   // the .hmi whose ledger books the run; empty: none
};

// The text, or the value as compact JSON text (", " and ": ", ASCII only), cut to n code points
// followed by "…" when longer.
std::string _short(const Json& v, std::size_t n = 160);

class BuilderAgent {
public:
    BuilderAgent(ToolRunner run_tool, EventSink on_event, BuilderAgentOptions options = {});
    // Stops every keep-alive (its request included) and waits for it.
    ~BuilderAgent();
    BuilderAgent(const BuilderAgent&) = delete;
    BuilderAgent& operator=(const BuilderAgent&) = delete;

    // The whole run on the calling thread. Returns after "finished", "stopped" or "error"; any other
    // failure (no AI path, a failed request, a tool that raised) is passed on after the ledger run
    // has been closed.
    void run(const std::string& task);
    // One-way; from any thread, does not wait. The run stops at its next check.
    void cancel();
    // The build log's cost table: lines joined by "\n", none at the end.
    std::string cost_breakdown() const;

    double cost() const;
    Json tokens() const;      // {"input", "output", "cache_read", "cache_write"}
    Json cost_parts() const;  // the same keys, US dollars
    int calls() const;
    int keepalives() const;
    std::string summary() const { return _summary; }
    bool cancelled() const;
    // The conversation; read it only while no run is under way.
    const Json& messages() const { return _messages; }

    // Seams for tests, set before `run`: seconds between keep-alives, and the wall clock (seconds)
    // that times tool calls.
    double keepalive_s = KEEPALIVE_S;
    std::function<double()> clock;

    struct State;

private:
    void _run(const std::string& task);
    std::string _ask_with_keepalive(const std::string& question, const std::vector<std::string>& options);
    void _emit(const char* kind, const Json& data) const;
    // Ends every keep-alive of this agent, aborting a request under way, and joins them.
    void _stop_keepalives();
    void _reap_keepalives();

    ToolRunner _run_tool;
    AskUser _ask_user;
    std::string _api_key;
    ai_client::ClientPtr _client;
    std::optional<std::string> _usage_project;
    int _max_turns;
    // Shared with the keep-alive threads, which may still read it while they end.
    std::shared_ptr<State> _state;
    Json _messages = Json::array();
    std::string _summary;

    struct KeepAlive;
    std::list<std::unique_ptr<KeepAlive>> _keepalive_threads;
};

}  // namespace velquor::ai_builder

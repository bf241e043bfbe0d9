#pragma once
// Offline simulation of a workspace's logic: the copy's routines run in an engine of their own
// against a scratch tag store, with PLC-style forcing, on this thread's virtual clock, scan by
// scan. Nothing is connected to and nothing is written: the SQL blocks find no client while a
// runner is entered, and the project copy is only read.
//
// Used from one thread: construct, enter() (virtual clock, STARTUP), force / scan / read, then
// leave() (or let the destructor leave).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "builder/ai/workspace.h"
#include "logic/codegen/io_feeds.h"
#include "logic/st/logic_engine.h"
#include "logic/st/logic_simulation.h"
#include "logic/st/sql_client.h"

namespace velquor::ai_builder {

class SimRunner {
public:
    static constexpr std::int64_t SCAN_MS = 50;

    // ToolError "Logic does not compile: ..." when the copy's logic has any compile message.
    explicit SimRunner(const Workspace& ws, bool devices_online = true);
    ~SimRunner();
    SimRunner(const SimRunner&) = delete;
    SimRunner& operator=(const SimRunner&) = delete;

    // Starts the virtual clock (elapsed 0) and runs STARTUP once.
    SimRunner& enter();
    // Back on the real clock; every map is kept.
    void leave();
    bool entered() const noexcept { return _sim.has_value(); }

    static io_feeds::FeedMap _input_feeds(const Workspace& ws);
    void _refresh_derived();

    Json read(const std::string& tag) const;
    void write(const std::string& tag, Json value);
    // Forces every pair in order; ToolError "no tag <name>" for a name the workspace does not know
    // (the pairs before it stay forced).
    void set(const Json& values);
    void release(const std::vector<std::string>& tags = {});
    // One scan after advancing the clock by `ms` (SCAN_MS when none; a negative time counts as 0).
    void tick(std::optional<double> ms = std::nullopt);
    // `n` scans sharing `wait_ms` of simulated time exactly (SCAN_MS each when wait_ms is 0).
    void scan(std::int64_t n = 1, double wait_ms = 0);
    // Scans of SCAN_MS until `cond` holds after one or `max_ms` have passed; `each` runs before
    // every scan. (met, elapsed ms since the call).
    std::pair<bool, std::int64_t> run_until(const std::function<bool()>& cond, std::int64_t max_ms,
                                            const std::function<void(SimRunner&)>& each = {});
    Json faults() const;
    // The virtual milliseconds since enter().
    std::int64_t elapsed_ms() const;

    const Workspace& ws;
    const bool devices_online;
    std::unordered_map<std::string, Json> store;
    // Forced tags in the order they were first forced.
    std::vector<std::pair<std::string, Json>> forced;
    std::unordered_set<std::string> dev_conn;
    io_feeds::FeedMap feeds;
    std::unordered_map<std::string, Json> derived;
    logic::LogicEngine eng;

private:
    const logic::VirtualClock& _clock() const;
    // One scan after advancing the clock by whole microseconds.
    void _tick_us(std::int64_t us);

    std::unordered_map<std::string, std::size_t> _forced_at;
    // Entered state: the SQL blocks see no client, and the engine scans on the virtual clock.
    std::optional<logic::NoSqlClientScope> _no_sql;
    mutable std::optional<logic::LogicSimulation> _sim;
};

}  // namespace velquor::ai_builder

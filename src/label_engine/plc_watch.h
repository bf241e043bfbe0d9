#pragma once
// Background polling of a PLC trigger tag that fires a print job on a rising edge (Watch), the
// live tag monitor (Monitor), and the registries that run both under identifiers.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/json.h"
#include "label_engine/plc/base.h"

namespace velquor::label {

inline constexpr double MAX_BACKOFF_SECONDS = 30;

// The printer command text of a filled label spec: "zebra" and "honeywell_zpl" give ZPL II,
// "tsc" gives TSPL; any other value fails with "Unknown printer_type '<value>'".
std::string generate_commands(const std::string& printer_type, const Json& spec);

// Writes line n of `commands` to the n-th non-blank address (blank addresses are skipped; the
// addresses beyond the last line get the empty text). Returns (addresses written, lines).
std::pair<std::int64_t, std::int64_t> write_command_lines(PLCDriver& driver, const Json& addresses,
                                                          const std::string& commands);

// A short-lived connection only to write command lines: {"lines_written", "total_lines"}.
Json write_command_lines_oneoff(const Json& plc_config, const Json& addresses, const std::string& commands);

// The seconds to wait after the k-th failed reconnect in a row.
double backoff_seconds(std::int64_t poll_ms, std::int64_t failures);

// The UTC time in ISO 8601 with microseconds (left out when zero) and "+00:00".
std::string utc_timestamp();

class Watch {
public:
    Watch(std::string watch_id, Json plc_config, Json trigger, Json tags, std::string printer_type, Json spec,
          Json printer_connection, std::int64_t poll_ms, Json string_tags = nullptr, bool defer_to_hmi = false);
    // Stops the worker, ends a driver or printer call it is blocked in, and waits for it: a few
    // milliseconds, also over a PLC or printer that has stopped answering.
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Starts the worker; returns at once (connecting happens on the worker).
    void start();
    // Signals the worker to end and clears `running`; returns at once.
    void stop();
    // {"running", "armed", "print_count", "last_trigger_time", "last_error", "deferred_count"}.
    Json status() const;

    const std::string& id() const { return _id; }
    std::int64_t poll_ms() const;
    bool defer_to_hmi() const;

    struct State;

private:
    std::string _id;
    std::shared_ptr<State> _state;
    std::thread _thread;
};

// A label project's `spec` generated for its printer type, so that a project whose label no
// printer takes is refused before anything is started or handed over. SpecError (a missing `printer_type`
// or `spec`, or what the generator refuses) or ValueError (an unknown printer type).
void check_label_project(const Json& project);

// A watch from a saved label project (not started). Fails with "Project has no PLC/print-trigger
// configuration — nothing to watch" or "Project has no printer connection configured — nothing to
// print to", or a SpecError naming a missing key.
std::unique_ptr<Watch> watch_from_project(const Json& project, const std::string& watch_id = "watch",
                                          std::int64_t poll_ms = 0);

class Monitor {
public:
    Monitor(std::string monitor_id, Json plc_config, Json tags, std::int64_t poll_ms);
    // As the watch's: ends a blocked driver call and waits for the worker.
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void start();
    void stop();
    // {"running", "values", "errors", "last_error"}; values and errors from one complete pass.
    Json status() const;

    const std::string& id() const { return _id; }
    std::int64_t poll_ms() const;

    struct State;

private:
    std::string _id;
    std::shared_ptr<State> _state;
    std::thread _thread;
};

// Registries: identifiers are random version 4 UUIDs; entries stay for the life of the process.
// The lookups fail with JobNotFoundError carrying the identifier.
std::string start_monitor(const Json& plc_config, const Json& tags, std::int64_t poll_ms);
void stop_monitor(const std::string& monitor_id);
Json get_monitor_status(const std::string& monitor_id);
std::string start_watch(const Json& plc_config, const Json& trigger, const Json& tags, const std::string& printer_type,
                        const Json& spec, const Json& printer_connection, std::int64_t poll_ms,
                        const Json& string_tags = nullptr, bool defer_to_hmi = false);
void stop_watch(const std::string& watch_id);
Json get_status(const std::string& watch_id);

// A new random UUID, canonical lower-case form.
std::string new_job_id();

}  // namespace velquor::label

/*
 * Runs background jobs that poll a PLC: a watch prints a label when its trigger tag turns on, and
 * a monitor keeps the latest values of a list of tags. Each job owns a state object shared with
 * one worker thread; the worker connects, polls and reconnects with growing pauses, while callers
 * read snapshots under the state's mutex. Stopping only signals the worker, whereas dropping or
 * restarting a job also aborts blocked calls and joins the thread. The free functions at the end
 * keep jobs in a process-wide registry and address them by a generated identifier.
 */
#include "label_engine/plc_watch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>

#include <openssl/rand.h>

#include "core/error_log.h"
#include "core/thread_name.h"
#include "label_engine/label_errors.h"
#include "label_engine/plc/hmi.h"
#include "label_engine/plc/plc_types.h"
#include "label_engine/printer.h"
#include "label_engine/spec_values.h"
#include "label_engine/template_fill.h"
#include "label_engine/tspl.h"
#include "label_engine/zpl.h"

namespace velquor::label {
namespace {

// The first two reasons end a worker, because waiting cannot cure them. The third stands in for a
// missing driver text, and the worker goes on trying.
constexpr const char* NO_HOST = "PLC host is not set — nothing to connect to";
constexpr const char* NO_TRIGGER = "Trigger tag address is not set — nothing to watch";
constexpr const char* NO_CONNECT = "Could not connect to PLC";

// Python's str.splitlines() on UTF-8 text.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    bool pending = false;  // a line has been started (text or a break seen after the last one)
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Length in bytes of the line break at i, or 0 for ordinary text. The multi-byte cases are
        // U+0085 (C2 85) and U+2028 and U+2029 (E2 80 A8 and E2 80 A9).
        std::size_t brk = 0;
        if (c == '\r') brk = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) brk = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) brk = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            brk = 3;
        if (brk) {
            lines.push_back(current);
            current.clear();
            pending = false;
            // The loop's own step adds the last byte. "a\r\nb\n" therefore gives "a" and "b", with
            // no empty line after the final break.
            i += brk - 1;
        } else {
            current += static_cast<char>(c);
            pending = true;
        }
    }
    // Text after the last break is a line of its own, and an empty input gives no lines at all.
    if (pending) lines.push_back(current);
    return lines;
}

// Accepts names and addresses given as something other than text, such as a number, by taking
// their text form.
std::string address_text(const Json& v) { return v.is_string() ? v.get<std::string>() : text_form(v); }

// The driver settings of a PLC configuration: the map less "plc_type".
std::pair<std::string, Json> split_plc_config(const Json& plc_config) {
    if (!plc_config.is_object()) throw InvalidArgumentError("PLC configuration must be a map");
    Json settings = plc_config;
    auto it = settings.find("plc_type");
    if (it == settings.end()) throw InvalidArgumentError("PLC configuration has no 'plc_type'");
    // The type is copied out before the erase, which invalidates the iterator. The caller's
    // configuration is untouched, as only the copy loses the key.
    const std::string type = address_text(*it);
    settings.erase(it);
    return {type, settings};
}

std::string connect_failure(const PLCDriver& driver) {
    // A connect can fail without leaving a text: the Siemens driver clears its error even when the
    // library then reports no connection.
    const auto& e = driver.last_error();
    return e && !e->empty() ? *e : NO_CONNECT;
}

}  // namespace

// Named, not file-local: the watches' and monitors' states hold one, and they are types the header
// declares (a unity build would warn about a member of a file-local type).
namespace plc_watch_detail {

// A stop signal whose timed waits are the workers' sleeps.
struct StopEvent {
    std::mutex m;
    std::condition_variable cv;
    // Read and written only under m.
    bool set = false;

    void signal() {
        {
            // The flag changes under the mutex, so a waiter cannot test it, miss the change and
            // then sleep through the notification.
            std::lock_guard lock(m);
            set = true;
        }
        cv.notify_all();
    }
    void clear() {
        std::lock_guard lock(m);
        set = false;
    }
    bool is_set() {
        std::lock_guard lock(m);
        return set;
    }
    // True when the event is set, at once or within `seconds`.
    bool wait(double seconds) {
        // The predicate makes a wait on a set event return at once and ignores spurious wake-ups.
        // A false result means the full time has passed.
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return set; });
    }
};

}  // namespace plc_watch_detail

std::string generate_commands(const std::string& printer_type, const Json& spec) {
    // Both of these printer types take the same ZPL text. An unknown type throws, which
    // check_label_project() relies on.
    if (printer_type == "zebra" || printer_type == "honeywell_zpl") return generate_zpl(spec);
    if (printer_type == "tsc") return generate_tspl(spec);
    throw ValueError("Unknown printer_type '" + printer_type + "'");
}

std::pair<std::int64_t, std::int64_t> write_command_lines(PLCDriver& driver, const Json& addresses,
                                                          const std::string& commands) {
    const std::vector<std::string> lines = split_lines(commands);
    std::int64_t written = 0;
    if (addresses.is_array()) {
        for (const Json& a : addresses) {
            // An empty address is skipped and uses up no line, because `written` is also the index
            // of the next line. With two lines and the addresses "a", "", "b", "c", a and b get
            // the lines, c gets empty text, and the result is {3, 2}.
            if (!truth(a)) continue;
            const std::string line =
                written < static_cast<std::int64_t>(lines.size()) ? lines[static_cast<std::size_t>(written)] : std::string();
            // Surplus addresses are written with empty text, which clears what an earlier, longer
            // label left there. Surplus lines are not written, and the caller can tell from the
            // two counts. If a write throws, the lines before it are already in the PLC.
            driver.write_tag(address_text(a), Json(line), "string");
            ++written;
        }
    }
    return {written, static_cast<std::int64_t>(lines.size())};
}

Json write_command_lines_oneoff(const Json& plc_config, const Json& addresses, const std::string& commands) {
    auto [type, settings] = split_plc_config(plc_config);
    auto driver = create_driver(type, settings);
    // Unlike the workers, a one-off call has no retry: a failed connection goes to the caller as
    // an error.
    if (!driver->connect()) throw PlcError(connect_failure(*driver));
    std::pair<std::int64_t, std::int64_t> result;
    try {
        result = write_command_lines(*driver, addresses, commands);
    } catch (...) {
        // The connection is closed on the error path too, before the error goes on to the caller.
        driver->disconnect();
        throw;
    }
    driver->disconnect();
    Json out = Json::object();
    out["lines_written"] = result.first;
    out["total_lines"] = result.second;
    return out;
}

double backoff_seconds(std::int64_t poll_ms, std::int64_t failures) {
    // The exponent is limited so that the power stays finite however long an outage lasts. Callers
    // count the failure first, so with a poll of 100 ms the pauses are 0.2, 0.4 and 0.8 seconds,
    // and so on up to the maximum.
    const double exponent = std::min<double>(static_cast<double>(failures), 64.0);
    return std::min(MAX_BACKOFF_SECONDS, (static_cast<double>(poll_ms) / 1000.0) * std::pow(2.0, exponent));
}

std::string utc_timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(us / 1000000);
    const long micro = static_cast<long>(us % 1000000);
    std::tm tm{};
    // The reentrant form is needed because several workers may take a timestamp at once.
    gmtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    // The fraction is left out when it is zero, as Python's isoformat() does; otherwise it has six
    // digits, so 42 microseconds read ".000042". A parser of these texts must accept both forms.
    if (micro != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%06ld", micro);
        out += frac;
    }
    return out + "+00:00";
}

std::string new_job_id() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random source for a job identifier");
    // Sets the version and variant bits of a random (version 4) UUID: 0xAB becomes 0x4B here, and
    // 0xFF in byte 8 becomes 0xBF. The identifier thus keeps 122 random bits.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Watch

struct Watch::State {
    // The fields down to `defer_to_hmi` are filled in by the constructor, before a worker exists,
    // and are then read without a lock. They must not change while a worker runs.
    std::string id;
    Json plc_config, trigger, tags;
    std::string printer_type;
    Json spec, printer_connection, string_tags;
    std::int64_t poll_ms = 100;
    bool defer_to_hmi = false;

    plc_watch_detail::StopEvent stop;
    plc_watch_detail::StopEvent ended;  // set by the worker as its last step
    // Ends the driver's and the printer's blocked calls when the watch is dropped.
    std::shared_ptr<protocols::AbortSignal> abort = std::make_shared<protocols::AbortSignal>();
    // Guards the fields from `running` to `last_error`, which the worker writes and status()
    // reads.
    mutable std::mutex m;
    bool running = false;
    // True when the next "on" reading may print. It starts true, so a trigger that is already on
    // when the watch first starts prints at once. A restart keeps the value it had.
    bool armed = true;
    std::int64_t print_count = 0;
    std::int64_t deferred_count = 0;
    Json last_trigger_time;
    Json last_error;

    void set_error(const std::string& text) {
        std::lock_guard lock(m);
        last_error = text;
    }
    // Reason and end are set under one lock, so status() cannot show a stopped watch without its
    // reason.
    void end_with(const std::string& text) {
        std::lock_guard lock(m);
        last_error = text;
        running = false;
    }
    bool is_armed() const {
        std::lock_guard lock(m);
        return armed;
    }
    void set_armed(bool v) {
        std::lock_guard lock(m);
        armed = v;
    }
    double poll_seconds() const { return static_cast<double>(poll_ms) / 1000.0; }

    // Whether the studio prints this label itself, so the label program leaves it alone.
    bool hmi_prints_label() const {
        if (!defer_to_hmi) return false;
        // When the studio cannot be asked, or its answer fails, the result is false and the label
        // is printed here instead of being left to nobody.
        if (!hmi::available()) return false;
        try {
            return truth(field_or(hmi::get_label_project(), "assigned", false));
        } catch (const std::exception&) {
            return false;
        }
    }

    void print_one(PLCDriver& driver) {
        Json row = Json::object();
        if (tags.is_array()) {
            // The tags are read at the moment of printing. A tag without a name or address, or one
            // that cannot be read, throws before anything reaches the printer. If a name occurs
            // twice, the later tag's value stays.
            for (const Json& t : tags) {
                const std::string name = address_text(required_field(t, "name"));
                const std::string address = address_text(required_field(t, "address"));
                const Json dt = field_or(t, "data_type", nullptr);
                row[name] = driver.read_tag(address, truth(dt) ? address_text(dt) : "int");
            }
        }
        const Json filled = fill_spec(spec, row);
        const std::string text = generate_commands(printer_type, filled);
        // No lock is held during this call, so status() still answers while the printer is slow.
        // The abort signal lets end_worker() cut it short.
        send(printer_connection, text, abort);
        {
            // Counted once the printer has it; a failing command-line write below does not undo it.
            std::lock_guard lock(m);
            ++print_count;
            last_trigger_time = utc_timestamp();
            last_error = nullptr;
        }
        if (truth(string_tags)) write_command_lines(driver, string_tags, text);
    }

    // A label that could not be printed is lost (the trigger's edge has passed): the log says so
    // on the first failure of an outage, with the label, the trigger and the reason, and counts
    // the labels lost once printing works again.
    void print_printed_or_logged(PLCDriver& driver, const std::string& trigger_address) {
        try {
            print_one(driver);
        } catch (const std::exception& e) {
            set_error(e.what());
            // The old count is tested, so only the first failure in a row is logged as a warning.
            // Three failures followed by a success give one warning and one line reporting 3, and
            // the count returns to 0.
            if (_lost_in_outage++ == 0)
                get_logger("label").warning("Label not printed (label {}, trigger {}): {}", id, trigger_address, e.what());
            return;
        }
        if (_lost_in_outage > 0) {
            get_logger("label").info("Label printing works again (label {}); {} label(s) were not printed", id,
                                     _lost_in_outage);
            _lost_in_outage = 0;
        }
    }
    std::int64_t _lost_in_outage = 0;  // the worker's own

    void run() {
        std::unique_ptr<PLCDriver> driver;
        std::string trigger_address, trigger_type;
        // Errors in this block come from the configuration and end the worker. A PLC that does not
        // answer is only recorded, and the loop below tries it again.
        try {
            auto [type, settings] = split_plc_config(plc_config);
            if (!truth(field_or(settings, "host", nullptr))) return end_with(NO_HOST);
            const Json address = field_or(trigger, "address", nullptr);
            if (!truth(address)) return end_with(NO_TRIGGER);
            trigger_address = address_text(address);
            const Json dt = field_or(trigger, "data_type", nullptr);
            // A missing or empty type means "bool" for the trigger; the label tags default to
            // "int".
            trigger_type = truth(dt) ? address_text(dt) : "bool";
            driver = create_driver(type, settings);
            // Attached before the first connect, which may already block on a silent PLC.
            driver->set_abort_signal(abort);
            driver->connect();
            if (!driver->connected) set_error(connect_failure(*driver));
        } catch (const std::exception& e) {
            return end_with(e.what());
        }

        std::int64_t failures = 0;
        while (!stop.is_set()) {
            try {
                if (!driver->connected) {
                    driver->connect();
                    if (!driver->connected) {
                        set_error(connect_failure(*driver));
                        ++failures;
                        // A stop signal ends this pause early, and `continue` then brings the loop
                        // back to its stop test. A failed attempt during the setup above is not
                        // counted, so the first retry comes without a pause.
                        stop.wait(backoff_seconds(poll_ms, failures));
                        continue;
                    }
                }
                failures = 0;
                // A read that throws leaves `armed` alone, so a link lost while the trigger is on
                // causes no second label after the reconnect.
                const bool reading = truth(driver->read_tag(trigger_address, trigger_type));
                if (reading && is_armed()) {
                    // Disarmed before the print, so one rising edge gives one attempt, even if it
                    // fails or the trigger stays on. Readings of off, on, on, off, on start a
                    // label at the second and the fifth. A pulse that begins and ends between two
                    // polls is not seen.
                    set_armed(false);
                    if (hmi_prints_label()) {
                        {
                            // A label left to the studio also uses up the edge. It is counted here
                            // and does not add to `print_count`.
                            std::lock_guard lock(m);
                            ++deferred_count;
                        }
                        stop.wait(poll_seconds());
                        continue;
                    }
                    print_printed_or_logged(*driver, trigger_address);
                } else if (!reading) {
                    // Only a successful "off" reading arms the trigger again.
                    set_armed(true);
                }
            } catch (const std::exception& e) {
                set_error(e.what());
            }
            stop.wait(poll_seconds());
        }
        // Reached only through the stop event; the early returns above leave before the loop and
        // rely on the driver's destructor.
        driver->disconnect();
    }
};

Watch::Watch(std::string watch_id, Json plc_config, Json trigger, Json tags, std::string printer_type, Json spec,
             Json printer_connection, std::int64_t poll_ms, Json string_tags, bool defer_to_hmi)
    : _id(watch_id), _state(std::make_shared<State>()) {
    State& s = *_state;
    // `_id` already holds its own copy, so the parameter can be moved from here.
    s.id = std::move(watch_id);
    s.plc_config = std::move(plc_config);
    s.trigger = std::move(trigger);
    s.tags = std::move(tags);
    s.printer_type = std::move(printer_type);
    s.spec = std::move(spec);
    s.printer_connection = std::move(printer_connection);
    // A null or otherwise empty value becomes an empty array, for which print_one() skips writing
    // the command lines.
    s.string_tags = truth(string_tags) ? std::move(string_tags) : Json::array();
    // Polls are at least 100 ms apart; zero or a negative number becomes 100.
    s.poll_ms = std::max<std::int64_t>(100, poll_ms);
    s.defer_to_hmi = defer_to_hmi;
}

namespace {

// Ends a worker and waits for it: the stop signal cuts a pause short and the abort signal a
// driver or printer call that waits on a silent peer, so the owner (the studio's GUI thread, for
// one) is held for milliseconds, not for a time-out.
template <typename State> void end_worker(std::thread& thread, State& state) {
    if (!thread.joinable()) return;
    // Stop is set before the abort, so a worker freed from a blocked call finds it at its next
    // loop test and leaves instead of reconnecting.
    state.stop.signal();
    // Repeated until the worker has ended: snap7 clears its abort flag as each wait begins.
    do state.abort->abort();
    while (!state.ended.wait(0.002));
    // `ended` is the worker's last step, so this join returns almost at once.
    thread.join();
}

// (Re)starts the worker of a watch or monitor: an earlier worker ends first; the new one runs the
// state's loop and ends, on an error, with the reason in the state's last error.
template <typename State>
void start_worker(std::thread& thread, const std::shared_ptr<State>& state, const char* what, const char* thread_name) {
    if (thread.joinable()) {
        end_worker(thread, *state);
        // Cleared only after the old worker has been joined. Left set, the abort would still apply
        // to the new worker's calls.
        state->abort->clear();
    }
    {
        std::lock_guard lock(state->m);
        // Set before the thread exists. If it came later, it could overwrite the false that a
        // worker with a bad configuration sets straight away.
        state->running = true;
    }
    // Both events may still be set from the former run. A set `stop` would end the new loop before
    // its first poll, and a set `ended` would make end_worker() stop aborting too early.
    state->stop.clear();
    state->ended.clear();
    // The thread holds its own share of the state. `what` and `thread_name` are kept as bare
    // pointers, so they must outlive the thread, as string literals do.
    thread = std::thread([state, what, thread_name] {
        set_thread_name(thread_name);
        try {
            state->run();
        } catch (...) {
            get_logger("label").exception("{} {} ended by an error", what, state->id);
            state->end_with(describe_current_exception());
        }
        // Must be reached on normal and failed ends alike, since end_worker() loops until it sees
        // this event.
        state->ended.signal();
    });
}

}  // namespace

Watch::~Watch() {
    stop();
    // stop() alone does not wait; the thread has to be joined before its std::thread member is
    // destroyed.
    end_worker(_thread, *_state);
}

void Watch::start() { start_worker(_thread, _state, "Print watch", "label-watch"); }

void Watch::stop() {
    // Returns without waiting for the worker, which may still finish the label it is working on.
    // status() reports `running` as false from here on.
    _state->stop.signal();
    std::lock_guard lock(_state->m);
    _state->running = false;
}

Json Watch::status() const {
    // One lock over all the fields makes the result a consistent snapshot of a single moment.
    std::lock_guard lock(_state->m);
    Json out = Json::object();
    out["running"] = _state->running;
    out["armed"] = _state->armed;
    out["print_count"] = _state->print_count;
    out["last_trigger_time"] = _state->last_trigger_time;
    out["last_error"] = _state->last_error;
    out["deferred_count"] = _state->deferred_count;
    return out;
}

std::int64_t Watch::poll_ms() const { return _state->poll_ms; }
bool Watch::defer_to_hmi() const { return _state->defer_to_hmi; }

void check_label_project(const Json& project) {
    // The generated text is thrown away; the call is made for the errors that a missing field, an
    // unknown printer type or a bad specification raises.
    generate_commands(address_text(required_field(project, "printer_type")), required_field(project, "spec"));
}

std::unique_ptr<Watch> watch_from_project(const Json& project, const std::string& watch_id, std::int64_t poll_ms) {
    const Json plc = field_or(project, "plc", nullptr);
    if (!truth(plc)) throw ValueError("Project has no PLC/print-trigger configuration — nothing to watch");
    const Json connection = field_or(project, "connection", nullptr);
    if (!truth(connection)) throw ValueError("Project has no printer connection configured — nothing to print to");
    const Json& plc_connection = required_field(plc, "connection");
    const Json& trigger = required_field(plc, "trigger");
    const Json tags = field_or(plc, "tags", Json::array());
    const Json& printer_type = required_field(project, "printer_type");
    const Json& spec = required_field(project, "spec");
    std::int64_t poll = poll_ms;
    // Zero means the caller has no preference: the project's own value applies, or 300 ms if it
    // has none. The Watch constructor then raises a value below 100.
    if (poll == 0) poll = whole_number(field_or(plc, "poll_ms", 300), "poll_ms");
    const Json string_tags = field_or(plc, "string_tags", Json::array());
    // A watch made from a project does not defer to the studio.
    return std::make_unique<Watch>(watch_id, plc_connection, trigger, tags, address_text(printer_type), spec, connection,
                                   poll, string_tags, false);
}

// ---------------------------------------------------------------------------------------------
// Monitor

struct Monitor::State {
    // As in a watch, the configuration is fixed before the worker starts and is read without the
    // lock.
    std::string id;
    Json plc_config, tags;
    std::int64_t poll_ms = 200;

    plc_watch_detail::StopEvent stop;
    plc_watch_detail::StopEvent ended;  // set by the worker as its last step
    // Ends the driver's blocked calls when the monitor is dropped.
    std::shared_ptr<protocols::AbortSignal> abort = std::make_shared<protocols::AbortSignal>();
    mutable std::mutex m;
    bool running = false;
    // Results of the last complete pass, keyed by tag name and guarded by m. Both maps are
    // replaced together, so a tag that recovers leaves no old error behind.
    Json values = Json::object();
    Json errors = Json::object();
    Json last_error;

    void set_error(const std::string& text) {
        std::lock_guard lock(m);
        last_error = text;
    }
    void end_with(const std::string& text) {
        std::lock_guard lock(m);
        last_error = text;
        running = false;
    }

    void run() {
        std::unique_ptr<PLCDriver> driver;
        // As in a watch, a faulty configuration ends the worker and a PLC that does not answer
        // does not.
        try {
            auto [type, settings] = split_plc_config(plc_config);
            if (!truth(field_or(settings, "host", nullptr))) return end_with(NO_HOST);
            driver = create_driver(type, settings);
            driver->set_abort_signal(abort);
            driver->connect();
            if (!driver->connected) set_error(connect_failure(*driver));
        } catch (const std::exception& e) {
            return end_with(e.what());
        }

        std::int64_t failures = 0;
        while (!stop.is_set()) {
            try {
                if (!driver->connected) {
                    driver->connect();
                    if (!driver->connected) {
                        set_error(connect_failure(*driver));
                        ++failures;
                        // With a poll of 200 ms the pauses are 0.4, 0.8 and 1.6 seconds, up to the
                        // same maximum as for a watch.
                        stop.wait(backoff_seconds(poll_ms, failures));
                        continue;
                    }
                }
                failures = 0;
                // The pass collects into fresh maps without the lock, so status() shows the
                // previous pass while slow reads go on.
                Json new_values = Json::object(), new_errors = Json::object();
                if (tags.is_array()) {
                    for (const Json& t : tags) {
                        // Read outside the inner try, because an error needs a name to be filed
                        // under. A tag without a name therefore fails the whole pass, and the
                        // earlier values stay.
                        const std::string name = address_text(required_field(t, "name"));
                        try {
                            const std::string address = address_text(required_field(t, "address"));
                            const std::string dt = address_text(field_or(t, "data_type", "int"));
                            new_values[name] = driver->read_tag(address, dt);
                        } catch (const std::exception& e) {
                            // One failing tag does not hold back the others. If the link is lost
                            // in the middle, the remaining tags get errors as well, and the next
                            // pass reconnects.
                            new_errors[name] = e.what();
                        }
                    }
                }
                // The lock lasts to the end of the try block and so is released before the pause
                // below.
                std::lock_guard lock(m);
                values = std::move(new_values);
                errors = std::move(new_errors);
                // A finished pass clears the general error even if single tags failed; those are
                // reported in `errors`.
                last_error = nullptr;
            } catch (const std::exception& e) {
                set_error(e.what());
            }
            stop.wait(static_cast<double>(poll_ms) / 1000.0);
        }
        driver->disconnect();
    }
};

Monitor::Monitor(std::string monitor_id, Json plc_config, Json tags, std::int64_t poll_ms)
    : _id(monitor_id), _state(std::make_shared<State>()) {
    _state->id = std::move(monitor_id);
    _state->plc_config = std::move(plc_config);
    _state->tags = std::move(tags);
    // The floor is 200 ms, twice that of a watch.
    _state->poll_ms = std::max<std::int64_t>(200, poll_ms);
}

Monitor::~Monitor() {
    stop();
    end_worker(_thread, *_state);
}

void Monitor::start() { start_worker(_thread, _state, "Tag monitor", "label-monitor"); }

void Monitor::stop() {
    // Like Watch::stop(), this only signals; the destructor does the joining.
    _state->stop.signal();
    std::lock_guard lock(_state->m);
    _state->running = false;
}

Json Monitor::status() const {
    std::lock_guard lock(_state->m);
    Json out = Json::object();
    out["running"] = _state->running;
    out["values"] = _state->values;
    out["errors"] = _state->errors;
    out["last_error"] = _state->last_error;
    return out;
}

std::int64_t Monitor::poll_ms() const { return _state->poll_ms; }

// ---------------------------------------------------------------------------------------------
// Registries

namespace {

struct Registry {
    // The log outlives the registry, whose destructor stops and joins every job.
    Registry() { get_logger("label"); }
    ~Registry() {
        // Every job is signalled before the first one is joined, so the workers wind down side by
        // side. Clearing the maps then destroys each job whose last owner is the registry, and
        // that joins its thread.
        for (auto& [id, w] : watches) w->stop();
        for (auto& [id, m] : monitors) m->stop();
        watches.clear();
        monitors.clear();
    }
    // Guards the two maps only. The jobs have locks of their own, so a slow job does not hold up
    // calls for another.
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Watch>> watches;
    std::map<std::string, std::shared_ptr<Monitor>> monitors;
};

Registry& registry() {
    // Created on first use, which the language makes safe when several threads arrive at once.
    static Registry r;
    return r;
}

template <typename Job> std::shared_ptr<Job> lookup(std::map<std::string, std::shared_ptr<Job>>& jobs, const std::string& id) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(registry().lock);
        auto it = jobs.find(id);
        // The shared pointer is copied under the lock, which keeps the job alive while the caller
        // uses it after the lock is released.
        if (it != jobs.end()) job = it->second;
    }
    if (!job) throw JobNotFoundError(id);
    return job;
}

}  // namespace

std::string start_monitor(const Json& plc_config, const Json& tags, std::int64_t poll_ms) {
    Registry& r = registry();
    const std::string id = new_job_id();
    auto monitor = std::make_shared<Monitor>(id, plc_config, tags, poll_ms);
    // Started before it is registered, so a start that throws leaves no entry behind. The lock is
    // taken only for the insertion.
    monitor->start();
    std::lock_guard lock(r.lock);
    r.monitors[id] = std::move(monitor);
    return id;
}

// The entry stays in the map after a stop, so the final values and errors can still be queried.
void stop_monitor(const std::string& monitor_id) { lookup(registry().monitors, monitor_id)->stop(); }

Json get_monitor_status(const std::string& monitor_id) { return lookup(registry().monitors, monitor_id)->status(); }

std::string start_watch(const Json& plc_config, const Json& trigger, const Json& tags, const std::string& printer_type,
                        const Json& spec, const Json& printer_connection, std::int64_t poll_ms, const Json& string_tags,
                        bool defer_to_hmi) {
    Registry& r = registry();
    const std::string id = new_job_id();
    auto watch = std::make_shared<Watch>(id, plc_config, trigger, tags, printer_type, spec, printer_connection, poll_ms,
                                         string_tags, defer_to_hmi);
    // The same order as in start_monitor(): the caller learns the identifier only once the watch
    // can be found under it.
    watch->start();
    std::lock_guard lock(r.lock);
    r.watches[id] = std::move(watch);
    return id;
}

void stop_watch(const std::string& watch_id) { lookup(registry().watches, watch_id)->stop(); }

Json get_status(const std::string& watch_id) { return lookup(registry().watches, watch_id)->status(); }

}  // namespace velquor::label

#pragma once
// What the tag router's sources share: small helpers over tag records and routes, and the
// emitters its driver callbacks reach it through. For tag_router*.cpp only.
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/address_utils.h"
#include "core/error_log.h"
#include "core/tag_value.h"
#include "core/tag_value_kind.h"
#include "comms/base_driver.h"
#include "comms/device_io_manager.h"
#include "session/tags/tag_router.h"

namespace velquor {
namespace tag_router_detail {


inline Logger& tag_io_log() { return get_logger("tag_io"); }


inline bool flag_field(const Json& record, const char* key) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    return it != record.end() && is_truthy(*it);
}

// The record's bit number; nullopt when it is not a non-negative whole number.
inline std::optional<std::int64_t> bit_number(const Json& record) {
    const auto it = record.find("bit_index");
    if (it == record.end() || it->is_null()) return 0;
    const auto n = value_to_int(*it);
    if (!n || *n < 0) return std::nullopt;
    return n;
}

inline std::string route_key(const TagRoute& route) { return route ? "device:" + *route : std::string("main"); }

// "base[i]" as its base and index (i decimal, at most five digits); nothing for any other name.
inline std::optional<std::pair<std::string, std::int64_t>> element_name_parts(const std::string& name) {
    if (name.size() < 4 || name.back() != ']') return std::nullopt;
    const std::size_t open = name.rfind('[');
    if (open == std::string::npos || open == 0) return std::nullopt;
    const std::string digits = name.substr(open + 1, name.size() - open - 2);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::make_pair(name.substr(0, open), static_cast<std::int64_t>(std::stoll(digits)));
}

// The array dimension of a record that holds a list of values; 0 for any other.
inline std::int64_t list_size(const Json* record) {
    if (!record || !record->is_object()) return 0;
    const std::optional<std::int64_t> dim = value_to_int(record->value("array_dim", Json(1)));
    return dim && *dim > 1 && *dim <= 65536 ? *dim : 0;
}

// Calls the answer once, if there is one.
inline void tell(WriteAnswerCallback& answer, WriteAnswer::Kind kind, std::string why = {}) {
    if (!answer) return;
    WriteAnswerCallback once = std::move(answer);
    answer = nullptr;
    once({kind, std::move(why)});
}

// The answer of a write that failed with `error`.
inline void tell_failure(WriteAnswerCallback& answer, const std::string& error) {
    if (write_refused_for_link_down(error)) tell(answer, WriteAnswer::Kind::LinkDown, error);
    else if (write_not_confirmed(error)) tell(answer, WriteAnswer::Kind::NotConfirmed, error);
    else tell(answer, WriteAnswer::Kind::Refused, error);
}


// A device is named as the user named it, not by its id.
inline std::string route_text(const TagRoute& route, const DeviceIOManager& device_io) {
    return route ? "device \"" + device_io.device_name(*route) + "\"" : std::string("the PLC");
}


}  // namespace tag_router_detail

// The emitters are shared with every callback registered on a driver, so a callback that runs
// after the router is gone finds them closed instead of a dangling router. No lock is held while
// emitting: an emission on the GUI thread runs the whole fan-out, which may write (the simulator
// calls subscribers inside write_tag) or restart a poll loop and join its thread.
struct TagRouter::Emitters {
    std::atomic<bool> open{true};
    std::atomic<int> in_flight{0};
    ValueEmitter on_value;
    SoftPlcEmitter on_soft_plc;
    WriteResultEmitter on_write_result;

    void value(const std::string& name, const Json& v) {
        ++in_flight;
        if (open && on_value) on_value(name, v);
        if (any_watched.load()) check_read_back(name);
        --in_flight;
    }
    void soft_plc(const std::string& name, const std::string& address) {
        ++in_flight;
        if (open && on_soft_plc) on_soft_plc(name, address);
        --in_flight;
    }
    void write_result(const TagWriteResult& result) {
        ++in_flight;
        if (result.kind == TagWriteResult::Kind::Failed) keep_failed(result);
        if (open && on_write_result) on_write_result(result);
        --in_flight;
    }
    void keep_failed(const TagWriteResult& result) {
        std::lock_guard lock(failed_mutex);
        failed.push_back(result);
        if (failed.size() > MAX_FAILED_KEPT) failed.pop_front();
    }
    // The latest writes a writer thread found failed, for an end that cannot wait for the GUI
    // thread to hear them (SHUTDOWN's writes, told in the log before the process goes).
    static constexpr std::size_t MAX_FAILED_KEPT = 256;
    std::mutex failed_mutex;
    std::deque<TagWriteResult> failed;
    // Writes that ended and wait for a poll of their device begun after that: by the tag whose
    // value went to the device, the latest write's seq, its driver and the cycles it had noted
    // by then. Writer threads add, poll threads take; the lock is never held while emitting.
    struct Watch {
        std::string source;
        std::uint64_t seq = 0;
        std::weak_ptr<BaseDriver> driver;
        std::uint64_t cycles = 0;
    };
    std::mutex watch_mutex;
    std::unordered_map<std::string, Watch> watched;
    // The names watched for each source (a name may stay after it was watched for another): a
    // list written whole is watched element by element, and each element read must not walk them all.
    std::unordered_map<std::string, std::vector<std::string>> watched_by_source;
    std::atomic<bool> any_watched{false};

    // Watched by the source's name and by the tag's (a bit tag may be polled alone).
    void watch(const TagWriteResult& write, const std::shared_ptr<BaseDriver>& driver) {
        const std::lock_guard lock(watch_mutex);
        const Watch w{write.source, write.seq, driver, driver->poll_cycles_noted()};
        std::vector<std::string>& names = watched_by_source[write.source];
        for (const std::string& n : {write.source, write.tag}) {
            // Watched again for its own source: the name is there already.
            if (const auto it = watched.find(n); it == watched.end() || it->second.source != write.source) names.push_back(n);
            watched[n] = w;
        }
        any_watched.store(true);
    }
    // After a value of `name` went on: when its cycle began after the watched write ended (a
    // driver that went away polls no more, and its successor only after the write), the GUI
    // thread hears, behind that value, that the device has been read after the write.
    void check_read_back(const std::string& name) {
        TagWriteResult result;
        {
            const std::lock_guard lock(watch_mutex);
            const auto it = watched.find(name);
            if (it == watched.end()) return;
            const std::shared_ptr<BaseDriver> driver = it->second.driver.lock();
            // The cycle running while the write ended is noted as cycles + 1; only the next one
            // surely began after it.
            if (driver && driver->poll_cycles_noted() <= it->second.cycles) return;
            result.kind = TagWriteResult::Kind::ReadBack;
            result.tag = name;
            result.source = it->second.source;
            result.seq = it->second.seq;
            // The other name of the write is read back with it.
            if (const auto names = watched_by_source.find(result.source); names != watched_by_source.end()) {
                for (const std::string& n : names->second)
                    if (const auto w = watched.find(n); w != watched.end() && w->second.source == result.source) watched.erase(w);
                watched_by_source.erase(names);
            }
            any_watched.store(!watched.empty());
        }
        if (open && on_write_result) on_write_result(result);
    }

    // Arrays read element by element, by array tag: the element values of the route's poll
    // cycles; each cycle that changed one sends the whole list once it has ended, so no reader
    // gets a list made of two cycles' reads, nor a list per element as they come in.
    struct Assembly {
        std::string route;
        std::vector<std::optional<Json>> elements;
        bool changed = false;
    };
    std::mutex assembly_mutex;
    std::unordered_map<std::string, Assembly> assemblies;
    Assembly& assembly_locked(const std::string& route, const std::string& base, std::size_t size) {
        Assembly& a = assemblies[base];
        if (a.elements.size() != size || a.route != route) a = Assembly{route, std::vector<std::optional<Json>>(size), false};
        return a;
    }
    void element(const std::string& route, const std::string& base, std::size_t index, std::size_t size,
                 const std::string& name, const Json& v) {
        value(name, v);
        std::lock_guard lock(assembly_mutex);
        Assembly& a = assembly_locked(route, base, size);
        if (index >= size) return;
        a.elements[index] = v;
        a.changed = true;
    }
    // Values read once (the initial read) for the elements no cycle has brought yet.
    void seed(const std::string& route, const std::string& base, const std::vector<Json>& values) {
        std::lock_guard lock(assembly_mutex);
        Assembly& a = assembly_locked(route, base, values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!a.elements[i]) a.elements[i] = values[i];
    }
    void cycle_end(const std::string& route) {
        std::vector<std::pair<std::string, Json>> lists;
        {
            std::lock_guard lock(assembly_mutex);
            for (auto& [base, a] : assemblies) {
                if (!a.changed || a.route != route) continue;
                Json list = Json::array();
                bool complete = true;
                for (const std::optional<Json>& e : a.elements) {
                    if (!e) {
                        complete = false;
                        break;
                    }
                    // An element without a value leaves the list without one.
                    if (e->is_null()) {
                        list = Json();
                        break;
                    }
                    list.push_back(*e);
                }
                if (!complete) continue;
                a.changed = false;
                lists.emplace_back(base, std::move(list));
            }
        }
        for (const auto& [base, list] : lists) value(base, list);
    }

    // Called on the GUI thread outside any emission; a driver thread's emission only queues, so
    // the wait is short.
    void close() {
        open = false;
        while (in_flight.load() > 0) std::this_thread::yield();
    }
};

}  // namespace velquor

// The main PLC connection: the one-shot read of a polled main PLC before its polling starts, and
// the targets that it and the Data Exchange devices' initial reads are made for.
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/error_log.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "comms/base_driver.h"
#include "comms/device_io_manager.h"
#include "hmi/app/termination_signals.h"
#include "hmi/main_window/device_watchdog.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/project_files.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/main_window/tag_servers.h"
#include "hmi/run_mode/retained_values.h"
#include "hmi/run_mode/run_prompter.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "core/thread_name.h"

namespace velquor {

namespace {

Logger& initial_read_log() { return get_logger("comms"); }


}  // namespace

MainConnection::ReadTargets MainConnection::initial_read_targets(const std::optional<std::string>& device_id) const {
    // One pass over the list through an index by name (a Json object looks names up one by one):
    // a later record of a name replaces the earlier one in the earlier one's place.
    std::vector<std::pair<std::string, const Json*>> by_name;
    std::unordered_map<std::string, std::size_t> index;
    if (_project.tags.is_array())
        for (const Json& t : _project.tags) {
            std::string name = json_text(t, "name");
            if (name.empty()) continue;
            const auto [it, fresh] = index.emplace(name, by_name.size());
            if (fresh) by_name.emplace_back(std::move(name), &t);
            else by_name[it->second].second = &t;
        }
    ReadTargets targets;
    for (const auto& [name, tag] : by_name) {
        if (_tag_io.router->is_system_tag(name)) continue;
        const Json* src = tag;
        // A bit tag is read as its source word; the read path takes the bit out on arrival.
        const std::string bit_of = json_text(*tag, "bit_of_tag");
        if (!bit_of.empty()) {
            const auto it = index.find(bit_of);
            if (it != index.end()) src = by_name[it->second].second;
        }
        const std::string device = json_text(*src, "device_id");
        if (device.empty() && is_truthy(src->value("internal", Json(false)))) continue;
        const std::optional<std::string> route = device.empty() ? std::nullopt : std::optional<std::string>(device);
        if (route != device_id) continue;
        // An array its driver cannot hold is not read (the subscription pass says why).
        if (_tag_io.router->array_refusal(name)) continue;
        // An array tag whose address steps is read as its elements, which make up its list.
        if (const std::vector<std::string> elements = _tag_io.router->elements_read_apart(name); !elements.empty()) {
            for (const std::string& e : elements) targets.emplace_back(e, _tag_io.router->resolve_tag_address(e));
            continue;
        }
        const std::string address = json_text(*src, "plc_address");
        targets.emplace_back(name, address.empty() ? json_text(*src, "name") : address);
    }
    return targets;
}

std::vector<std::string> MainConnection::distinct_addresses(const ReadTargets& targets) {
    std::vector<std::string> addresses;
    std::unordered_set<std::string> seen;
    for (const auto& [name, address] : targets)
        if (seen.insert(address).second) addresses.push_back(address);
    return addresses;
}

Json MainConnection::initial_values_from_read(const ReadTargets& targets, const Json& read) {
    Json values = Json::object();
    if (!read.is_object()) return values;
    std::unordered_map<std::string, const Json*> by_address;
    for (const auto& [address, value] : read.items()) by_address.emplace(address, &value);
    // The names are distinct, so they are appended without a lookup of their own.
    auto& entries = static_cast<Json::object_t::Container&>(values.get_ref<Json::object_t&>());
    for (const auto& [name, address] : targets) {
        const auto it = by_address.find(address);
        if (it != by_address.end()) entries.emplace_back(name, *it->second);
    }
    return values;
}

void MainConnection::start_plc_initial_read() {
    const std::shared_ptr<BaseDriver> plc = driver;
    if (!plc) return;
    ReadTargets targets = initial_read_targets(std::nullopt);
    plc_initial_read_driver = plc;
    // A log trigger already on (`_Always_ON`) writes no row before the PLC's first values. Each
    // read's thread delivers its finish, which lets its hold go.
    if (RuntimeDataServices* services = _data.services.get()) {
        services->hold_rows(true);
        ++_plc_reads_holding_rows;
    }
    initial_read_log().info("initial read: reading {} main-PLC tag(s) before polling starts", targets.size());

    // Threads of earlier connects that have emitted are joined here, the rest when the window goes.
    std::erase_if(_plc_initial_read_threads, [](InitialReadThread& t) { return t.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([gate = _thread_gate.gate, plc, targets = std::move(targets), done] {
        set_thread_name("initial-read");
        Json values = Json::object();
        try {
            const std::vector<std::string> addresses = distinct_addresses(targets);
            Json read = plc->read_tags(addresses);
            if (!read.is_object()) read = Json::object();
            values = initial_values_from_read(targets, read);
            initial_read_log().info("initial read: {}/{} main-PLC address(es) read", read.size(), addresses.size());
        } catch (const std::exception& e) {
            initial_read_log().warning("initial read of main PLC failed: {}", e.what());
        } catch (...) {
            initial_read_log().warning("initial read of main PLC failed: unknown error");
        }
        // Polling waits for this, so it is delivered whatever happened above (unless the window
        // has gone meanwhile).
        {
            std::lock_guard lock(gate->mutex);
            if (gate->conn) gate->conn->_reports.plc_initial_read_finished(plc, values);
        }
        done->store(true);
    });
    _plc_initial_read_threads.push_back(InitialReadThread{std::move(done), std::move(thread), plc});
}

void MainConnection::end_worker_threads() {
    const std::string why = termination_requested() ? "stopped: the runtime is ending" : "stopped: the window closed";
    for (const InitialReadThread& t : _plc_initial_read_threads)
        if (const std::shared_ptr<BaseDriver> d = t.driver.lock()) d->interrupt_io(why);
    if (driver) driver->interrupt_io(why);
    _device_io.interrupt_io(why);
    _plc_initial_read_threads.clear();  // each jthread joins as it goes
    if (_connect_all_worker.joinable()) _connect_all_worker.join();
    if (_devices.reconnect_thread.joinable()) _devices.reconnect_thread.join();
}

void MainConnection::on_plc_initial_read_finished(std::shared_ptr<BaseDriver> plc, const Json& values) {
    // Whatever became of the read, its hold of the data logs' rows ends with it.
    const auto release_rows = [this] {
        if (_plc_reads_holding_rows == 0) return;
        --_plc_reads_holding_rows;
        if (RuntimeDataServices* services = _data.services.get()) services->hold_rows(false);
    };
    // A driver that was disconnected or replaced while it read: its values are stale.
    if (!plc || plc != driver || plc != plc_initial_read_driver) {
        release_rows();
        return;
    }
    apply_initial_tag_values(values);
    release_rows();
    plc_initial_read_driver.reset();
    const std::set<std::string> tags = _shell.panes.canvas->all_tags();
    _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
    push_data_log_handshake_tags(true);
    _data.run_all_transfers_once();
}

void MainConnection::apply_initial_tag_values(const Json& values) {
    if (!values.is_object()) return;
    // A trigger that is on from the start logs the values read with it, not those before them.
    RuntimeDataServices* services = _data.services.get();
    if (services) services->hold_rows(true);
    {
        // The elements of an array read apart make up its list once they are all in.
        const InitialValuesHold lists(*_tag_io.router);
        for (const auto& [name, value] : values.items()) _tag_io.on_tag_received(to_qstring(name), value);
    }
    if (services) services->hold_rows(false);
}

}  // namespace velquor

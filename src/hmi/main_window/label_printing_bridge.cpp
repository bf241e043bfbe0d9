// The label tag bridge that the label printing program reaches the studio's tags through, its
// discovery file and the variables handed to a label program started from here.
#include "hmi/main_window/label_printing.h"

#include <QCoreApplication>

#include "core/error_log.h"
#include "core/process_spawn.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "session/project/recent_projects.h"
#include "label_engine/label_errors.h"
#include "label_engine/plc/hmi.h"
#include "label_engine/plc_watch.h"

namespace fs = std::filesystem;

namespace velquor {

namespace {
Logger& label_bridge_log() { return get_logger("label"); }
}  // namespace

std::map<std::string, std::string> LabelPrinting::ensure_bridge() {
    if (!bridge) {
        // The callables run on the bridge's request threads: reads go through the copies the
        // window publishes, and everything that changes state is queued to the GUI thread.
        bridge = std::make_unique<LabelTagBridge>(
            [this] { return list_tags(); },
            [this](const std::string& name) {
                try {
                    return read_tag(name);
                } catch (const label::NotFoundError&) {
                    throw UnknownTagError(name);
                }
            },
            [this](const std::string& name, const Json& value) { _bridge_write(name, value); },
            [this](const std::vector<std::string>& names) {
                QStringList list;
                for (const std::string& n : names) list << to_qstring(n);
                _reports.tag_subscribe_requested(list);
            },
            [this] { return project_display_name(); }, [this] { return print_status(); },
            [this](const Json& payload) {
                // Checked here, on the request's thread, so the label program hears why; a label no
                // printer takes would fail on every trigger of the studio's watch.
                if (payload.is_object() && payload.contains("project")) {
                    try {
                        label::check_label_project(payload["project"]);
                    } catch (const std::exception& e) {
                        throw LabelRefusedError(e.what());
                    }
                }
                _reports.project_assign_requested(payload);
            },
            [this] { return list_tag_types(); });
    }
    if (!bridge->start()) {
        label_bridge_log().warning("HMI tag bridge for the Vornel could not start");
        return {};
    }
    const std::string url = bridge->url();
    Json info = Json::object();
    info["url"] = url;
    info["token"] = bridge->token();
    info["pid"] = static_cast<std::int64_t>(QCoreApplication::applicationPid());
    if (const auto started = process_start_ticks(static_cast<pid_t>(QCoreApplication::applicationPid())))
        info["pid_start"] = static_cast<std::int64_t>(*started);
    info["project"] = project_display_name();
    try {
        const fs::path path = label::hmi::discovery_path();
        fs::create_directories(path.parent_path());
        write_bridge_discovery_file(path, info);
    } catch (const std::exception& e) {
        label_bridge_log().warning("Could not write HMI tag bridge discovery file: {}", e.what());
    }
    return {{label::hmi::ENV_URL, url}, {label::hmi::ENV_TOKEN, bridge->token()}};
}

void LabelPrinting::_bridge_write(const std::string& name, const Json& value) {
    if (!_reports.bridge_write_requested) {
        _reports.tag_write_requested(to_qstring(name), value);
        return;
    }
    // The write is made on the GUI thread; the client is answered with its outcome, so that a
    // write the studio refused is never answered "ok".
    const std::shared_ptr<WaitingWrites> waiting = _waiting_writes;
    const auto outcome = std::make_shared<std::optional<WriteAnswer>>();
    _reports.bridge_write_requested(to_qstring(name), value, [waiting, outcome](const WriteAnswer& answer) {
        {
            std::lock_guard lock(waiting->mutex);
            *outcome = answer;
        }
        waiting->answered.notify_all();
    });
    std::unique_lock lock(waiting->mutex);
    waiting->answered.wait_for(lock, BRIDGE_WRITE_WAIT, [&] { return outcome->has_value() || waiting->ended; });
    if (!outcome->has_value()) {
        const std::string why = waiting->ended ? "the studio is closing"
                                               : "no answer within " + std::to_string(BRIDGE_WRITE_WAIT.count() / 1000) + " s";
        throw WriteNotTakenError({WriteAnswer::Kind::NotConfirmed, why});
    }
    if ((*outcome)->kind != WriteAnswer::Kind::Taken) throw WriteNotTakenError(**outcome);
}

void LabelPrinting::remove_bridge_discovery() {
    if (!bridge) return;
    try {
        remove_bridge_discovery_file(label::hmi::discovery_path(), bridge->url());
    } catch (...) {
        // A file that cannot be read or deleted is left as it is.
    }
}

void LabelPrinting::withdraw_bridge() {
    if (!bridge) return;
    remove_bridge_discovery();
    bridge->stop();
}

}  // namespace velquor

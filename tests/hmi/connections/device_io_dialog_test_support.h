/*
 * Opens a DeviceIODialog over a real manager and swaps its prompts for scripted ones, so a test
 * queues answers, drives the dialog's own widgets and reads its working list. open() has to come
 * first, because the other dialog helpers dereference dlg.
 */
#pragma once
// A Data Exchange dialog under test: a real device manager, every box and file chooser answered
// by a script.
#include <memory>
#include <string>
#include <utility>

#include <QComboBox>

#include "../logic_ui/logic_editor_test_support.h"
#include "comms/device_io_manager.h"
#include "hmi/connections/device_io_dialog.h"
#include "session/project/device_io_dialog_records.h"

namespace velquor::test {

inline Json device_record(const std::string& id, const std::string& name, const std::string& protocol,
                          Json connection = Json::object()) {
    return Json{{"device_id", id}, {"name", name}, {"protocol", protocol}, {"connection", std::move(connection)}};
}

struct DeviceIoDialogHarness {
    DeviceIOManager manager;
    ScriptedPrompts scripted;
    std::unique_ptr<DeviceIODialog> dlg;

    void open(const Json& modules, DeviceIODialog::Options options = {}) {
        dlg = std::make_unique<DeviceIODialog>(modules, manager, nullptr, std::move(options));
        // Set after construction, so the script answers only what the finished dialog asks.
        dlg->prompts = scripted.prompts();
    }
    void close() {
        // The dialog was handed the manager, so it goes before the connections are dropped.
        dlg.reset();
        manager.disconnect_all();
    }
    void choose_protocol(const std::string& key) {
        // Combo row i is taken as PROTOCOLS[i]; an unknown key leaves the selection alone.
        for (int i = 0; i < dlg->_cb_protocol->count(); ++i)
            if (device_io::PROTOCOLS[static_cast<std::size_t>(i)].key == key) dlg->_cb_protocol->setCurrentIndex(i);
    }
    std::string id_at(std::size_t i) const { return dlg->_working_modules()[i]["device_id"].get<std::string>(); }
    std::string name_at(std::size_t i) const { return dlg->_working_modules()[i]["name"].get<std::string>(); }
};

}  // namespace velquor::test

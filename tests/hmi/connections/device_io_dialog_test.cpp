// The Data Exchange dialog: the editor's load and flush as one table of records, the protocol
// switch, the Polling Enable Tag choices, Save and Cancel, and the connection test against real
// peers on 127.0.0.1 (pymodbus, a listener that never answers, a closed port).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "../main_window/main_window_test_support.h"
#include "device_io_dialog_test_support.h"
#include "core/json_codec.h"
#include "comms/device_io_manager.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "session/project/device_io_dialog_records.h"
#include "peers/modbus_peer.h"
#include "support/free_port.h"

namespace velquor::test {
namespace {

// The tests drive the dialog with device records built in memory and, where a connection matters,
// with real sockets on the loopback address. A test opens the dialog on a list of records, changes
// its widgets directly, and reads the outcome by flushing the editor into a copy, by spying on the
// save signal or by asking the device manager. Message boxes are answered and recorded by the
// scripted prompts. The manager is used by both test and dialog, so a connection can be checked
// independently of what the window shows. The last fixture goes through the main window to follow
// a saved list into the project.
Json record(const std::string& id, const std::string& protocol, Json connection) {
    return Json{{"device_id", id}, {"name", "Dev " + id}, {"protocol", protocol}, {"connection", std::move(connection)}};
}

// A listening socket on 127.0.0.1 that accepts connections (the kernel does) and never answers.
class SilentListener {
public:
    // No port is set, so it stays 0 from the zero-initialised address and the kernel picks a free
    // one. getsockname() then reads back which port that was. Since accept() is never called, a
    // client sees an open link and no data.
    SilentListener() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 8) != 0)
            throw std::runtime_error("no listener");
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        // The kernel stores the port in network byte order, and port() hands it out in host order.
        _port = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(_fd); }
    int port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
};

// Nothing in the test listens on the returned port, so connecting to it is expected to fail. Two
// calls may give different numbers, so a test that needs the same port twice has to keep the
// value.
int closed_port() { return velquor::test::free_loopback_port(); }

struct DeviceIoDialog : ::testing::Test, DeviceIoDialogHarness {
    // GoogleTest runs this after a failed ASSERT too, so the dialog is closed even when a test
    // body stops early.
    void TearDown() override { close(); }
    // The shown device written back into a copy of `base`.
    Json flushed(Json base) {
        // base is a copy, so the caller's record stays as it was. Keys that the editor does not
        // write come through from base, which lets a test tell kept values from written ones.
        dlg->_flush_editor_to(base);
        return base;
    }
};

// ---- Load and flush ------------------------------------------------------------------------------

struct FlushCase {
    const char* what;
    // Used twice: as the record the dialog loads and as the base that the editor is flushed into.
    Json stored;
    std::string switch_to;  // empty: keep the loaded protocol
    std::string connection;  // the flushed map as the project file writes it (compact, key order kept)
};

TEST_F(DeviceIoDialog, LoadAndFlushConversions) {
    // Each row goes through one load and one flush. For "clamps", port 0 and unit_id 0 both come
    // out as 1; a timeout of 45 comes out as 30.0 and a slot of 20 as 17. Keys that were not
    // stored appear with the editor's fallback, and surrounding blanks in a host or serial port
    // are removed.
    const std::vector<FlushCase> cases{
        {"modbus tcp to raw tcp keeps host and port, drops unit_id",
         record("a", "modbus_tcp", {{"host", "10.0.0.5"}}), "raw_tcp",
         R"({"host":"10.0.0.5","port":502,"timeout_s":2.0})"},
        {"modbus tcp to ethernet/ip keeps only its eight keys", record("a", "modbus_tcp", {{"host", " 10.0.0.6 "}}),
         "ethernet_ip",
         R"({"host":"10.0.0.6","input_instance":100,"input_size":0,"output_instance":0,"output_size":0,"config_instance":0,"config_size":0,"watchdog_ms":0})"},
        {"clamps", record("a", "modbus_tcp", {{"host", "h"}, {"port", 0}, {"unit_id", 0}}), "",
         R"({"host":"h","port":1,"unit_id":1})"},
        {"timeout clamps to 30", record("a", "raw_tcp", {{"timeout_s", 45}}), "",
         R"({"host":"127.0.0.1","port":9000,"timeout_s":30.0})"},
        {"slot clamps to 17", record("a", "ab_plc", {{"slot", 20}}), "", R"({"host":"192.168.1.1","slot":17})"},
        {"a port that does not convert shows the fallback and the load goes on",
         record("a", "modbus_tcp", {{"port", "abc"}, {"unit_id", 5}}), "",
         R"({"host":"127.0.0.1","port":502,"unit_id":5})"},
        {"numbers stored as text", record("a", "modbus_rtu", {{"baudrate", "19200"}, {"unit_id", "7"}}), "",
         R"({"serial_port":"COM1","baudrate":19200,"parity":"N","stopbits":1,"bytesize":8,"unit_id":7})"},
        {"a baud rate the list lacks is kept", record("a", "modbus_rtu", {{"baudrate", 14400}, {"parity", "M"}}), "",
         R"({"serial_port":"COM1","baudrate":14400,"parity":"M","stopbits":1,"bytesize":8,"unit_id":1})"},
        {"serial record with only its protocol", record("a", "raw_serial", Json::object()), "",
         R"({"serial_port":"COM1","baudrate":9600,"parity":"N","stopbits":1,"bytesize":8,"timeout_s":1.0,"terminator":"CR","mode":"request_response"})"},
        {"unknown serial mode selects the first", record("a", "raw_serial", {{"mode", "burst"}, {"serial_port", " /dev/ttyUSB0 "}}),
         "",
         R"({"serial_port":"/dev/ttyUSB0","baudrate":9600,"parity":"N","stopbits":1,"bytesize":8,"timeout_s":1.0,"terminator":"CR","mode":"request_response"})"},
        {"ascii tcp", record("a", "ascii_tcp", {{"mode", "server"}, {"host", ""}, {"command_port", 9013}}), "",
         R"({"host":"","port":9004,"timeout_s":2.0,"terminator":"CR","mode":"server","command_port":9013})"},
        {"legacy series", record("a", "mitsubishi", {{"series", "iQ-R / iQ-F (3E)"}}), "",
         R"J({"host":"192.168.1.1","port":5007,"series":"iQ-R (3E)"})J"},
        {"missing series shows the driver's fallback", record("a", "mitsubishi", Json::object()), "",
         R"J({"host":"192.168.1.1","port":5007,"series":"iQ-R (3E)"})J"},
        {"unknown series is kept", record("a", "mitsubishi", {{"series", "FX3U"}}), "",
         R"({"host":"192.168.1.1","port":5007,"series":"FX3U"})"},
        {"blank OPC UA url", record("a", "opcua", {{"url", "   "}}), "", R"({"url":"opc.tcp://192.168.1.1:4840"})"},
        {"unknown protocol loads as Modbus TCP", record("a", "soft_plc", {{"host", "127.0.0.1"}, {"port", 1502}}), "",
         R"({"host":"127.0.0.1","port":1502,"unit_id":1})"},
        {"profinet keeps its map", record("a", "profinet", {{"station", "io-1"}}), "", R"({"station":"io-1"})"},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A device with other settings first, so a value not shown would leak from it.
        Json previous = record("p", "mitsubishi", {{"series", "Q / L (3E)"}, {"baudrate", 115200}});
        previous["connection"]["parity"] = "E";
        previous["connection"]["mode"] = "streaming";
        open(Json::array({previous, c.stored}));
        // Moving to row 1 makes the editor leave the Mitsubishi record and load the case's record
        // over widgets that already hold other values.
        dlg->_list->setCurrentRow(1);
        if (!c.switch_to.empty()) choose_protocol(c.switch_to);
        const Json out = flushed(c.stored);
        // Comparing text instead of Json values also pins the number format and the order of keys:
        // a timeout has to be written as 2.0, not 2.
        EXPECT_EQ(json_dumps(out["connection"], DumpOptions::compact()), c.connection);
        // soft_plc is a protocol the editor shows as Modbus TCP, so it is written back under that
        // name. The other protocols come back unchanged.
        const Json want_protocol = c.stored["protocol"] == "soft_plc" ? Json("modbus_tcp") : c.stored["protocol"];
        // Cases that switch the protocol are checked through their connection map only.
        if (c.switch_to.empty()) {
            EXPECT_EQ(out["protocol"], want_protocol);
        }
    }
}

// The draft is unsaved work exactly while the list, with the editor written back, differs from
// the one the window opened on: records that the editor only shows in its own form (keys they
// lacked, a protocol read as another, a legacy series name) are no edit, looked at or not.
TEST_F(DeviceIoDialog, TheDraftIsUnsavedWorkOnlyWhileItDiffersFromTheOpenedList) {
    // Flushing any of these changes its stored form: the empty serial record gains its defaults,
    // soft_plc becomes modbus_tcp and the legacy series becomes "iQ-R (3E)". Comparing the flushed
    // list with the stored one directly would report an edit that nobody made.
    const Json stored = Json::array({record("a", "raw_serial", Json::object()),
                                     record("b", "soft_plc", {{"host", "127.0.0.1"}, {"port", 1502}}),
                                     record("c", "mitsubishi", {{"series", "iQ-R / iQ-F (3E)"}})});
    struct Case {
        const char* what;
        std::function<void(DeviceIODialog&)> act;
        bool unsaved;
    };
    const std::vector<Case> cases{
        {"opened", [](DeviceIODialog&) {}, false},
        {"every device looked at",
         [](DeviceIODialog& d) {
             // Starting from row 0, this order leaves each of the three devices once, so each
             // record has been written back by the end.
             for (int row : {1, 2, 0}) d._list->setCurrentRow(row);
         },
         false},
        {"a value typed and not yet written back", [](DeviceIODialog& d) { d._sb_poll_interval->setValue(1500); }, true},
        {"a value typed and typed back",
         [](DeviceIODialog& d) {
             // The trip to row 1 and back writes 1500 into the working list. Typing 500, the
             // interval shown for a record that stores none, therefore has to undo a value already
             // written back, not just one still in the spin box.
             d._sb_poll_interval->setValue(1500);
             d._list->setCurrentRow(1);
             d._list->setCurrentRow(0);
             d._sb_poll_interval->setValue(500);
         },
         false},
        {"an edit of a device no longer shown",
         [](DeviceIODialog& d) {
             // The edit is made on the third device and then left, so it exists only in the
             // working list when the question is asked. Looking at the visible editor alone would
             // miss it.
             d._list->setCurrentRow(2);
             d._mits_host->setText(QStringLiteral("10.1.1.9"));
             d._list->setCurrentRow(0);
         },
         true},
        {"a device added", [](DeviceIODialog& d) { d._on_add_device(); }, true},
        {"a device removed",
         [](DeviceIODialog& d) {
             d._list->setCurrentRow(1);
             d._on_remove_device();
         },
         true},
        {"an edit then Cancel",
         [](DeviceIODialog& d) {
             // Cancel gives the draft up, so the typed interval no longer counts although it was
             // never typed back.
             d._sb_poll_interval->setValue(1500);
             d._btn_cancel->click();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(stored);
        // Set again for each case, so that an answer used or left over by one case does not affect
        // the next.
        scripted.yes_no = {true};  // Remove asks first
        c.act(*dlg);
        EXPECT_EQ(dlg->has_unsaved_work(), c.unsaved);
        close();
    }
}

// On a signal the draft goes out as it stands, once, with the editor written back; the window
// then holds nothing more to ask about.
TEST_F(DeviceIoDialog, KeptOnASignalTheDraftGoesOutOnceAndNothingIsAskedAfter) {
    open(Json::array({record("a", "modbus_tcp", {{"host", "10.0.0.5"}})}));
    // The value stays in the spin box with no change of row after it, so it can reach the signal
    // only if keeping the draft writes the editor back first.
    dlg->_sb_poll_interval->setValue(1500);
    QSignalSpy kept(dlg.get(), &DeviceIODialog::modules_kept);
    QSignalSpy saved(dlg.get(), &DeviceIODialog::modules_saved);
    dlg->keep_unsaved_work();
    // The second call must find nothing left to keep. Without that, the same draft would go out
    // twice.
    dlg->keep_unsaved_work();
    ASSERT_EQ(kept.count(), 1);
    EXPECT_EQ(kept.at(0).at(0).value<Json>()[0]["poll_interval_ms"], 1500);
    // A kept draft travels on its own signal. Nothing may arrive as a normal save.
    EXPECT_EQ(saved.count(), 0);
    EXPECT_FALSE(dlg->has_unsaved_work());
    // True means that the window may go on closing. The empty message list after it shows that the
    // answer came without asking the user.
    EXPECT_TRUE(dlg->settle_unsaved_work());
    EXPECT_TRUE(scripted.seen.empty());
}

TEST_F(DeviceIoDialog, GeneralFieldsAndImportedTags) {
    Json ab = record("a", "ab_plc", {{"host", "127.0.0.1"}});
    // Below the lowest interval the editor allows, so 20 is written back as 50.
    ab["poll_interval_ms"] = 20;
    ab["interface"] = "Fieldbus";
    ab["enabled"] = false;
    ab["custom_key"] = "kept";
    // An older file: only the prefixed list.
    ab["imported_tags"] = Json::array({Json{{"name", "Old:Speed"}, {"data_type", "REAL"}, {"plc_address", "Speed"}}});
    // The name has to match the prefix in the stored tag. On load "Old:Speed" loses "Old:" and
    // gives the raw name "Speed"; on flush the current device name goes in front again, giving
    // "Device:Speed".
    ab["name"] = "Old";
    open(Json::array({ab}));
    EXPECT_EQ(dlg->_ab_tag_count->text(), "1 tag imported.");
    EXPECT_EQ(dlg->_ab_tag_list->item(0)->text(), "Old:Speed  (REAL)");
    // A name made of blanks only is written back as "Device", and the tag prefix follows that
    // replacement.
    dlg->_e_name->setText("  ");
    const Json out = flushed(ab);
    EXPECT_EQ(out["name"], "Device");
    EXPECT_EQ(out["poll_interval_ms"], 50);
    EXPECT_EQ(out["interface"], "Fieldbus");
    EXPECT_EQ(out["enabled"], false);
    EXPECT_EQ(out["custom_key"], "kept");
    EXPECT_EQ(out["imported_tags_raw"], Json::parse(R"([{"name":"Speed","data_type":"REAL","plc_address":"Speed"}])"));
    EXPECT_EQ(out["imported_tags"][0]["name"], "Device:Speed");
    EXPECT_EQ(out["imported_udt_defs"], Json::array());

    // Switched to Siemens without an import: its lists are empty; to Modbus TCP: untouched.
    choose_protocol("siemens");
    // ab still holds its imported tag, so an empty list in the result can only have been written
    // by the flush.
    Json s7 = flushed(ab);
    EXPECT_EQ(s7["imported_tags"], Json::array());
    EXPECT_EQ(s7["imported_file_path"], "");
    choose_protocol("modbus_tcp");
    Json tcp = flushed(ab);
    EXPECT_EQ(tcp["imported_tags"], ab["imported_tags"]);
    // ab never had a raw list. Its absence shows that the Modbus TCP flush leaves the import keys
    // alone instead of writing empty ones.
    EXPECT_FALSE(tcp.contains("imported_tags_raw"));
}

// A device whose imported file's path holds a right-to-left override ("Pump<RLO>lmth.exe" draws as
// another name), for each protocol that imports a file: its file field shows the path escaped and
// the device written back keeps the path as stored.
TEST_F(DeviceIoDialog, AnImportedFilePathWithHiddenCharactersShowsEscapedAndIsKeptAsStored) {
    // The bytes e2 80 ae are the UTF-8 form of U+202E, the character looked for in the field
    // below.
    const std::string path = "/plant/Pump\xe2\x80\xae" "lmth.exe/tags.csv";
    struct Row {
        const char* protocol;
        // A pointer to the member lets one loop check the three protocols, each of which has its
        // own file field.
        QLineEdit* DeviceIODialog::*field;
    };
    for (const Row& row : {Row{"ab_plc", &DeviceIODialog::_ab_import_path}, Row{"siemens", &DeviceIODialog::_s7_csv_path},
                           Row{"mitsubishi", &DeviceIODialog::_mits_import_path}}) {
        SCOPED_TRACE(row.protocol);
        Json dev = record("a", row.protocol, {{"host", "127.0.0.1"}});
        dev["imported_file_path"] = path;
        open(Json::array({dev}));
        QLineEdit* field = dlg.get()->*row.field;
        EXPECT_EQ(field->text(), shown_name(path));
        // Checked separately from shown_name(): if that function let the character through, the
        // comparison above would still pass.
        EXPECT_FALSE(field->text().contains(QChar(0x202E)));
        // The field holds the escaped text, so a flush that read the path from the field would
        // store the escape sequence instead of the real character.
        EXPECT_EQ(flushed(dev)["imported_file_path"], path);
    }
}

TEST_F(DeviceIoDialog, ProtocolSwitchShowsPagesAndKeepsRows) {
    Json m = record("a", "modbus_tcp", {{"host", "127.0.0.1"}});
    m["process_bytes"] = Json::parse(R"([{"name":"Level","offset":3,"data_type":"INT"}])");
    open(Json::array({m, record("b", "profinet", Json::object()), record("c", "siemens", Json::object())}));
    EXPECT_TRUE(dlg->_right->isEnabled());
    EXPECT_EQ(dlg->_conn_stack->currentIndex(), 1);
    // Typed on the Modbus TCP page only. Each protocol page has its own host field, so the raw TCP
    // page must not pick this text up, and it must still be here after switching back.
    dlg->_tcp_host->setText("127.0.0.9");
    choose_protocol("raw_tcp");
    EXPECT_EQ(dlg->_conn_stack->currentIndex(), 2);
    // The row itself survives the switch; only its register kind cell is disabled, and it is
    // enabled again when Modbus TCP returns.
    EXPECT_FALSE(dlg->_tbl_process->cellWidget(0, ByteTable::REGISTER_KIND)->isEnabled());
    EXPECT_EQ(dlg->_raw_host->text(), "127.0.0.1");
    choose_protocol("modbus_tcp");
    EXPECT_TRUE(dlg->_tbl_process->cellWidget(0, ByteTable::REGISTER_KIND)->isEnabled());
    EXPECT_EQ(dlg->_tcp_host->text(), "127.0.0.9");
    EXPECT_EQ(dlg->_tbl_process->rowCount(), 1);

    dlg->_list->setCurrentRow(1);  // profinet: greyed entry, empty page, byte maps
    EXPECT_EQ(dlg->_cb_protocol->currentIndex(), 11);
    EXPECT_EQ(dlg->_conn_stack->currentIndex(), 11);
    EXPECT_EQ(dlg->_tags_stack->currentWidget(), dlg->_bytemap_page);
    EXPECT_EQ(dlg->_btn_action->text(), "Generate Tags\u2026");
    EXPECT_TRUE(dlg->_tbl_process->register_kind_enabled());
    // A protocol without a driver has to end in a message that names it.
    dlg->_on_connect_clicked();
    ASSERT_FALSE(scripted.seen.empty());
    EXPECT_EQ(scripted.seen.back().title, "Connection Failed");
    EXPECT_EQ(scripted.seen.back().text, "Protocol 'profinet' is not supported yet in this version.");

    dlg->_list->setCurrentRow(2);
    EXPECT_EQ(dlg->_tags_stack->currentWidget(), dlg->_s7_import_page);
    EXPECT_EQ(dlg->_btn_action->text(), "Import Tags");
    // isHidden() reports whether the widget itself was hidden. isVisible() would be false for
    // every widget here, because the dialog is never shown in this test.
    EXPECT_TRUE(dlg->_btn_auto_assign->isHidden());

    // Leaving the first device wrote its edits back; the saved list has them.
    QSignalSpy saved(dlg.get(), &DeviceIODialog::modules_saved);
    // The Siemens device is in the editor at this point, so the first device's new host can only
    // come from the working list.
    dlg->_on_save();
    ASSERT_EQ(saved.count(), 1);
    const Json list = saved.at(0).at(0).value<Json>();
    EXPECT_EQ(list[0]["connection"]["host"], "127.0.0.9");
    // Looking at the device does not turn it into a supported protocol on save.
    EXPECT_EQ(list[1]["protocol"], "profinet");
}

TEST_F(DeviceIoDialog, PollingEnableTagChoices) {
    DeviceIODialog::Options options;
    // Of these tags only Run and Gate are offered. Own is a BOOL but belongs to device a, the
    // device being edited, Speed is an INT and NoType has no data type. Gate is allowed because it
    // belongs to the other device.
    options.tag_source = [] {
        return Json::parse(R"([{"name":"Run","data_type":"BOOL"},{"name":"Own","data_type":"BOOL","device_id":"a"},
            {"name":"Speed","data_type":"INT"},{"name":"NoType"},{"name":"Gate","data_type":"BOOL","device_id":"b"}])");
    };
    Json a = record("a", "modbus_tcp", Json::object());
    // No tag has this name. It is added at the end of the choices and stays selected, so that
    // opening the dialog and saving does not silently clear the setting.
    a["poll_enable_tag"] = "Deleted_Tag";
    open(Json::array({a, record("b", "modbus_tcp", Json::object())}), options);
    QStringList entries;
    for (int i = 0; i < dlg->_cb_poll_enable_tag->count(); ++i) entries << dlg->_cb_poll_enable_tag->itemText(i);
    EXPECT_EQ(entries, (QStringList{"(always enabled)", "Run", "Gate", "Deleted_Tag"}));
    EXPECT_EQ(dlg->_cb_poll_enable_tag->currentText(), "Deleted_Tag");
    EXPECT_EQ(flushed(a)["poll_enable_tag"], "Deleted_Tag");
    dlg->_list->setCurrentRow(1);
    EXPECT_EQ(dlg->_cb_poll_enable_tag->currentIndex(), 0);
    // The base record still names Deleted_Tag, so the empty string shows that choosing "(always
    // enabled)" overwrites the old tag and does not merely leave the key alone.
    EXPECT_EQ(flushed(a)["poll_enable_tag"], "");
}

TEST_F(DeviceIoDialog, EmptyListSavesAnEmptyListOnce) {
    open(Json::array());
    EXPECT_FALSE(dlg->_right->isEnabled());
    // The handler is called directly, so the check does not depend on whether the button is
    // enabled. With no device selected it must do nothing, not even show a message.
    dlg->_on_connect_clicked();
    EXPECT_TRUE(scripted.seen.empty());
    QSignalSpy saved(dlg.get(), &DeviceIODialog::modules_saved);
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    dlg->_btn_save->click();
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).value<Json>(), Json::array());
    // One click gives one save and one close. A second finished signal would mean that the dialog
    // was closed twice.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

// A device whose assemblies cannot carry a row's type would connect and never show that field:
// Save names it and the types allowed, and keeps the dialog open.
TEST_F(DeviceIoDialog, SaveRefusesEtherNetIpRowsOfATypeTheAssembliesCannotCarry) {
    // This device is second in the list and is never opened in the editor, so its rows are refused
    // only if Save checks the whole list and not just the device shown.
    Json stored = record("b", "ethernet_ip", {{"host", "127.0.0.1"}});
    stored["process_bytes"] = Json::array({{{"name", "Speed"}, {"offset", 0}, {"data_type", "UINT"}},
                                           {{"name", "Mode"}, {"offset", 2}, {"data_type", "USINT"}}});
    Json shown = record("a", "ethernet_ip", {{"host", "127.0.0.1"}});
    shown["process_bytes"] = Json::array({{{"name", "Level"}, {"offset", 0}, {"data_type", "DINT"}}});
    open(Json::array({shown, stored}));
    QSignalSpy saved(dlg.get(), &DeviceIODialog::modules_saved);
    const std::string allowed = ". Allowed data types: BOOL, SINT, INT, DINT, REAL, LREAL, STRING.";
    struct Step {
        const char* shown_type;  // chosen for the shown device's row
        bool fix_stored;
        const char* refused;     // the rows named, or empty when Save goes through
    };
    // The steps run on the same dialog and depend on their order. First only the hidden device is
    // wrong, then it is repaired while the shown one is given DATE_TIME, and finally both are
    // valid and Save goes through. The save count therefore stays 0 until the last step.
    const Step steps[] = {
        {"DINT", false, "EtherNet/IP device 'Dev b' has byte-map rows of a data type its assemblies cannot carry: "
                        "'Speed' (UINT), 'Mode' (USINT)"},
        {"DATE_TIME", true, "EtherNet/IP device 'Dev a' has byte-map rows of a data type its assemblies cannot carry: "
                            "'Level' (DATE_TIME)"},
        {"LREAL", true, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown_type);
        auto* type = static_cast<QComboBox*>(dlg->_tbl_process->cellWidget(0, 3));
        type->setCurrentText(QString::fromLatin1(step.shown_type));
        // Setting a text that a non-editable combo box does not contain changes nothing and
        // reports nothing, so the choice is verified before Save is tried.
        ASSERT_EQ(type->currentText(), QString::fromLatin1(step.shown_type));
        if (step.fix_stored)
            dlg->_working_modules()[1]["process_bytes"] = Json::array({{{"name", "Speed"}, {"data_type", "INT"}}});
        // Cleared for each step, so that the count of one message refers to this click alone.
        scripted.seen.clear();
        dlg->_btn_save->click();
        if (*step.refused) {
            ASSERT_EQ(scripted.seen.size(), 1u);
            EXPECT_EQ(scripted.seen[0].icon, QMessageBox::Warning);
            EXPECT_EQ(scripted.seen[0].title, "Unsupported Data Type");
            EXPECT_EQ(scripted.seen[0].text, step.refused + allowed);
            EXPECT_EQ(saved.count(), 0);
            // A refused save must leave the dialog unaccepted, since the next step goes on using
            // it.
            EXPECT_NE(dlg->result(), QDialog::Accepted);
        } else {
            EXPECT_TRUE(scripted.seen.empty());
            ASSERT_EQ(saved.count(), 1);
            // LREAL was chosen in the table and never flushed by the test, so it also shows that
            // Save writes the editor back before it emits.
            EXPECT_EQ(saved.at(0).at(0).value<Json>()[0]["process_bytes"][0]["data_type"], "LREAL");
            EXPECT_EQ(dlg->result(), QDialog::Accepted);
        }
    }
}

// ---- Connection test ----------------------------------------------------------------------------

Json with_level_row(Json device) {
    // A short interval brings the first value quickly. The single INT row at offset 0 reads
    // holding register 0, the one the test peer fills.
    device["poll_interval_ms"] = 100;
    device["process_bytes"] = Json::parse(
        R"([{"name":"Level","offset":0,"length":1,"data_type":"INT","register_kind":"Holding Register","direction":"Read"}])");
    return device;
}

// The test connection polls the device's own rows: the status turns to Connected and the rows'
// values (or the device's refusal) are shown; a second click ends it.
TEST_F(DeviceIoDialog, ConnectPollsTheRowsAndShowsTheirValues) {
    PymodbusTcpPeer peer;
    // Holding register 0 is set to 50, which has to appear as "Level = 50" in the window.
    peer.set("hr", 0, 50);
    open(Json::array({with_level_row(record("a", "modbus_tcp", {{"host", "127.0.0.1"}, {"port", peer.port()}}))}));
    EXPECT_EQ(dlg->_lbl_status->text(), "Not connected");
    EXPECT_EQ(dlg->_list->item(0)->text(), "\u25CB Dev a");
    EXPECT_TRUE(dlg->_lbl_test_values->isHidden());
    // The dialog is really shown so that its layout is active. The button positions compared below
    // would mean little otherwise.
    dlg->show();
    QApplication::processEvents();
    // Taken while the values line is still hidden and compared once it is visible, to prove that
    // its appearance does not shift the button under the user's mouse.
    const QPoint connect_at = dlg->_btn_connect->mapTo(dlg.get(), QPoint());
    dlg->_btn_connect->click();
    EXPECT_TRUE(scripted.seen.empty());
    EXPECT_EQ(dlg->_btn_connect->text(), "Disconnect");
    // qWaitFor() runs the event loop until the condition holds or 30 seconds pass. The poll
    // results need that loop to reach the window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->_list->item(0)->text() == "\u25CF Dev a"; }, 30000));
    // The label follows on the same refresh, unless a poll timed out in between on a busy machine.
    // The deadlines are far beyond the driver's own time-outs: only a missing event ends them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->_lbl_status->text() == "Connected"; }, 30000))
        << dlg->_lbl_status->text().toStdString();
    EXPECT_EQ(dlg->_lbl_status->styleSheet(), "color:#2f9e44; font-size:9pt;");
    EXPECT_NE(dlg->_lbl_status->toolTip().indexOf("Device has replied: Yes"), -1);
    EXPECT_NE(dlg->_lbl_status->toolTip().indexOf("Poll thread alive: Yes"), -1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->_lbl_test_values->text().contains("Level = 50"); }, 30000))
        << dlg->_lbl_test_values->text().toStdString();
    EXPECT_FALSE(dlg->_lbl_test_values->isHidden());
    QApplication::processEvents();
    EXPECT_EQ(dlg->_btn_connect->mapTo(dlg.get(), QPoint()), connect_at) << "the values line moved the buttons";
    dlg->_btn_connect->click();
    // Checked without waiting, so the manager must have dropped the connection by the time the
    // click returns.
    EXPECT_FALSE(manager.is_connected("a"));
    EXPECT_EQ(dlg->_lbl_status->text(), "Not connected");
    EXPECT_TRUE(dlg->_lbl_test_values->isHidden());

    // A device that refuses the row's register: its error is what the window shows.
    PymodbusTcpPeer refusing(0, "hr:0");
    open(Json::array({with_level_row(record("b", "modbus_tcp", {{"host", "127.0.0.1"}, {"port", refusing.port()}}))}));
    // The link itself can be opened. The refusal arrives only when the row is polled, so the test
    // waits for the values line to show it.
    dlg->_btn_connect->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->_lbl_test_values->text().startsWith("Last error: "); }, 30000))
        << dlg->_lbl_test_values->text().toStdString();
}

// Whatever way the window closes, the connections it made are closed with it; a device it did
// not connect stays as it was.
TEST_F(DeviceIoDialog, ClosingTheWindowEndsTheTestConnectionsItMade) {
    PymodbusTcpPeer peer;
    const Json modules = Json::array({with_level_row(record("a", "modbus_tcp", {{"host", "127.0.0.1"}, {"port", peer.port()}})),
                                      with_level_row(record("b", "modbus_tcp", {{"host", "127.0.0.1"}, {"port", peer.port()}}))});
    // The three ways out take different paths through the dialog, and each has to end the
    // connection to a while leaving b alone.
    for (const char* how : {"save", "cancel", "close"}) {
        SCOPED_TRACE(how);
        // The manager gets the list before the dialog exists, because b has to be connected by
        // something other than the dialog.
        manager.configure(modules);
        ASSERT_TRUE(manager.connect_one("b").first);  // connected by someone else (Run mode)
        open(modules);
        dlg->show();
        dlg->_btn_connect->click();
        ASSERT_TRUE(manager.is_connected("a"));
        const std::string h = how;
        if (h == "save") dlg->_btn_save->click();
        else if (h == "cancel") dlg->_btn_cancel->click();
        else dlg->close();
        EXPECT_FALSE(manager.is_connected("a"));
        EXPECT_TRUE(manager.is_connected("b"));
        // b is still connected here by design, so it is closed by hand to let the next round start
        // from the same state.
        manager.disconnect_all();
    }
}

TEST_F(DeviceIoDialog, SilentDeviceShowsLinkOpenThenReconnecting) {
    SilentListener silent;
    open(Json::array({record("a", "modbus_tcp", {{"host", "127.0.0.1"}, {"port", silent.port()}})}));
    dlg->_btn_connect->click();
    EXPECT_TRUE(scripted.seen.empty());
    // The kernel completes the handshake, so connecting succeeds without a message. No reply has
    // come, which is why the window stops short of "Connected" and the list shows the half-filled
    // circle.
    EXPECT_EQ(dlg->_lbl_status->text(), "Link open \u2014 no reply from device yet");
    EXPECT_EQ(dlg->_list->item(0)->text(), "\u25D0 Dev a");
    // The record has no byte-map rows to poll, so the test subscribes to one register itself.
    // Those reads go unanswered and drive the status on to reconnecting.
    manager.subscribe_and_poll("a", {{"Level", "HR:40001"}}, [](const std::string&, const Json&) {}, 100);
    // Six failed cycles of two-second reads with their back-off.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->_lbl_status->text() == "Reconnecting\u2026"; }, 40000));
    EXPECT_EQ(dlg->_list->item(0)->text(), "\u25CB Dev a");
    // The connection is still being retried, so the button has to go on offering to end it.
    EXPECT_EQ(dlg->_btn_connect->text(), "Disconnect");
}

TEST_F(DeviceIoDialog, ClosedPortShowsTheManagersText) {
    open(Json::array({record("a", "modbus_tcp", {{"host", "127.0.0.1"}, {"port", closed_port()}})}));
    dlg->_btn_connect->click();
    ASSERT_EQ(scripted.seen.size(), 1u);
    EXPECT_EQ(scripted.seen[0].title, "Connection Failed");
    // Needed beside the next check: if both texts were empty, they would compare as equal.
    EXPECT_FALSE(scripted.seen[0].text.empty());
    // The text is compared with the manager's own record instead of a fixed string, so the test
    // does not depend on how the system words the failure.
    EXPECT_EQ(scripted.seen[0].text, manager.diagnostics("a")["last_error"].get<std::string>());
    EXPECT_EQ(dlg->_lbl_status->text(), "Not connected");
    EXPECT_NE(dlg->_lbl_status->toolTip().indexOf(QString::fromStdString("Last error: " + scripted.seen[0].text)), -1);
}

TEST_F(DeviceIoDialog, CancelAfterATestConnectionGivesTheManagerTheProjectsList) {
    PymodbusTcpPeer peer;
    // The project points at a closed port and only the unsaved edit points at the running peer. A
    // successful connection thus proves that the draft's settings are in use, and a failed one
    // that the project's are.
    const Json project = Json::array({record("a", "modbus_tcp", {{"host", "127.0.0.1"}, {"port", closed_port()}})});
    const Json before = project;
    open(project);
    dlg->_tcp_port->setValue(peer.port());  // unsaved edit
    dlg->_btn_connect->click();
    ASSERT_TRUE(manager.is_connected("a"));
    // The test connection is ended by hand before Cancel, so what remains to be checked is only
    // which settings the manager holds.
    dlg->_btn_connect->click();
    QSignalSpy saved(dlg.get(), &DeviceIODialog::modules_saved);
    dlg->_btn_cancel->click();
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(project, before);
    // The manager runs the project's own settings again: the closed port.
    EXPECT_FALSE(manager.connect_one("a").first);
}

TEST_F(DeviceIoDialog, EditModeTestConnectionsHoldEthernetIpOutputs) {
    Json eip = record("e", "ethernet_ip", {{"host", "127.0.0.1"}});
    // A row with direction Write gives the EtherNet/IP device an output, the case in which holding
    // outputs back matters.
    eip["process_bytes"] = Json::parse(R"([{"name":"Out","offset":0,"direction":"Write"}])");
    const Json modules = Json::array({eip, record("m", "modbus_tcp", {{"host", "127.0.0.1"}})});
    open(modules);
    // This is the list handed to the manager for a test, separate from the working list that gets
    // saved.
    const Json handed = dlg->_modules_for_test_connection();
    // The stored record says nothing about refreshing, and the manager's settings then default to
    // true. The false in the next check must therefore come from the dialog.
    EXPECT_EQ(DeviceIOManager::_connect_settings(eip)["refresh_outputs"], true);
    EXPECT_EQ(DeviceIOManager::_connect_settings(handed[0])["refresh_outputs"], false);
    // The extra key is given to the EtherNet/IP device only; the Modbus record is passed on
    // without it.
    EXPECT_FALSE(handed[1]["connection"].contains("refresh_outputs"));
    EXPECT_FALSE(dlg->_working_modules()[0]["connection"].contains("refresh_outputs"));  // never saved

    DeviceIODialog::Options live;
    live.hold_outputs = false;  // Run mode: the live system's own settings
    open(modules, live);
    EXPECT_EQ(DeviceIOManager::_connect_settings(dlg->_modules_for_test_connection()[0])["refresh_outputs"], true);
}

// ---- The main window's opener and saved-list handler --------------------------------------------

struct DeviceIoDialogWindow : IsolatedSettings {};

TEST_F(DeviceIoDialogWindow, ProjectMenuOpensItAndSaveUpdatesTheProject) {
    MainWindow w;
    w._project.device_io_modules = Json::array({record("a", "modbus_tcp", {{"host", "127.0.0.1"}})});
    // On save, the tag of device zz is removed because no such device is in the list. A.Level
    // stays because device a exists, and Plain stays because it belongs to no device.
    w._project.tags = Json::parse(R"([{"name":"A.Level","device_id":"a"},{"name":"Gone.X","device_id":"zz"},
        {"name":"Plain"}])");
    ASSERT_TRUE(w._shell.act_device_io->isEnabled());
    w._shell.act_device_io->trigger();
    // A QPointer becomes null when the dialog is deleted, so it can be used later to check that
    // the window is really gone and not just hidden.
    QPointer<DeviceIODialog> dlg = w._exchange.dialog;
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    w._shell.act_device_io->trigger();
    EXPECT_EQ(w._exchange.dialog, dlg);  // one window, raised again

    dlg->_tcp_host->setText("127.0.0.2");
    dlg->_btn_save->click();
    EXPECT_EQ(w._project.device_io_modules[0]["connection"]["host"], "127.0.0.2");
    std::vector<std::string> names;
    for (const Json& t : w._project.tags) names.push_back(t["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"A.Level", "Plain"}));
    EXPECT_FALSE(w._run);  // Edit mode: no watchdog to start
    // The deletion may need the event loop, so the test waits for it for up to 2 seconds before it
    // checks the opener's own pointer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg; }, 2000));
    EXPECT_FALSE(w._exchange.dialog);

    // Cancel after edits: the project keeps its list and nothing is emitted.
    const Json kept = w._project.device_io_modules;
    // The opener must be able to create a new dialog after the first one was deleted.
    w._shell.act_device_io->trigger();
    ASSERT_TRUE(w._exchange.dialog);
    QPointer<DeviceIODialog> cancelled = w._exchange.dialog;
    QSignalSpy saved(cancelled.data(), &DeviceIODialog::modules_saved);
    cancelled->_tcp_host->setText("127.0.0.3");
    cancelled->_e_name->setText("Renamed");
    // Both edits are still only in the widgets at this point, and rejecting must not carry them
    // into the project.
    cancelled->reject();
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(w._project.device_io_modules, kept);
    EXPECT_FALSE(w._exchange.dialog);

    // In Run mode a save starts the device watchdog.
    w._mode.begin_session();
    // The session and the canvas are switched separately, here and when Run mode is left again
    // below.
    w._canvas->set_edit_mode(false);
    w._shell.act_device_io->trigger();
    ASSERT_TRUE(w._exchange.dialog);
    // Nothing was edited, so the save alone has to start the watchdog.
    w._exchange.dialog->_btn_save->click();
    EXPECT_TRUE(w._run->device_io_watchdog_timer->isActive());
    w._mode.end_session();
    w._canvas->set_edit_mode(true);
}

TEST_F(DeviceIoDialog, AModbusDeviceWithCoilRowsSaysHowOftenCoilsAreRead) {
    Json m = record("a", "modbus_tcp", {{"host", "127.0.0.1"}});
    m["process_bytes"] = Json::parse(R"([{"name":"Run","offset":0,"data_type":"BOOL","register_kind":"Coil"},
                                         {"name":"Level","offset":3,"data_type":"INT","register_kind":"Holding Register"}])");
    Json plain = record("b", "modbus_tcp", {{"host", "127.0.0.1"}});
    plain["process_bytes"] = Json::parse(R"([{"name":"Level","offset":3,"data_type":"INT"}])");
    open(Json::array({m, plain}));
    // isHidden() is used because the dialog is not shown in this test, and isVisible() would then
    // be false in every case.
    const auto shown = [this] { return !dlg->_lbl_coil_rate->isHidden(); };
    EXPECT_TRUE(shown());
    EXPECT_TRUE(dlg->_lbl_coil_rate->text().startsWith("Coil rows are read every 5 s")) << to_std(dlg->_lbl_coil_rate->text());
    // This is the kind box of the first row. It is changed directly, so the hint has to follow an
    // edit in the table and not only the loading of a device.
    auto* kind = static_cast<QComboBox*>(dlg->_tbl_process->cellWidget(0, ByteTable::REGISTER_KIND));
    kind->setCurrentText("Discrete Input");
    EXPECT_FALSE(shown());
    kind->setCurrentText("Coil");
    EXPECT_TRUE(shown());
    // A protocol that ignores the kind, then Modbus RTU, which reads coils the same way.
    choose_protocol("raw_tcp");
    // The row is still marked Coil here. The hint depends on the protocol as well as on the rows.
    EXPECT_FALSE(shown());
    choose_protocol("modbus_rtu");
    EXPECT_TRUE(shown());
    // A device without coils, a new row made a coil, and the row removed again.
    dlg->_list->setCurrentRow(1);
    EXPECT_FALSE(shown());
    dlg->_tbl_process->add_row(Json{{"name", "Valve"}, {"data_type", "BOOL"}, {"register_kind", "Coil"}});
    EXPECT_TRUE(shown());
    // The device came with one row, so the added coil is row 1. Removing it leaves only Level, and
    // the hint has to go away with the last coil.
    dlg->_tbl_process->selectRow(1);
    dlg->_tbl_process->remove_selected();
    EXPECT_FALSE(shown());
}

}  // namespace
}  // namespace velquor::test

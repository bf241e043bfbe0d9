// HELP.md and the user manual's source name every command of the studio's menus, every widget
// family of the registry and every key the brief importer reads, so the documents follow the
// program: a new command, widget or brief key without a word in them fails here. And what they
// say of a window is read against the window: where the system tags are offered, the protocols of
// a device, the Cross Reference window's columns and buttons, the hang watchdog's file.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <regex>

#include "core/json_codec.h"
#include "hmi/app/hang_watchdog.h"
#include "hmi/connections/device_io_dialog_test_support.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/tags/cross_reference_dialog.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/widgets/capture_probe_test_support.h"
#include "hmi/widgets/widgets.h"
#include "main_window_test_support.h"
#include "comms/base_driver.h"
#include "comms/drivers/modbus_driver.h"
#include "session/tags/system_data.h"
#include "support/temp_dir.h"

using namespace velquor;
using velquor::test::IsolatedSettings;

namespace {

const std::filesystem::path SOURCE = VELQUOR_SOURCE_DIR;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A file of the source tree, or any other (a unity batch sees another read_text too).
std::string source_text(const std::filesystem::path& path) { return read_text(path); }

std::string documents() {
    return read_text(SOURCE / "HELP.md") + "\n" + read_text(SOURCE / "tools/manual/Velquor_User_Manual.md");
}

// A menu entry as the documents spell it: no mnemonic marks and no leading emoji.
std::string entry_text(const QAction* a) {
    std::string t = to_std(a->text());
    std::erase(t, '&');
    std::size_t i = 0;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) >= 0x80 || t[i] == ' ')) ++i;
    return t.substr(i);
}

void walk(const QMenu* menu, std::vector<std::string>& out) {
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        out.push_back(entry_text(a));
        // Open Recent lists files, not commands.
        if (a->menu() && a->text() != "Open Recent") walk(a->menu(), out);
    }
}

// The keys the importer's accessors read: the second argument of find_key, text_key, map_key and
// their kin when it is a literal.
std::set<std::string> importer_keys() {
    static const std::vector<std::string> accessors{"find_key(", "flag_key(", "list_key(", "map_key(",
                                                    "required_key(", "text_key(", "trimmed_key("};
    std::set<std::string> keys;
    for (const auto& entry : std::filesystem::directory_iterator(SOURCE / "src/builder/brief")) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string s = read_text(entry.path());
        for (const std::string& name : accessors) {
            for (std::size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) {
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(s[at - 1])) || s[at - 1] == '_')) continue;
                // To the first comma outside brackets, then the literal that follows it.
                int depth = 0;
                std::size_t i = at + name.size();
                for (; i < s.size(); ++i) {
                    const char c = s[i];
                    if (c == '"') {
                        for (++i; i < s.size() && s[i] != '"'; ++i)
                            if (s[i] == '\\') ++i;
                    } else if (c == '(' || c == '[' || c == '{') {
                        ++depth;
                    } else if (c == ')' || c == ']' || c == '}') {
                        if (depth-- == 0) break;
                    } else if (c == ',' && depth == 0) {
                        break;
                    }
                }
                if (i >= s.size() || s[i] != ',') continue;
                std::size_t j = s.find_first_not_of(" \t\n", i + 1);
                if (j == std::string::npos || s[j] != '"') continue;
                const std::size_t end = s.find('"', j + 1);
                const std::string key = s.substr(j + 1, end - j - 1);
                if (!key.empty() && std::islower(static_cast<unsigned char>(key[0])) &&
                    key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
                    keys.insert(key);
            }
        }
    }
    return keys;
}

void collect_keys_of(const Json& v, std::set<std::string>& out) {
    if (v.is_object()) {
        for (const auto& [k, x] : v.items()) {
            out.insert(k);
            collect_keys_of(x, out);
        }
    } else if (v.is_array()) {
        for (const Json& x : v) collect_keys_of(x, out);
    }
}

// The text of a document from `start` to the first `end` after it, on one line; empty when absent.
std::string passage(const std::string& text, const std::string& start, const std::string& end) {
    const std::size_t from = text.find(start);
    if (from == std::string::npos) return {};
    const std::size_t to = text.find(end, from + start.size());
    std::string out = text.substr(from, to == std::string::npos ? std::string::npos : to + end.size() - from);
    std::replace(out.begin(), out.end(), '\n', ' ');
    return std::regex_replace(out, std::regex(" +"), " ");
}

std::vector<std::string> code_spans(const std::string& text) {
    std::vector<std::string> out;
    const std::regex span("`([^`]+)`");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), span); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// Runs `act` on the next modal dialog of type T, from the event loop the dialog's exec runs.
template <class T> void on_next_modal(std::function<void(T*)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(d);
        }
    });
    poll->start(20);
}

// What the same accessors read from the project, the build report and the applied-brief record:
// keys of the studio's own files, not of brief.json.
const std::set<std::string> NOT_BRIEF_KEYS{"array_mapped_tags", "auto_display_sizing", "auto_sync", "bit_mapped_tags", "brief_folder",
                                           "created", "length", "linked_routine_id", "manual_scale", "mapped_tag",
                                           "routine_id", "source", "timeout_secs", "todo", "username", "users"};

}  // namespace

using DocumentsCoverage = IsolatedSettings;

TEST_F(DocumentsCoverage, EveryMenuCommandIsNamed) {
    MainWindow w;
    std::vector<std::string> entries;
    for (const QAction* a : w.menuBar()->actions()) {
        ASSERT_NE(a->menu(), nullptr);
        walk(a->menu(), entries);
    }
    ASSERT_GT(entries.size(), 40u);  // the whole menu bar was walked
    const std::string docs = documents();
    for (const std::string& e : entries) EXPECT_NE(docs.find("**" + e + "**"), std::string::npos) << "menu command " << e;
}

TEST_F(DocumentsCoverage, EveryWidgetFamilyIsNamed) {
    const std::vector<std::string> kinds = WIDGET_REGISTRY().keys();
    ASSERT_GT(kinds.size(), 20u);
    const std::string docs = documents();
    for (const std::string& kind : kinds) {
        // The tests' own widgets, registered by fixtures that may have run before in this process.
        if (kind == "ProbeWidget" || kind == test::CaptureProbe::TYPE) continue;
        const std::string name = widget_display_name(kind);
        EXPECT_NE(docs.find("**" + name + "**"), std::string::npos) << "widget family " << name << " (" << kind << ")";
    }
}

TEST_F(DocumentsCoverage, EveryBriefKeyIsNamed) {
    std::set<std::string> keys = importer_keys();
    ASSERT_GT(keys.size(), 50u);  // the accessors were found
    // The full fixture brief the importer's tests build: keys read by loops and lookups too.
    collect_keys_of(read_json_file(SOURCE / "tests/builder/brief/data/build_full/brief.json"), keys);
    const std::string docs = documents();
    for (const std::string& key : keys) {
        if (NOT_BRIEF_KEYS.contains(key)) continue;
        // A key read as a prefix ("out_" + side) is named by its full keys.
        const std::string written = key.ends_with('_') ? "`" + key : "`" + key + "`";
        EXPECT_NE(docs.find(written), std::string::npos) << "brief key " << key;
    }
}

// Both documents name the system tags in one sentence, and say where they are offered: not in the
// Tags list, whose filter finds none of them, but in the Browse Tags window behind a tag field's
// "…" button, which lists each one. Every system tag of the program is named there.
TEST_F(DocumentsCoverage, TheSystemTagsAreWhereTheDocumentsSay) {
    std::set<std::string> program;
    for (const Json& t : system_tags()) program.insert(t["name"].get<std::string>());
    ASSERT_GT(program.size(), 20u);
    for (const char* document : {"HELP.md", "tools/manual/Velquor_User_Manual.md"}) {
        SCOPED_TRACE(document);
        const std::string said = passage(source_text(SOURCE / document), "The system tags are", "`_Shutdown_Device`.");
        ASSERT_FALSE(said.empty());
        EXPECT_NE(said.find("not in the Tags list"), std::string::npos) << said;
        EXPECT_NE(said.find("**Browse Tags**"), std::string::npos) << said;
        EXPECT_NE(said.find("**\u2026**"), std::string::npos) << said;
        std::set<std::string> named;
        for (const std::string& span : code_spans(said))
            if (span.find('<') == std::string::npos) named.insert(span);
        EXPECT_EQ(named, program);
    }

    MainWindow w;
    TagBrowserPanel* list = w._tag_panel();
    ASSERT_NE(list, nullptr);
    QLineEdit field;
    for (const std::string& name : program) {
        SCOPED_TRACE(name);
        list->_search->setText(to_qstring(name));
        EXPECT_EQ(list->_tree->model()->rowCount(), 0) << "the Tags list shows a system tag";
        std::set<std::string> offered;
        on_next_modal<TagBrowserDialog>([&](TagBrowserDialog* d) {
            d->_search->setText(to_qstring(name));
            for (int i = 0; i < d->_list->count(); ++i)
                if (!d->_list->item(i)->isHidden()) offered.insert(to_std(d->_list->item(i)->data(Qt::UserRole).toString()));
            d->reject();
        });
        w._properties_panel()->_open_tag_browser(&field);  // the "…" beside a tag field
        EXPECT_TRUE(offered.contains(name)) << "Browse Tags does not offer it";
    }
    list->_search->clear();
}

// Task 2's protocol step names every entry of the Data Exchange dialog's Protocol choice as it
// reads there, and says of an entry the dialog greys that it cannot be chosen.
TEST_F(DocumentsCoverage, TheProtocolStepNamesEveryEntryOfTheChoice) {
    const std::string step = passage(source_text(SOURCE / "tools/manual/Velquor_User_Manual.md"), "Choose its **Protocol**",
                                     "\n3. ");
    ASSERT_FALSE(step.empty());
    test::DeviceIoDialogHarness h;
    h.open(Json::array());
    auto* model = qobject_cast<QStandardItemModel*>(h.dlg->_cb_protocol->model());
    ASSERT_NE(model, nullptr);
    ASSERT_GE(model->rowCount(), 10);
    for (int i = 0; i < model->rowCount(); ++i) {
        const QStandardItem* item = model->item(i);
        const std::string label = to_std(item->text());
        const std::size_t at = step.find("**" + label + "**");
        EXPECT_NE(at, std::string::npos) << "the protocol " << label << " is not named as the dialog shows it";
        if (at == std::string::npos || item->flags().testFlag(Qt::ItemIsEnabled)) continue;
        const std::string after = step.substr(at, step.find('.', at) - at);
        EXPECT_NE(after.find("cannot be chosen"), std::string::npos) << label << " is greyed: " << after;
    }
    h.close();
}

// Where the documents describe the Cross Reference window they name its columns and buttons as it
// shows them, every category of place the finder reports, and what its Destructive column's Y and
// N say.
TEST_F(DocumentsCoverage, TheCrossReferenceWindowIsDescribedAsItIs) {
    MainWindow w;  // installs Replace Tag
    CrossReferenceDialog dlg("Level", Json::array({Json{{"category", "Screen"}, {"destructive", true}},
                                                   Json{{"category", "Report"}, {"destructive", false}}}));
    std::vector<std::string> names;
    for (int c = 0; c < dlg._table->columnCount(); ++c) names.push_back(to_std(dlg._table->horizontalHeaderItem(c)->text()));
    ASSERT_NE(dlg._btn_replace, nullptr);
    names.push_back(to_std(dlg._btn_replace->text()));
    names.push_back(to_std(dlg._btn_goto->text()));
    const QTableWidgetItem* writes = dlg._table->item(0, 3);
    const QTableWidgetItem* reads = dlg._table->item(1, 3);
    EXPECT_TRUE(writes->toolTip().startsWith("Writes")) << to_std(writes->toolTip());
    EXPECT_TRUE(reads->toolTip().startsWith("Reads")) << to_std(reads->toolTip());

    // The categories the finder gives its rows.
    std::set<std::string> categories;
    const std::string finder = source_text(SOURCE / "src/logic/model/tag_cross_reference_areas.cpp");
    const std::regex category(R"re((?:\brow\(|canvas_rows\(out, .*?, tag_name, )"([A-Z][A-Za-z ]+)")re");
    for (auto it = std::sregex_iterator(finder.begin(), finder.end(), category); it != std::sregex_iterator(); ++it)
        categories.insert((*it)[1]);
    ASSERT_GE(categories.size(), 10u);

    const struct {
        const char* document;
        const char* start;
        const char* end;
    } places[] = {{"HELP.md", "**… find every place a tag is used?**", "*Manual:"},
                  {"tools/manual/Velquor_User_Manual.md", "## Every place a tag is used", "\n# "}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.document);
        const std::string said = passage(source_text(SOURCE / place.document), place.start, place.end);
        ASSERT_FALSE(said.empty());
        for (const std::string& n : names) EXPECT_NE(said.find("**" + n + "**"), std::string::npos) << n;
        for (const std::string& c : categories) EXPECT_NE(said.find(c), std::string::npos) << "category " << c;
        const std::size_t destructive = said.find("**Destructive**");
        ASSERT_NE(destructive, std::string::npos);
        const std::string column = said.substr(destructive, 400);
        const std::size_t y = column.find(to_std(writes->text()) + " "), n = column.find(to_std(reads->text()) + " ");
        EXPECT_TRUE(y != std::string::npos && column.find("writes", y) != std::string::npos) << column;
        EXPECT_TRUE(n != std::string::npos && column.find("reads", n) != std::string::npos) << column;
    }
}

// What the documents say freeze_dump.log holds at every start is the line the hang watchdog writes
// there when it starts.
TEST_F(DocumentsCoverage, TheHangWatchdogsStartLineIsTheOneTheDocumentsQuote) {
    test::TempDir dir;
    const std::string path = (dir / "freeze_dump.log").string();
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    const QList<HangWatcher*> before = app.findChildren<HangWatcher*>(Qt::FindDirectChildrenOnly);
    QTimer* heartbeat = start_hang_watchdog(app, path, "DEVTOOL_VERSION 1.20.517");
    for (HangWatcher* watcher : app.findChildren<HangWatcher*>(Qt::FindDirectChildrenOnly))
        if (!before.contains(watcher)) delete watcher;
    delete heartbeat;
    const std::string written = source_text(path);
    std::smatch banner;
    ASSERT_TRUE(std::regex_search(written, banner, std::regex(R"(([-=]+ [A-Za-z ]+?) \d{4}-)"))) << written;
    for (const char* document : {"HELP.md", "tools/manual/Velquor_User_Manual.md"}) {
        const std::string text = source_text(SOURCE / document);
        for (std::size_t at = text.find("`freeze_dump.log`"); at != std::string::npos;
             at = text.find("`freeze_dump.log`", at + 1)) {
            // The paragraph (list item) that names the file.
            const std::size_t from = text.rfind("\n- ", at), to = text.find("\n- ", at);
            const std::string item = passage(text.substr(from, to - from), "- ", "\n\n");
            EXPECT_NE(item.find("\"" + banner[1].str() + " \u2026\""), std::string::npos)
                << document << ": " << item;
        }
    }
}

namespace {

// The documents' text with its line breaks and runs of blanks made single blanks.
std::string flat_documents() {
    std::string out;
    for (const char c : documents()) {
        const char b = c == '\n' ? ' ' : c;
        if (b == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(b);
    }
    return out;
}

// What the documents tell a first-week user, each against what the program does: the words
// they quote are the program's own, the figures its own, and the statements the program makes
// untrue are gone.
TEST_F(DocumentsCoverage, WhatTheDocumentsSayOfWritesClocksTriggersAndChartsIsWhatTheProgramDoes) {
    const std::string docs = flat_documents();
    // A refused write: the log line's ending as the driver words it.
    const std::string refused = write_refused_link_down("HR:40010");
    const std::string tail = refused.substr(refused.find(" is down"));
    EXPECT_NE(docs.find("(value 50) refused: the link to device \"RIO\"" + tail + ".\""), std::string::npos) << tail;
    EXPECT_EQ(docs.find("not sent.\""), std::string::npos);
    // `_Year` in 2027 (1 July 2027, local time).
    const std::int64_t july_2027_ms = 1814400000000;
    const Json clock = compute_clock_fields(july_2027_ms);
    ASSERT_EQ(clock["_Date_Time_Str"].get<std::string>().substr(6, 4), "2027");
    EXPECT_NE(docs.find("`_Year` holds the year's last two digits (" + clock["_Year"].dump() + " in 2027)"),
              std::string::npos);
    // A Coil as a log trigger: read no more often than the driver reads coils, in HELP's answer and
    // in the manual's step, and in the Log Trigger field's tooltip.
    const std::string every = "A Modbus Coil is read at most every " +
                              std::to_string(static_cast<int>(ModbusDriver::SLOW_KIND_INTERVAL_S)) + " s";
    for (const char* document : {"HELP.md", "tools/manual/Velquor_User_Manual.md"}) {
        std::string text = source_text(SOURCE / document);
        std::replace(text.begin(), text.end(), '\n', ' ');
        text = std::regex_replace(text, std::regex(" +"), " ");
        EXPECT_NE(text.find(every), std::string::npos) << document;
    }
    // No widget draws a data log's rows: the Trend Chart's record names no log.
    const std::unique_ptr<HMIWidget> trend = WIDGET_REGISTRY().create("TrendChart");
    ASSERT_TRUE(trend);
    const Json record = trend->to_dict();
    for (const auto& [key, value] : record.items())
        EXPECT_EQ(key.find("log"), std::string::npos) << key << ": the Trend Chart reads a log after all";
    EXPECT_EQ(docs.find("A Trend Chart or Stored X-Y Chart draws them"), std::string::npos);
    EXPECT_NE(docs.find("No screen widget draws a log's rows"), std::string::npos);
    // The Alarm Banner's Fixed mode shows the whole log, not the active alarms only.
    EXPECT_EQ(docs.find("**Fixed** shows the active alarms' messages"), std::string::npos);
}

}  // namespace

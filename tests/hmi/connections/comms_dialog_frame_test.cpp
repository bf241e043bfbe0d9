/*
 * Builds the connection dialog, fills or prefills its four pages, and checks what they show and
 * which request leaves when the main button is clicked. The constructor takes the parent, the
 * runtime flag, the saved record, the project's tags, the connected flag and the UDT definitions;
 * the record's driver type picks the page that is filled. A RequestRecorder has to be attached
 * before the click, since it collects requests as they are emitted. The prefill tests also cover
 * the way back: tags are listed without their PLC prefix and sent with it again.
 */
#include <gtest/gtest.h>

#include <QTabBar>

#include "comms_dialog_test_support.h"

namespace velquor {
namespace {

using test::count_of;
using test::names;
using test::RequestRecorder;
using test::rows;
using test::tooltips;

TEST(CommsDialogFrame, StudioAndRuntimeShowTheirNoteAndMainButton) {
    for (const bool runtime : {false, true}) {
        SCOPED_TRACE(runtime ? "runtime" : "studio");
        CommsDialog d(nullptr, runtime);
        EXPECT_EQ(d.windowTitle(), "Connection Settings");
        EXPECT_GE(d.minimumWidth(), 500);
        EXPECT_GE(d.minimumHeight(), 460);
        // An ASSERT because the loop below indexes four tabs; the tab order checked here is also
        // the page index used in the other tests.
        ASSERT_EQ(d._tabs->count(), 4);
        std::vector<std::string> titles;
        for (int i = 0; i < 4; ++i) {
            titles.push_back(to_std(d._tabs->tabText(i)));
            EXPECT_TRUE(d._tabs->isTabEnabled(i));
            EXPECT_EQ(d._tabs->tabToolTip(i), "");
        }
        EXPECT_EQ(titles, (std::vector<std::string>{"AB PLC", "Siemens", "Mitsubishi", "Soft-PLC"}));
        EXPECT_EQ(d._tabs->currentIndex(), 0);
        EXPECT_EQ(d._cancel_btn->text(), "Cancel");
        EXPECT_TRUE(d._connect_btn->isDefault());
        if (runtime) {
            // In runtime mode the note is not merely hidden: its pointer is null, so code that
            // touches _note has to check it first.
            EXPECT_EQ(d._note, nullptr);
            EXPECT_EQ(d._connect_btn->text(), "Connect");
        } else {
            ASSERT_NE(d._note, nullptr);
            EXPECT_EQ(to_std(d._note->text()),
                      "This only configures and saves the connection to the project \u2014 the actual PLC connection "
                      "is made by the Runtime, not here.");
            EXPECT_TRUE(d._note->wordWrap());
            EXPECT_EQ(d._connect_btn->text(), "Save Connection");
        }
    }
}

// The exact request an untouched page sends, keys in their order.
TEST(CommsDialogFrame, UntouchedPagesSendTheirDefaultsAndCloseAccepted) {
    // The raw strings need the delimiter j, because the text (3E)" contains the two characters
    // that would end a plain raw string. The pages differ in shape: only the first and last send
    // udt_defs, and the last has no host.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, R"j(["ab_plc",{"host":"192.168.1.1","slot":0,"imported_tags":[],"imported_file_path":"","plc_name":"","udt_defs":[]}])j"},
        {1, R"j(["siemens",{"host":"192.168.1.1","rack":0,"slot":1,"imported_tags":[],"imported_file_path":"","plc_name":""}])j"},
        {2, R"j(["mitsubishi",{"host":"192.168.1.1","port":5007,"series":"iQ-F / FX5 (3E)","imported_tags":[],"imported_file_path":"","plc_name":""}])j"},
        {3, R"j(["soft_plc",{"imported_tags":[],"imported_file_path":"","plc_name":"","udt_defs":[]}])j"},
    };
    for (const auto& [tab, expected] : cases) {
        SCOPED_TRACE(tab);
        // A fresh dialog for each page, since the click closes it and the next case needs
        // untouched defaults.
        CommsDialog d;
        RequestRecorder rec(d);
        d._tabs->setCurrentIndex(tab);
        d._connect_btn->click();
        ASSERT_EQ(rec.requests.size(), 1u);
        // Comparing dumped text instead of values makes key order and number form count: 0 and 0.0
        // would differ.
        EXPECT_EQ(Json::array({rec.requests[0].driver_type, rec.requests[0].kwargs}).dump(), expected);
        EXPECT_EQ(rec.open_while_handled, std::vector<bool>{true});  // handled before the dialog closes
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
}

TEST(CommsDialogFrame, CancelSendsNothing) {
    CommsDialog d;
    RequestRecorder rec(d);
    d._cancel_btn->click();
    EXPECT_TRUE(rec.requests.empty());
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST(CommsDialogFrame, TheDialogClosesAlsoWhenTheReceiverThrows) {
    CommsDialog d;
    // The receiver runs directly inside the emit, so its exception travels back through
    // _on_connect.
    QObject::connect(&d, &CommsDialog::connect_requested,
                     [](const QString&, const Json&) { throw std::runtime_error("damaged retention store"); });
    // Calling the handler directly instead of clicking keeps the exception out of the button's own
    // signal delivery.
    EXPECT_THROW(d._on_connect(), std::runtime_error);
    // Accepted although the exception got out: the dialog has to close on that path too, or the
    // user would be left with it open.
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(CommsDialogFrame, FieldsAreSentTrimmedAndTagsCarryTheTrimmedPrefix) {
    CommsDialog d;
    RequestRecorder rec(d);
    d._tabs->setCurrentIndex(1);
    d._s7_plc_name->setText("  Line 1 ");
    d._s7_host->setText(" 127.0.0.1\t");
    d._s7_rack->setValue(2);
    d._s7_slot->setValue(3);
    d._s7_imported_tags = Json::parse(R"([
        {"name":"Motor.Speed","data_type":"REAL","plc_address":"DB1.0.REAL","udt_instance":"Motor","udt_type":"MOTOR","udt_base_address":"DB1.0"},
        {"name":"Run","data_type":"BOOL","plc_address":"DB1.4.BOOL.0","udt_instance":""},
        {"name":"Level","data_type":"INT","plc_address":"DB2.0.INT","array_dim":3,"description":"tank"}])");
    const Json before = d._s7_imported_tags;
    d._connect_btn->click();
    ASSERT_EQ(rec.requests.size(), 1u);
    const Json& k = rec.requests[0].kwargs;
    EXPECT_EQ(k["host"], "127.0.0.1");
    EXPECT_EQ(k["rack"], 2);
    EXPECT_EQ(k["slot"], 3);
    EXPECT_EQ(k["plc_name"], "Line 1");
    EXPECT_EQ(k["imported_tags"], Json::parse(R"([
        {"name":"Line 1:Motor.Speed","data_type":"REAL","plc_address":"DB1.0.REAL","udt_instance":"Line 1:Motor","udt_type":"MOTOR","udt_base_address":"DB1.0"},
        {"name":"Line 1:Run","data_type":"BOOL","plc_address":"DB1.4.BOOL.0","udt_instance":""},
        {"name":"Line 1:Level","data_type":"INT","plc_address":"DB2.0.INT","array_dim":3,"description":"tank"}])"));
    EXPECT_EQ(d._s7_imported_tags, before);  // the page keeps its own names
}

TEST(CommsDialogFrame, PrefixedTagsWithoutANameAreTheEntriesUnchanged) {
    const Json tags = Json::parse(R"([{"name":"A","udt_instance":"U","plc_address":"A"},{"name":"B"}])");
    // Without a PLC name not even the colon is added, so "A" does not turn into ":A".
    EXPECT_EQ(CommsDialog::_prefixed_tags(tags, ""), tags);
    // Spaces and colons in a name stay: the caller has trimmed it already.
    EXPECT_EQ(names(CommsDialog::_prefixed_tags(tags, " P:1")), (std::vector<std::string>{" P:1:A", " P:1:B"}));
    // The address equals the tag name here but stays "A", because it names the tag inside the PLC,
    // which knows nothing of the prefix.
    EXPECT_EQ(CommsDialog::_prefixed_tags(tags, "P")[0]["plc_address"], "A");
    // A null list gives an empty array, so callers can iterate over the result or send it as it
    // is.
    EXPECT_EQ(CommsDialog::_prefixed_tags(Json(), "P"), Json::array());
}

TEST(CommsDialogFrame, TheMainButtonSendsOnlyTheCurrentPage) {
    CommsDialog d;
    RequestRecorder rec(d);
    // Two pages are edited, each with its own host, so a value taken from the wrong page would
    // show in the request.
    d._ab_host->setText("127.0.0.2");
    d._mits_host->setText("127.0.0.3");
    d._mits_port->setValue(1281);
    d._mits_series->setCurrentIndex(2);
    d._tabs->setCurrentIndex(2);
    d._connect_btn->click();
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].driver_type, "mitsubishi");
    EXPECT_EQ(rec.requests[0].kwargs["host"], "127.0.0.3");
    EXPECT_EQ(rec.requests[0].kwargs["port"], 1281);
    EXPECT_EQ(rec.requests[0].kwargs["series"], "Q / L (3E)");
}

// Shared by the prefill tests and never changed. Two entries carry the simulator prefix in
// different letter case and must be left out on every page. Tank is an array of 10, while Simple
// has array_dim 1 and counts as a single value.
const Json PROJECT_TAGS = Json::parse(R"([
    {"name":"Speed","data_type":"REAL","plc_address":"DB1.0.REAL","description":"line speed"},
    {"name":"sim:ramp","data_type":"REAL"},
    {"name":"SIM:Sine","data_type":"REAL"},
    {"name":"Tank","data_type":"DINT","plc_address":"DB2.0.DINT","array_dim":10},
    {"name":"Simple","data_type":"BOOL","plc_address":"DB3.0.BOOL.0","array_dim":1}])");

TEST(CommsDialogPrefill, SavedSiemensConnectionFillsItsPageOnly) {
    const Json record = Json::parse(R"({"driver_type":"siemens","kwargs":{"host":"127.0.0.9","rack":1,"slot":2},
        "imported_file_path":"tags/s7.csv","plc_name":""})");
    CommsDialog d(nullptr, false, record, PROJECT_TAGS);
    EXPECT_EQ(d._tabs->currentIndex(), 1);
    EXPECT_EQ(d._s7_host->text(), "127.0.0.9");
    EXPECT_EQ(d._s7_rack->value(), 1);
    EXPECT_EQ(d._s7_slot->value(), 2);
    EXPECT_EQ(d._s7_csv_path->text(), "tags/s7.csv");
    EXPECT_EQ(d._s7_plc_name->text(), "");
    // With an empty plc_name no prefix is looked for, so all five project tags except the two
    // simulator ones are taken, in project order.
    EXPECT_EQ(names(d._s7_imported_tags), (std::vector<std::string>{"Speed", "Tank", "Simple"}));
    // This page shows each tag's address after the arrow and leaves out the array size: Tank
    // appears as DINT, not DINT[10].
    EXPECT_EQ(rows(d._s7_tag_list), (std::vector<std::string>{"Speed  (REAL)  \u2192  DB1.0.REAL",
                                                                "Tank  (DINT)  \u2192  DB2.0.DINT",
                                                                "Simple  (BOOL)  \u2192  DB3.0.BOOL.0"}));
    // The tooltip is the description, or the tag name where there is none.
    EXPECT_EQ(tooltips(d._s7_tag_list), (std::vector<std::string>{"line speed", "Tank", "Simple"}));
    EXPECT_EQ(count_of(d._s7_tag_count), std::make_pair(std::string("3 tags imported."), std::string("success")));
    // The other pages keep their defaults.
    EXPECT_EQ(d._ab_host->text(), "192.168.1.1");
    EXPECT_TRUE(d._imported_tags.empty());
    EXPECT_EQ(d._ab_tag_list->count(), 0);
    EXPECT_EQ(d._mits_port->value(), 5007);
    EXPECT_EQ(count_of(d._mits_tag_count), std::make_pair(std::string("No tags loaded."), std::string("neutral")));
}

TEST(CommsDialogPrefill, SavedAbConnectionShowsArraySizesAndClampsTheSlot) {
    const Json record = Json::parse(R"({"driver_type":"ab_plc","kwargs":{"host":"127.0.0.5","slot":25},"plc_name":""})");
    CommsDialog d(nullptr, false, record, PROJECT_TAGS);
    EXPECT_EQ(d._tabs->currentIndex(), 0);
    // The stored slot 25 is above the field's maximum and comes out as 17.
    EXPECT_EQ(d._ab_slot->value(), 17);
    EXPECT_EQ(d._ab_import_path->text(), "");
    // The size is shown only for real arrays: array_dim 10 gives DINT[10], array_dim 1 gives plain
    // BOOL.
    EXPECT_EQ(rows(d._ab_tag_list),
              (std::vector<std::string>{"Speed  (REAL)", "Tank  (DINT[10])", "Simple  (BOOL)"}));
    EXPECT_EQ(tooltips(d._ab_tag_list), (std::vector<std::string>{"line speed", "Tank", "Simple"}));
    EXPECT_EQ(count_of(d._ab_tag_count).first, "3 tags imported.");
}

TEST(CommsDialogPrefill, EmptyTagListsShowEachPagesOwnEmptyState) {
    const Json only_sim = Json::parse(R"([{"name":"Sim:x"}])");
    // The member pointers let one loop read each page's own label. Two pages report an empty list
    // as a failure, the other two as neutral.
    const std::vector<std::tuple<std::string, QLabel* CommsDialog::*, std::string, std::string>> cases = {
        {"ab_plc", &CommsDialog::_ab_tag_count, "No tags found in file.", "failure"},
        {"siemens", &CommsDialog::_s7_tag_count, "No valid tags found in file.", "failure"},
        {"mitsubishi", &CommsDialog::_mits_tag_count, "No tags loaded.", "neutral"},
        {"soft_plc", &CommsDialog::_soft_plc_tag_count, "No tags loaded.", "neutral"},
    };
    for (const auto& [type, label, text, state] : cases) {
        SCOPED_TRACE(type);
        // A null list, an empty one and one holding only simulator tags have to look the same, so
        // the filter runs before the tags are counted.
        for (const Json& tags : {Json(), Json::array(), only_sim}) {
            CommsDialog d(nullptr, false, Json{{"driver_type", type}}, tags);
            EXPECT_EQ(count_of(d.*label), std::make_pair(text, state));
        }
    }
}

TEST(CommsDialogPrefill, OneTagIsSingular) {
    CommsDialog d(nullptr, false, Json{{"driver_type", "soft_plc"}}, Json::parse(R"([{"name":"X","data_type":"INT"}])"));
    EXPECT_EQ(d._tabs->currentIndex(), 3);
    EXPECT_EQ(count_of(d._soft_plc_tag_count), std::make_pair(std::string("1 tag imported."), std::string("success")));
    EXPECT_EQ(rows(d._soft_plc_tag_list), std::vector<std::string>{"X  (INT)"});
}

TEST(CommsDialogPrefill, MitsubishiSeriesNamesOldAndUnknown) {
    // The first name is an old one that maps to its present entry. The other unknown values, even
    // the number 42, fall back to the default series instead of throwing.
    const std::vector<std::pair<Json, std::string>> cases = {
        {"iQ-R / iQ-F (3E)", "iQ-R (3E)"},
        {"Q / L (3E)", "Q / L (3E)"},
        {"FX3U", "iQ-F / FX5 (3E)"},
        {"q / l (3e)", "iQ-F / FX5 (3E)"},  // names match exactly
        {"", "iQ-F / FX5 (3E)"},
        {42, "iQ-F / FX5 (3E)"},
    };
    for (const auto& [series, shown] : cases) {
        SCOPED_TRACE(series.dump());
        const Json record = {{"driver_type", "mitsubishi"},
                             {"kwargs", {{"host", "127.0.0.1"}, {"port", 1025}, {"series", series}}},
                             {"plc_name", "M1"}};
        CommsDialog d(nullptr, false, record, Json::array());
        EXPECT_EQ(d._mits_series->currentText(), to_qstring(shown));
        // A series that is not recognised does not stop the other fields from being filled.
        EXPECT_EQ(d._mits_port->value(), 1025);
        EXPECT_EQ(d._mits_plc_name->text(), "M1");
    }
}

TEST(CommsDialogPrefill, ConnectionsWithoutATabPrefillAndLockNothing) {
    // Two driver types without a page, a record with no type and an empty one. Each is opened as
    // connected and with project tags, so a wrong guess at the page would show as imported tags, a
    // changed host or locked tabs.
    for (const Json& record : {Json{{"driver_type", "simulator"}}, Json{{"driver_type", "modbus_tcp"}},
                               Json{{"kwargs", {{"host", "127.0.0.1"}}}}, Json::object()}) {
        SCOPED_TRACE(record.dump());
        CommsDialog d(nullptr, false, record, PROJECT_TAGS, true);
        EXPECT_EQ(d._tabs->currentIndex(), 0);
        EXPECT_TRUE(d._imported_tags.empty());
        EXPECT_EQ(d._ab_host->text(), "192.168.1.1");
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(d._tabs->isTabEnabled(i)) << i;
    }
}

TEST(CommsDialogPrefill, WhileConnectedOnlyTheSavedKindStaysEnabled) {
    const Json record = Json::parse(R"({"driver_type":"siemens","kwargs":{"host":"127.0.0.1","rack":0,"slot":1}})");
    CommsDialog connected(nullptr, false, record, Json::array(), true);
    EXPECT_EQ(connected._tabs->currentIndex(), 1);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The lock follows the saved record's type, so only tab 1 stays enabled; the other tabs
        // say why they are not.
        EXPECT_EQ(connected._tabs->isTabEnabled(i), i == 1);
        EXPECT_EQ(connected._tabs->tabToolTip(i), i == 1 ? "" : "Disconnect first to switch PLC type.");
    }
    CommsDialog idle(nullptr, false, record, Json::array(), false);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(idle._tabs->isTabEnabled(i)) << i;
    // Connected without a saved record (the simulator of a new project): nothing to lock to.
    CommsDialog fresh(nullptr, false, Json(), Json::array(), true);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(fresh._tabs->isTabEnabled(i)) << i;
}

// A reopened page with a PLC Name lists the tags saved under that name, without the prefix, so
// saving again returns them under the same names instead of prefixing them a second time; tags of
// no PLC are not copied under the name.
TEST(CommsDialogPrefill, ReopenedNamedConnectionSavesItsTagsUnderTheSameNames) {
    // Only the first two entries belong to the page. Internal_Count has no prefix, PLC2:Other has
    // another PLC's, and "PLC1:" would have an empty name once its prefix is taken off.
    const Json project = Json::parse(R"([
        {"name":"PLC1:Motor.Speed","data_type":"REAL","plc_address":"Motor.Speed","udt_instance":"PLC1:Motor"},
        {"name":"PLC1:Run","data_type":"BOOL","plc_address":"Run"},
        {"name":"Internal_Count","data_type":"DINT","plc_address":""},
        {"name":"PLC2:Other","data_type":"INT","plc_address":"Other"},
        {"name":"PLC1:","data_type":"INT"}])");
    const Json record = Json::parse(R"({"driver_type":"ab_plc","kwargs":{"host":"127.0.0.1","slot":1},"plc_name":"PLC1"})");
    CommsDialog d(nullptr, false, record, project);
    EXPECT_EQ(d._ab_plc_name->text(), "PLC1");
    EXPECT_EQ(rows(d._ab_tag_list), (std::vector<std::string>{"Motor.Speed  (REAL)", "Run  (BOOL)"}));
    // The prefix comes off udt_instance as well; left on, saving would turn it into
    // "PLC1:PLC1:Motor".
    EXPECT_EQ(d._imported_tags[0]["udt_instance"], "Motor");
    RequestRecorder rec(d);
    d._connect_btn->click();
    ASSERT_EQ(rec.requests.size(), 1u);
    // The full round trip: stripped on opening and prefixed on sending, both tags equal their
    // project entries in every key.
    EXPECT_EQ(rec.requests[0].kwargs["imported_tags"], Json::array({project[0], project[1]}));
}

// A saved connection whose imported file's path holds a right-to-left override ("Pump<RLO>lmth.exe"
// draws as another name), on every page of the dialog: the page's file field shows it escaped, and
// the connection sent keeps the path as stored.
TEST(CommsDialogPrefill, AnImportedFilePathWithHiddenCharactersShowsEscapedAndIsSentAsStored) {
    // The three escaped bytes are U+202E in UTF-8, the character the field is checked for below.
    const std::string path = "/plant/Pump\xe2\x80\xae" "lmth.exe/tags.csv";
    struct Row {
        const char* driver;
        QLineEdit* CommsDialog::*field;
    };
    const Row rows_by_page[] = {{"ab_plc", &CommsDialog::_ab_import_path},
                                {"siemens", &CommsDialog::_s7_csv_path},
                                {"mitsubishi", &CommsDialog::_mits_import_path},
                                {"soft_plc", &CommsDialog::_soft_plc_xlsx_path}};
    // page is both the row index and the expected tab index, so the rows have to stay in tab
    // order.
    for (int page = 0; page < static_cast<int>(std::size(rows_by_page)); ++page) {
        const Row& row = rows_by_page[page];
        SCOPED_TRACE(row.driver);
        const Json record{{"driver_type", row.driver}, {"kwargs", Json::object()}, {"imported_file_path", path},
                          {"plc_name", ""}};
        CommsDialog d(nullptr, false, record, Json::array());
        EXPECT_EQ(static_cast<std::size_t>(d._tabs->count()), std::size(rows_by_page)) << "a page without a row";
        EXPECT_EQ(d._tabs->currentIndex(), page);
        QLineEdit* field = d.*row.field;
        EXPECT_EQ(field->text(), shown_name(path));
        // Checked apart from shown_name, so the test does not rest on that function alone.
        EXPECT_FALSE(field->text().contains(QChar(0x202E)));
        RequestRecorder rec(d);
        d._connect_btn->click();
        ASSERT_EQ(rec.requests.size(), 1u);
        // The field holds the escaped text, so the request cannot be built from it: the stored
        // path has to be kept beside it.
        EXPECT_EQ(rec.requests[0].kwargs["imported_file_path"], path);
    }
}

TEST(CommsDialogPrefill, HandEditedRecordsNeverBreakTheDialog) {
    // The expected text is host/slot. A numeric host is shown as text, and a slot may be a numeric
    // string or a whole float such as 3.0; 2.5 and "abc" give 0. The largest unsigned 64-bit value
    // must clamp to 17: wrapped to a signed number it would be -1 and end as 0.
    const std::vector<std::pair<Json, std::string>> kwargs_cases = {
        {Json::parse(R"({"host":17,"slot":"4"})"), "17/4"},
        {Json::parse(R"({"host":null,"slot":3.0})"), "192.168.1.1/3"},
        {Json::parse(R"({"host":["x"],"slot":2.5})"), "192.168.1.1/0"},
        {Json::parse(R"({"slot":"abc"})"), "192.168.1.1/0"},
        {Json::parse(R"({"slot":-99999999999})"), "192.168.1.1/0"},
        {Json::parse(R"({"slot":18446744073709551615})"), "192.168.1.1/17"},
        {Json::parse(R"("not a map")"), "192.168.1.1/0"},
    };
    for (const auto& [kwargs, shown] : kwargs_cases) {
        SCOPED_TRACE(kwargs.dump());
        const Json record = {{"driver_type", "ab_plc"}, {"kwargs", kwargs}, {"plc_name", 5}, {"imported_file_path", false}};
        // Of the four list entries only the last has a text name, so it alone is imported; the
        // number, the nameless entry and the numeric name are skipped.
        CommsDialog d(nullptr, false, record, Json::parse(R"([1, {"data_type":"INT"}, {"name":7}, {"name":"Ok"}])"),
                      true, Json("no list"));
        EXPECT_EQ(to_std(d._ab_host->text()) + "/" + std::to_string(d._ab_slot->value()), shown);
        EXPECT_EQ(d._ab_plc_name->text(), "");
        EXPECT_EQ(d._ab_import_path->text(), "");
        EXPECT_EQ(names(d._imported_tags), std::vector<std::string>{"Ok"});
        // The text passed as UDT definitions is not a list and is replaced by an empty array.
        EXPECT_EQ(d._udt_defs, Json::array());
    }
    // Records that are not objects, or whose driver type is not text, count as no saved
    // connection: the first page opens and, even while connected, no tab is locked.
    for (const Json& record : {Json::array({1, 2}), Json("ab_plc"), Json(3), Json{{"driver_type", 1}}}) {
        CommsDialog d(nullptr, false, record, PROJECT_TAGS, true);
        EXPECT_EQ(d._tabs->currentIndex(), 0);
        EXPECT_TRUE(d._tabs->isTabEnabled(2));
    }
}

}  // namespace
}  // namespace velquor

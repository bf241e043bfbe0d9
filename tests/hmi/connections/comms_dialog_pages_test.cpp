/*
 * Checks the four protocol pages of CommsDialog without importing a file: their defaults, input
 * limits, series choices, tag previews and the state of the import buttons. The preview tests put
 * JSON rows straight into the dialog's tag fields and call the refresh method, which redraws the
 * list and the count label from them. The button tests depend on which readers are installed when
 * the dialog is built, so ScopedReaders comes before the dialog there.
 */
#include <gtest/gtest.h>

#include "comms_dialog_test_support.h"
#include "comms/drivers/mitsubishi_driver.h"

namespace velquor {
namespace {

using test::count_of;
using test::rows;
using test::ScopedReaders;
using test::tooltips;

TEST(CommsDialogPages, NewPagesShowTheirDefaults) {
    CommsDialog d;
    // The default address is real text and not a placeholder, so a new page already holds a host
    // value if the user leaves the field alone.
    for (QLineEdit* host : {d._ab_host, d._s7_host, d._mits_host}) {
        EXPECT_EQ(host->text(), "192.168.1.1");
        EXPECT_EQ(host->placeholderText(), "");
    }
    EXPECT_EQ(d._ab_slot->value(), 0);
    EXPECT_EQ(d._s7_rack->value(), 0);
    EXPECT_EQ(d._s7_slot->value(), 1);
    EXPECT_EQ(d._mits_port->value(), 5007);
    EXPECT_EQ(d._mits_series->currentText(), "iQ-F / FX5 (3E)");
    const std::vector<std::pair<QLineEdit*, QString>> names = {{d._ab_plc_name, "e.g. PLC1"},
                                                               {d._s7_plc_name, "e.g. PLC2"},
                                                               {d._mits_plc_name, "e.g. PLC3"},
                                                               {d._soft_plc_name, "optional, e.g. Soft_PLC"}};
    for (const auto& [field, placeholder] : names) {
        EXPECT_EQ(field->text(), "");
        EXPECT_EQ(field->placeholderText(), placeholder);
    }
    // The Mitsubishi name field shares the AB PLC one's explanation; the Soft-PLC field has its own.
    EXPECT_TRUE(d._ab_plc_name->toolTip().startsWith("Prefixes every tag imported below as \"PLCName:TagName\""));
    EXPECT_EQ(d._mits_plc_name->toolTip(), d._ab_plc_name->toolTip());
    EXPECT_EQ(d._s7_plc_name->toolTip(), d._ab_plc_name->toolTip());
    EXPECT_TRUE(d._soft_plc_name->toolTip().startsWith("Optional -- if set"));
    for (QLineEdit* path : {d._ab_import_path, d._s7_csv_path, d._mits_import_path, d._soft_plc_xlsx_path}) {
        EXPECT_EQ(path->text(), "");
        EXPECT_EQ(path->placeholderText(), "No file selected");
        // The path can be set by an import but not typed, so it cannot name a file that was never
        // chosen.
        EXPECT_TRUE(path->isReadOnly());
    }
    for (QLabel* count : {d._ab_tag_count, d._s7_tag_count, d._mits_tag_count, d._soft_plc_tag_count})
        EXPECT_EQ(count_of(count), std::make_pair(std::string("No tags loaded."), std::string("neutral")));
    for (QListWidget* list : {d._ab_tag_list, d._s7_tag_list, d._mits_tag_list, d._soft_plc_tag_list})
        EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(d._ab_tag_list->maximumHeight(), 140);
    EXPECT_EQ(d._s7_tag_list->maximumHeight(), 120);
    EXPECT_EQ(d._mits_tag_list->maximumHeight(), 140);
    // QWIDGETSIZE_MAX is Qt's value for no height limit, so the Soft-PLC list may grow with its
    // page while the other three are capped.
    EXPECT_EQ(d._soft_plc_tag_list->maximumHeight(), QWIDGETSIZE_MAX);
}

TEST(CommsDialogPages, SpinBoxesStopAtTheirLimits) {
    CommsDialog d;
    const std::vector<std::tuple<QSpinBox*, int, int>> limits = {
        {d._ab_slot, 0, 17}, {d._s7_rack, 0, 7}, {d._s7_slot, 0, 31}, {d._mits_port, 1, 65535}};
    for (const auto& [box, lo, hi] : limits) {
        // Each box is pushed one step past both ends and must stop at the limit. The port, for
        // example, turns 65536 into 65535 and 0 into 1.
        box->setValue(hi + 1);
        EXPECT_EQ(box->value(), hi);
        box->setValue(lo - 1);
        EXPECT_EQ(box->value(), lo);
    }
    // _spin sets the range first, so a value outside the default 0..99 is kept.
    std::unique_ptr<QSpinBox> wide(_spin(5007, 1, 65535));
    EXPECT_EQ(wide->value(), 5007);
}

TEST(CommsDialogPages, SeriesChoicesAreTheDriversOwnAndCannotBeTyped) {
    CommsDialog d;
    EXPECT_FALSE(d._mits_series->isEditable());
    // The loop below uses the combo box index to look into the driver's SERIES table, so the sizes
    // must match before it runs. The order matters as well: a position in the box has to mean the
    // same series as that position in the table.
    ASSERT_EQ(d._mits_series->count(), static_cast<int>(MitsubishiDriver::SERIES.size()));
    for (int i = 0; i < d._mits_series->count(); ++i)
        EXPECT_EQ(to_std(d._mits_series->itemText(i)), MitsubishiDriver::SERIES[static_cast<std::size_t>(i)].name);
    EXPECT_TRUE(d._mits_series->toolTip().startsWith("iQ-F / FX5 numbers X/Y inputs and outputs in octal"));
}

TEST(CommsDialogPages, MitsubishiPreviewCountsTagsAndSkippedLabels) {
    const Json one = Json::parse(R"([{"name":"Speed","data_type":"INT","plc_address":"D100","description":"line"}])");
    const Json two = Json::parse(R"([{"name":"A","data_type":"INT","plc_address":"D1"},{"name":"B"}])");
    struct Case {
        Json tags;
        qsizetype skipped;
        std::string text, state;
    };
    // An empty list has two meanings. With nothing skipped, nothing was loaded and the state is
    // neutral; with skipped labels, a file was read but gave nothing usable, which is a failure.
    // As soon as one tag exists the state is success, whatever was skipped. The cases also cover
    // the singular and plural of both words.
    const std::vector<Case> cases = {
        {Json::array(), 0, "No tags loaded.", "neutral"},
        {Json::array(), 1, "No usable tags \u2014 1 label skipped.", "failure"},
        {Json::array(), 3, "No usable tags \u2014 3 labels skipped.", "failure"},
        {one, 1, "1 tag imported.  (1 label skipped)", "success"},
        {two, 2, "2 tags imported.  (2 labels skipped)", "success"},
        {two, 0, "2 tags imported.", "success"},
    };
    // One dialog serves all cases in turn, so text, state or rows left over from the previous case
    // would be caught.
    CommsDialog d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        d._mits_imported_tags = c.tags;
        d._refresh_mits_tag_preview(c.skipped);
        d._refresh_mits_tag_preview(c.skipped);  // redrawn, never appended
        EXPECT_EQ(count_of(d._mits_tag_count), std::make_pair(c.text, c.state));
        EXPECT_EQ(d._mits_tag_list->count(), static_cast<int>(c.tags.size()));
    }
    d._mits_imported_tags = two;
    d._mits_plc_name->setText("PLC9");  // the name field never renames a row
    d._refresh_mits_tag_preview();
    // Row B has neither a type nor an address. The preview leaves those places blank and still
    // shows the row, so incomplete entries do not break the list.
    EXPECT_EQ(rows(d._mits_tag_list), (std::vector<std::string>{"A  (INT)  \u2192  D1", "B  ()  \u2192  "}));
    // Neither row has a description, so the tooltip falls back to the name.
    EXPECT_EQ(tooltips(d._mits_tag_list), (std::vector<std::string>{"A", "B"}));
    d._mits_imported_tags = one;
    d._refresh_mits_tag_preview();
    EXPECT_EQ(tooltips(d._mits_tag_list), std::vector<std::string>{"line"});
}

TEST(CommsDialogPages, SoftPlcPreviewShowsNameAndTypeOnly) {
    CommsDialog d;
    // The first row has an address and a description so that the checks can show both are left
    // out: the row ends after the type, and the tooltip is the name and not "d".
    d._soft_plc_imported_tags =
        Json::parse(R"([{"name":"Pump.Run","data_type":"BOOL","plc_address":"X","description":"d"},{"name":"N"}])");
    d._refresh_soft_plc_tag_preview();
    // The second call must replace the rows of the first; appended rows would make four in place
    // of two.
    d._refresh_soft_plc_tag_preview();
    EXPECT_EQ(rows(d._soft_plc_tag_list), (std::vector<std::string>{"Pump.Run  (BOOL)", "N  ()"}));
    EXPECT_EQ(tooltips(d._soft_plc_tag_list), (std::vector<std::string>{"Pump.Run", "N"}));
    EXPECT_EQ(count_of(d._soft_plc_tag_count), std::make_pair(std::string("2 tags imported."), std::string("success")));
    // Emptying the tags and refreshing must bring back the state of a new page, including an empty
    // list.
    d._soft_plc_imported_tags = Json::array();
    d._refresh_soft_plc_tag_preview();
    EXPECT_EQ(count_of(d._soft_plc_tag_count), std::make_pair(std::string("No tags loaded."), std::string("neutral")));
    EXPECT_EQ(d._soft_plc_tag_list->count(), 0);
}

TEST(CommsDialogPages, ImportButtonsWhoseReaderIsMissingStayDisabled) {
    {
        // No readers are installed in this block, which is what disables the three buttons.
        CommsDialog d;
        for (QPushButton* b : {d._ab_browse_l5x_btn, d._ab_browse_excel_btn, d._soft_plc_browse_excel_btn}) {
            SCOPED_TRACE(to_std(b->text()));
            EXPECT_FALSE(b->isEnabled());
            EXPECT_TRUE(b->toolTip().startsWith("Not available in this version:"));
        }
        // Siemens and Mitsubishi files do not go through the installed readers, so their buttons
        // are enabled regardless.
        for (QPushButton* b : {d._s7_browse_btn, d._mits_browse_xml_btn, d._mits_browse_csv_btn})
            EXPECT_TRUE(b->isEnabled());
        // Called anyway, a missing reader is a clear error and nothing changes.
        test::ScriptedCommsPrompts script;
        script.attach(d);
        d._imported_tags = Json::array({Json{{"name", "Keep"}}});
        d._parse_l5x("x.L5X");
        d._parse_ab_excel("x.xlsx");
        d._parse_soft_plc_excel("x.xlsx");
        // One box per call, in call order: the L5X error first, then the two Excel ones.
        ASSERT_EQ(script.warnings.size(), 3u);
        EXPECT_EQ(script.warnings[0].title, "L5X Parse Error");
        EXPECT_EQ(script.warnings[0].text, "The L5X reader is not available in this version.");
        EXPECT_EQ(script.warnings[1].title, "Excel Parse Error");
        EXPECT_EQ(script.warnings[2].title, "Excel Parse Error");
        EXPECT_EQ(test::names(d._imported_tags), std::vector<std::string>{"Keep"});
    }
    // These readers return nothing and are never called here. Their presence alone must enable the
    // buttons and clear the tooltip that explained why they were disabled.
    ScopedReaders readers({[](const std::filesystem::path&) { return std::vector<L5xTagRow>{}; },
                           [](const std::filesystem::path&, const Json&) { return TagWorkbookImport{}; }});
    // A new dialog is built after the readers are installed, so that its buttons are set up with
    // them in place.
    CommsDialog d;
    for (QPushButton* b : {d._ab_browse_l5x_btn, d._ab_browse_excel_btn, d._soft_plc_browse_excel_btn}) {
        EXPECT_TRUE(b->isEnabled());
        EXPECT_EQ(b->toolTip(), "");
    }
}

}  // namespace
}  // namespace velquor

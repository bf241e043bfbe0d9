// The tag tree: rows and group rows, tooltips, the filter, remembered expansion, live values,
// the selection-dependent buttons and the context menu.
#include <QPushButton>

#include "hmi/tags/udt_services.h"
#include "hmi/panels/tag_browser_panel_test_support.h"

namespace velquor::test {
namespace {

Json sample_tags() {
    return Json::parse(R"([
      {"name": "Line1.Temp", "data_type": "REAL", "plc_address": "HR:40001"},
      {"name": "Motor1.Speed", "data_type": "REAL", "udt_instance": "Motor1", "udt_type": "Motor_UDT"},
      {"name": "Plain", "data_type": "INT"},
      {"name": "Motor1.Run", "data_type": "BOOL", "udt_instance": "Motor1", "udt_type": "Motor_UDT"},
      {"name": "Motor10.Speed", "data_type": "REAL", "udt_instance": "Motor10"}
    ])");
}

QStringList top_texts(TagBrowserPanel& p) {
    QStringList out;
    for (int i = 0; i < top_count(p); ++i) out << top_row(p, i)->text(0);
    return out;
}

TEST(TagPanelTree, GroupsInstanceElementsUnderOneRowWhereTheFirstStands) {
    Json tags = sample_tags();
    TagBrowserPanel p;
    p.set_tags(tags);
    EXPECT_EQ(top_texts(p), (QStringList{"Line1.Temp", "Motor1", "Plain", "Motor10"}));
    const PanelRow group = top_row(p, 1);
    EXPECT_TRUE(TagBrowserPanel::_is_instance_item(group));
    EXPECT_FALSE(TagBrowserPanel::_is_instance_item(top_row(p, 0)));
    EXPECT_FALSE(TagBrowserPanel::_is_instance_item(QModelIndex()));
    ASSERT_EQ(group->childCount(), 2);
    EXPECT_EQ(group->child(0)->text(0), "Motor1.Speed");
    EXPECT_EQ(group->child(1)->text(0), "Motor1.Run");
    EXPECT_EQ(group->text(2), "Motor_UDT (UDT)");
    EXPECT_TRUE(group->font(0).bold());
    EXPECT_EQ(group->toolTip(0), "Motor1\nUDT instance of Motor_UDT\nDouble-click to rename the whole instance.");
    EXPECT_EQ(top_row(p, 3)->text(2), " (UDT)");
    EXPECT_EQ(top_row(p, 0)->text(2), "REAL");
    // Motor10 is its own instance, not part of Motor1.
    EXPECT_EQ(top_row(p, 3)->childCount(), 1);
}

TEST(TagPanelTree, TooltipsDescribeAddressInternalAndBitSource) {
    struct Case {
        const char* record;
        const char* tooltip;
    };
    const Case cases[] = {
        {R"({"name":"Line1.Temp","plc_address":"HR:40001"})", "Line1.Temp\nAddress: HR:40001"},
        {R"({"name":"A","plc_address":"A","description":"Level"})", "A\nLevel"},
        {R"({"name":"A","plc_address":""})", "A"},
        {R"({"name":"M","internal":true,"plc_address":"D100"})", "M\nInternal (memory) tag, retentive"},
        {R"({"name":"M","internal":true,"retentive":false})", "M\nInternal (memory) tag"},
        {R"({"name":"S.Bit0","bit_of_tag":"S"})", "S.Bit0\n(bit 0 of S)"},
        {R"({"name":"S.Bit3","bit_of_tag":"S","bit_index":3})", "S.Bit3\n(bit 3 of S)"},
    };
    for (const Case& c : cases) {
        Json tags = Json::array({Json::parse(c.record)});
        TagBrowserPanel p;
        p.set_tags(tags);
        EXPECT_EQ(to_std(top_row(p, 0)->toolTip(0)), c.tooltip) << c.record;
    }
}

TEST(TagPanelTree, FilterMatchesNameOrInstanceIgnoringCaseAndKeepsSpaces) {
    Json tags = sample_tags();
    TagBrowserPanel p;
    p.set_tags(tags);
    p._search->setText("temp");
    EXPECT_EQ(top_texts(p), QStringList{"Line1.Temp"});
    // A filter in the instance name shows every element tag, expanded.
    p._search->setText("MOTOR1");
    EXPECT_EQ(top_texts(p), (QStringList{"Motor1", "Motor10"}));
    EXPECT_EQ(top_row(p, 0)->childCount(), 2);
    EXPECT_TRUE(top_row(p, 0)->isExpanded());
    // One element's own name only shows that child.
    p._search->setText(".run");
    ASSERT_EQ(top_texts(p), QStringList{"Motor1"});
    EXPECT_EQ(top_row(p, 0)->childCount(), 1);
    // Spaces are characters to match.
    p._search->setText(" plain");
    EXPECT_TRUE(top_texts(p).isEmpty());
    p._search->setText("");
    EXPECT_EQ(top_count(p), 4);
}

TEST(TagPanelTree, ExpansionIsRememberedOverRebuildsAndFilters) {
    Json tags = sample_tags();
    TagBrowserPanel p;
    p.set_tags(tags);
    EXPECT_FALSE(top_row(p, 1)->isExpanded());
    p._search->setText("motor1");
    p._search->setText("");
    // Opened by the filter, still open once it is cleared.
    EXPECT_TRUE(top_row(p, 1)->isExpanded());
    EXPECT_TRUE(top_row(p, 3)->isExpanded());
    top_row(p, 1)->setExpanded(false);
    p._refresh("");
    EXPECT_FALSE(top_row(p, 1)->isExpanded());
    EXPECT_TRUE(top_row(p, 3)->isExpanded());
}

// A long text shows its beginning, marked as cut: in italics with a tooltip that says so, unlike
// a value that itself ends with the same character; a shorter value later is shown plainly.
TEST(TagPanelTree, AValueShownInPartIsMarkedCutAndOneEndingLikeACutOneIsNot) {
    Json tags = Json::parse(R"([{"name":"Long"},{"name":"Dots"}])");
    TagBrowserPanel p;
    p.set_tags(tags);
    const std::string longest(5000, 'x');
    const std::string dots = std::string(999, 'y') + "\u2026";
    p.update_value("Long", longest);
    p.update_value("Dots", dots);
    const auto font_italic = [&](int row) { return top_row(p, row)->font(1).italic(); };
    EXPECT_EQ(top_row(p, 0)->text(1), QString(1000, 'x') + QChar(0x2026));
    EXPECT_EQ(top_row(p, 0)->toolTip(1), "Shown in part: the first 1000 characters of a text of 5000 bytes");
    EXPECT_TRUE(font_italic(0));
    EXPECT_EQ(top_row(p, 1)->text(1), QString::fromStdString(dots)) << "a value that ends with the mark is shown whole";
    EXPECT_EQ(top_row(p, 1)->toolTip(1), "");
    EXPECT_FALSE(font_italic(1));
    p.update_value("Long", "short");
    EXPECT_EQ(top_row(p, 0)->text(1), "short");
    EXPECT_EQ(top_row(p, 0)->toolTip(1), "");
    EXPECT_FALSE(font_italic(0));
}

TEST(TagPanelTree, LiveValuesGoToTheShownRowAndVanishOnRebuild) {
    Json tags = Json::parse(R"([{"name":"A"},{"name":"B"},{"name":"A"},{"name":"C"}])");
    TagBrowserPanel p;
    p.set_tags(tags);
    p.update_value("A", true);
    p.update_value("B", 2.0);
    p.update_value("C", "on");
    p.update_value("missing", 1);
    EXPECT_EQ(top_row(p, 0)->text(1), "");  // the later of two rows of one name gets it
    EXPECT_EQ(top_row(p, 2)->text(1), "True");
    EXPECT_EQ(top_row(p, 1)->text(1), "2.0");
    EXPECT_EQ(top_row(p, 3)->text(1), "on");
    p.update_value("B", Json(-7));
    EXPECT_EQ(top_row(p, 1)->text(1), "-7");
    p.update_value("B", 1e-5);
    EXPECT_EQ(top_row(p, 1)->text(1), "1e-05");

    p._search->setText("C");
    p.update_value("B", 5);  // hidden: ignored
    p._search->setText("");
    EXPECT_EQ(top_row(p, 1)->text(1), "");
}

// Over a long list (the name table grows many times) each value changes the one cell of its row
// and nothing else; the later record of a name gets it, at the top level or inside a group.
TEST(TagPanelTree, AValueRepaintsOnlyItsOwnRowInALongList) {
    Json tags = Json::array();
    for (int i = 0; i < 3000; ++i) {
        Json t{{"name", "T" + std::to_string(i)}, {"data_type", "INT"}};
        if (i % 7 == 0) t["udt_instance"] = "G" + std::to_string(i % 5);
        tags.push_back(std::move(t));
    }
    tags[10]["name"] = "Dup";  // top level
    tags[14]["name"] = "Dup";  // a later element of G4: it takes the value
    tags[21]["name"] = "Dup2";  // an element of G1
    tags[22]["name"] = "Dup2";  // a later top-level tag
    TagBrowserPanel p;
    p.set_tags(tags);
    QSignalSpy changed(p._tree->model(), &QAbstractItemModel::dataChanged);
    const struct {
        const char* name;
        const char* parent;  // its group row's text, empty at the top level
    } cases[] = {{"T0", "G0"}, {"T2999", ""}, {"T1234", ""}, {"T2996", "G1"}, {"Dup", "G4"}, {"Dup2", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changed.clear();
        p.update_value(c.name, Json(42));
        ASSERT_EQ(changed.count(), 1);
        const auto from = changed[0][0].value<QModelIndex>();
        const auto to = changed[0][1].value<QModelIndex>();
        EXPECT_EQ(from, to);
        EXPECT_EQ(from.column(), 1);
        const PanelRow row{p._tree, from};
        EXPECT_EQ(row->text(0), c.name);
        EXPECT_EQ(row->text(1), "42");
        EXPECT_EQ(row->parent()->text(0), c.parent);
    }
    changed.clear();
    p.update_value("T9999", Json(1));
    EXPECT_EQ(changed.count(), 0);
    // The earlier rows of a shared name show nothing.
    EXPECT_EQ(top_row(p, 10)->text(0), "Dup");
    EXPECT_EQ(top_row(p, 10)->text(1), "");
}

TEST(TagPanelTree, SetTagsAdoptsTheListKeepsTheFilterAndEmitsNothing) {
    Json first = sample_tags();
    Json second = Json::parse(R"([{"name":"Temp2"},{"name":"Other"}])");
    TagBrowserPanel p;
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    p.set_tags(first);
    p._search->setText("temp");
    p.set_tags(second);
    EXPECT_EQ(&p.tags(), &second);
    EXPECT_EQ(top_texts(p), QStringList{"Temp2"});
    EXPECT_EQ(p._search->text(), "temp");
    EXPECT_EQ(spy.count(), 0);
    // Changes made through the panel land in the adopted list object itself.
    p.add_tags(Json::parse(R"([{"name":"New"}])"));
    EXPECT_EQ(second.size(), 3u);
    EXPECT_EQ(spy.count(), 1);
}

TEST(TagPanelTree, SelectionDrivesCopyAndDeleteAndGroupRowsStandForTheirElements) {
    Json tags = sample_tags();
    TagBrowserPanel p;
    p.set_tags(tags);
    EXPECT_TRUE(p._btn_add->isEnabled());
    EXPECT_FALSE(p._btn_copy->isEnabled());
    EXPECT_FALSE(p._btn_delete->isEnabled());
    EXPECT_FALSE(p._btn_paste->isEnabled());
    const PanelRow group = top_row(p, 1);
    group->setSelected(true);
    EXPECT_TRUE(p._btn_copy->isEnabled());
    EXPECT_TRUE(p._btn_delete->isEnabled());
    EXPECT_FALSE(p._btn_paste->isEnabled());

    const std::vector<std::string> both{"Motor1.Speed", "Motor1.Run"};
    EXPECT_EQ(p._tag_names_for_items({group, group->child(1)}), both);
    EXPECT_EQ(p._tag_names_for_items({group->child(0), group}), both);
    EXPECT_EQ(p._tag_names_for_items({top_row(p, 2), group->child(1)}),
              (std::vector<std::string>{"Plain", "Motor1.Run"}));
    EXPECT_EQ(p._udt_instance_of_item(group->child(0)), "Motor1");
    EXPECT_EQ(p._udt_instance_of_item(top_row(p, 2)), "");
    p._tree->clearSelection();
    EXPECT_FALSE(p._btn_delete->isEnabled());
}

TEST(TagPanelTree, ContextMenuOffersOnlyWhatItsHooksAllow) {
    Json tags = sample_tags();
    TagBrowserPanel p;
    p.resize(400, 500);
    p.show();
    p.set_tags(tags);
    TagPanelModalDriver driver;
    auto pos_of = [&](const PanelRow& row) { return row.rect().center(); };

    // Empty space, and a plain tag without any finder: no menu at all.
    p._on_tree_context_menu(QPoint(5, p._tree->viewport()->height() - 3));
    p._on_tree_context_menu(pos_of(top_row(p, 2)));
    EXPECT_TRUE(driver.menus.empty());

    // A group row without the UDT service: only the rename entry, switched off.
    p._on_tree_context_menu(pos_of(top_row(p, 1)));
    ASSERT_EQ(driver.menus.size(), 1u);
    ASSERT_EQ(driver.menus[0].size(), 1u);
    EXPECT_EQ(driver.menus[0][0].first, "Rename UDT Instance 'Motor1'…");
    EXPECT_FALSE(driver.menus[0][0].second);

    // With a finder and a results window, the cross-reference entry comes first.
    std::vector<std::string> asked;
    std::vector<std::string> shown;
    p.set_cross_reference_finder(
        [&](const std::string& name) {
            asked.push_back(name);
            return Json::array();
        },
        nullptr);
    set_cross_reference_viewer([&](const std::string& name, const Json& rows, const CrossReferenceJump&, QWidget* parent) {
        EXPECT_TRUE(rows.is_array());
        EXPECT_EQ(parent, &p);
        shown.push_back(name);
    });
    p._on_tree_context_menu(pos_of(top_row(p, 2)));
    ASSERT_EQ(driver.menus.size(), 2u);
    ASSERT_EQ(driver.menus[1].size(), 1u);
    EXPECT_EQ(driver.menus[1][0].first, "Cross Reference 'Plain'…");
    p._open_cross_reference("Plain");
    EXPECT_EQ(asked, std::vector<std::string>{"Plain"});
    EXPECT_EQ(shown, std::vector<std::string>{"Plain"});
    set_cross_reference_viewer(nullptr);
}

}  // namespace
}  // namespace velquor::test

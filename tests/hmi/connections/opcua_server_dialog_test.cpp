// The OPC UA server settings dialog: what it shows of the stored settings and what Save emits.
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <gtest/gtest.h>

#include "hmi/connections/opcua_server_dialog.h"
#include "hmi/qt_text.h"

namespace velquor::test {
namespace {

// Builds the server settings dialog from a stored config, a tag source and a set of soft PLC
// names, clicks its buttons directly, and compares the widgets and the emitted config with literal
// values. The five tags here feed each dialog and include two awkward ones: an empty name and a
// tag without a data type.
Json project_tags() {
    return Json::array({Json{{"name", "A"}, {"data_type", "DINT"}}, Json{{"name", "B"}, {"data_type", "BOOL"}},
                        Json{{"name", ""}, {"data_type", "INT"}}, Json{{"name", "System.CurrentUser"}, {"data_type", "String"}},
                        Json{{"name", "Press.Connected"}}});
}

// The tag source captures this, so a Dialog must stay where it was built. The spy attaches after
// construction and is destroyed before the dialog it watches.
struct Dialog {
    int source_calls = 0;
    std::unique_ptr<OpcUaServerDialog> dlg;
    std::unique_ptr<QSignalSpy> saved;

    explicit Dialog(const Json& config, std::set<std::string> soft = {}) {
        dlg = std::make_unique<OpcUaServerDialog>(
            config,
            [this] {
                ++source_calls;
                return project_tags();
            },
            std::move(soft));
        saved = std::make_unique<QSignalSpy>(dlg.get(), &OpcUaServerDialog::config_saved);
    }
    // Reads names from Qt::UserRole because the visible text carries the type as well, as in "A
    // (DINT)".
    std::vector<std::string> checked() const {
        std::vector<std::string> out;
        for (int i = 0; i < dlg->_list->count(); ++i)
            if (dlg->_list->item(i)->checkState() == Qt::Checked) out.push_back(to_std(dlg->_list->item(i)->data(Qt::UserRole).toString()));
        return out;
    }
    // Gives a null Json when nothing was emitted, since last() on an empty spy is invalid.
    Json emitted() const { return saved->isEmpty() ? Json() : saved->last().at(0).value<Json>(); }
};

TEST(OpcUaServerDialog, ShowsTheStoredSettingsAndSavesOnlyListedCheckedTags) {
    Dialog d(Json{{"enabled", true}, {"port", 4841}, {"tags", Json::array({"A", "Gone"})}});
    EXPECT_EQ(d.source_calls, 1);
    EXPECT_EQ(d.dlg->windowTitle(), "OPC-UA Server");
    EXPECT_TRUE(d.dlg->_chk_enabled->isChecked());
    EXPECT_EQ(d.dlg->_spin_port->value(), 4841);
    ASSERT_EQ(d.dlg->_list->count(), 4) << "the nameless tag is not listed";
    EXPECT_EQ(to_std(d.dlg->_list->item(0)->text()), "A  (DINT)");
    // A missing data_type leaves the brackets empty rather than dropping the row.
    EXPECT_EQ(to_std(d.dlg->_list->item(4 - 1)->text()), "Press.Connected  ()");
    // "Gone" is stored but is no project tag, so it has no row to check and the save below loses
    // it.
    EXPECT_EQ(d.checked(), std::vector<std::string>{"A"});
    EXPECT_TRUE(d.dlg->_btn_save->isDefault());

    d.dlg->_btn_save->click();
    ASSERT_EQ(d.saved->count(), 1);
    EXPECT_EQ(d.emitted(), (Json{{"enabled", true}, {"port", 4841}, {"tags", Json::array({"A"})}}));
    EXPECT_EQ(d.dlg->result(), QDialog::Accepted);
}

TEST(OpcUaServerDialog, SelectionButtonsAndCancel) {
    // An empty config exercises the defaults; "Elsewhere" matches no listed tag and must be
    // ignored.
    Dialog d(Json::object(), {"B", "Elsewhere"});
    EXPECT_FALSE(d.dlg->_chk_enabled->isChecked());
    EXPECT_EQ(d.dlg->_spin_port->value(), 4840);
    EXPECT_TRUE(d.checked().empty());

    d.dlg->_btn_all->click();
    EXPECT_EQ(d.checked(), (std::vector<std::string>{"A", "B", "System.CurrentUser", "Press.Connected"}));
    // Starts from all four checked, so this proves the button also unchecks tags outside the set.
    d.dlg->_btn_soft_plc->click();
    EXPECT_EQ(d.checked(), std::vector<std::string>{"B"});
    d.dlg->_btn_none->click();
    EXPECT_TRUE(d.checked().empty());

    // Changes the selection first, so Cancel has something to discard.
    d.dlg->_btn_all->click();
    d.dlg->_btn_cancel->click();
    EXPECT_EQ(d.saved->count(), 0);
    EXPECT_EQ(d.dlg->result(), QDialog::Rejected);
}

TEST(OpcUaServerDialog, StoredPortsAsShown) {
    // Numbers out of range clamp to the nearest end (70000 to 65535, -5 to 1), but 0 counts as
    // unset and gives 4840, not 1. Numeric text is parsed; other text falls back to 4840.
    const std::vector<std::pair<Json, int>> cases{
        {Json(), 4840}, {Json(0), 4840}, {Json(""), 4840}, {Json("4850"), 4850}, {Json(70000), 65535},
        {Json(-5), 1},  {Json(502.0), 502}, {Json("port"), 4840},
    };
    for (const auto& [stored, shown] : cases) {
        Dialog d(Json{{"port", stored}});
        EXPECT_EQ(d.dlg->_spin_port->value(), shown) << stored.dump();
    }
}

}  // namespace
}  // namespace velquor::test

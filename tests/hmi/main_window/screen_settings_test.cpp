// Screen Settings: ids, names, groups, backgrounds and masters of every screen edited in one
// table; OK applies every row, Cancel nothing.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "hmi/canvas/screen_settings_dialog.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

Json settings_screen(int id, const std::string& name, Json canvas = Json::object()) {
    return Json{{"screen_id", id}, {"name", name}, {"canvas", std::move(canvas)}};
}

Json master(int id, const std::string& name, int widgets) {
    Json list = Json::array();
    for (int i = 0; i < widgets; ++i) list.push_back(Json{{"type", "ProbeWidget"}, {"x", 10 + 70 * i}, {"y", 10}});
    return Json{{"master_id", id}, {"name", name}, {"canvas", Json{{"widgets", list}}}};
}

struct ScreenSettings : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    // What the test does inside the dialog before it is closed with `result`.
    std::function<void(ScreenSettingsDialog&)> edit;
    int result = QDialog::Accepted;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_project.screens = Json::array({settings_screen(1, "Main"), settings_screen(2, "Boiler", Json{{"background_color", "#101010"}}),
                                   settings_screen(3, "Trends")});
        w->_project.masters = Json::array({master(5, "Frame", 1), master(6, "Wide", 2)});
        w->_load_screen();
        w->_refresh_shell_panels();
        w->_screen_files.screen_settings_runner = [this](QDialog& d) {
            if (edit) edit(static_cast<ScreenSettingsDialog&>(d));
            return result;
        };
    }
    static void type(ScreenSettingsDialog& d, int row, int col, const QString& text) { d._table->item(row, col)->setText(text); }
};

TEST_F(ScreenSettings, IdCellsThatDoNotReadKeepTheOldId) {
    w->_project.screens = Json::array({settings_screen(1, "a"), settings_screen(2, "b"), settings_screen(3, "c"), settings_screen(4, "d"), settings_screen(5, "e"),
                               settings_screen(6, "f")});
    w->_refresh_shell_panels();
    const QString typed[] = {QStringLiteral("7"), QStringLiteral("  8 "), QStringLiteral("-1"),
                             QStringLiteral("abc"), QStringLiteral(""), QStringLiteral("2.5")};
    edit = [&](ScreenSettingsDialog& d) {
        for (int r = 0; r < 6; ++r) type(d, r, ScreenSettingsDialog::COL_ID, typed[r]);
    };
    w->_screen_files.on_screen_settings();
    std::vector<Json> ids;
    for (const Json& s : w->_project.screens) ids.push_back(s["screen_id"]);
    EXPECT_EQ(ids, (std::vector<Json>{7, 8, -1, 4, 5, 6}));
    // The shown screen took the new id and stays bound: the next store is not refused.
    EXPECT_EQ(w->_canvas_screen_id, Json(7));
    place(*w, 20, 20);
    w->_save_current_screen();
    EXPECT_EQ(w->_project.screens[0]["canvas"]["widgets"].size(), 1u);
}

TEST_F(ScreenSettings, OkAppliesEveryRowAndCancelNothing) {
    w->_project.security = Json{{"groups", Json::array({"Operators", "Admins"})}};
    w->_canvas->background_color = QStringLiteral("#abcdef");  // shown, not stored yet
    std::vector<std::pair<QStringList, QStringList>> picker_calls;
    edit = [&](ScreenSettingsDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Screen Settings");
        EXPECT_EQ(d.bg_by_row, (std::vector<QString>{"#abcdef", "#101010", "#ffffff"}));
        EXPECT_EQ(d._table->item(0, ScreenSettingsDialog::COL_GROUPS)->text(), "(everyone)");
        d._nav_edit->setText(QStringLiteral("  HMI.Screen  "));
        type(d, 1, ScreenSettingsDialog::COL_NAME, QString());
        d._pick_groups = [&](const QStringList& current, const QStringList& all, QWidget*) {
            picker_calls.emplace_back(current, all);
            return std::optional<QStringList>(QStringList{QStringLiteral("Admins")});
        };
        d._edit_groups(2, ScreenSettingsDialog::COL_NAME);  // another column opens no picker
        d._edit_groups(2, ScreenSettingsDialog::COL_GROUPS);
        EXPECT_EQ(d._table->item(2, ScreenSettingsDialog::COL_GROUPS)->text(), "Admins");
        d._pick_color = [](const QString& current) {
            EXPECT_EQ(current, "#101010");
            return QColor(0x12, 0x34, 0x56, 0x80);
        };
        d._pick(1);
        EXPECT_EQ(d.bg_by_row[1], "#123456");
        d._pick_color = [](const QString&) { return QColor(); };  // cancelled
        d._pick(0);
        EXPECT_EQ(d.bg_by_row[0], "#abcdef");
        d._pick_color = [](const QString&) { return QColor("#00ff00"); };
        d._pick(0);
    };

    // Cancel first: nothing of it reaches the project.
    result = QDialog::Rejected;
    const Json before = w->_project.screens;
    w->_screen_files.on_screen_settings();
    EXPECT_EQ(w->_project.screens, before);
    EXPECT_EQ(w->_project.screen_nav_tag, "");
    EXPECT_EQ(w->_canvas->background_color, "#abcdef");
    EXPECT_FALSE(w->windowTitle().startsWith('*'));

    result = QDialog::Accepted;
    picker_calls.clear();
    w->_screen_files.on_screen_settings();
    EXPECT_EQ(picker_calls.size(), 1u);
    EXPECT_EQ(picker_calls[0].second, (QStringList{"Operators", "Admins"}));
    EXPECT_EQ(w->_project.screen_nav_tag, "HMI.Screen");
    EXPECT_EQ(w->_project.screens[1]["name"], "") << "an emptied name is stored empty";
    EXPECT_EQ(w->_project.screens[2]["allowed_groups"], Json::array({"Admins"}));
    EXPECT_EQ(w->_project.screens[1]["canvas"]["background_color"], "#123456");
    EXPECT_EQ(w->_project.screens[2]["canvas"]["background_color"], "#ffffff");
    EXPECT_EQ(w->_canvas->background_color, "#00ff00") << "the shown screen changes at once";
    for (const Json& s : w->_project.screens) {
        EXPECT_TRUE(s.contains("allowed_groups"));
        EXPECT_TRUE(s.contains("master_id"));
    }
    EXPECT_FALSE(w->_project.screens[0]["canvas"].contains("background_color")) << "the shown screen's record takes it at the next store";
    EXPECT_TRUE(w->windowTitle().startsWith('*'));
    EXPECT_EQ(w->_screen_bar->_tab_buttons[1]->text(), "[2] ");
}

TEST_F(ScreenSettings, ChoosingTheShownScreensMasterReplacesTheLayerAtOnce) {
    w->_project.screens[0]["master_id"] = 5;
    w->_project.screens[1]["master_id"] = 42;  // dangling: shown as (None) and kept
    w->_load_screen();
    ASSERT_EQ(w->_canvas->_master_widgets.size(), 1u);
    // An edit of the shown master layer made in master edit goes back into its own master.
    w->_enter_master_edit(5);
    place(*w, 200, 100);
    edit = [&](ScreenSettingsDialog& d) {
        auto* combo = qobject_cast<QComboBox*>(d._table->cellWidget(0, ScreenSettingsDialog::COL_MASTER));
        auto* dangling = qobject_cast<QComboBox*>(d._table->cellWidget(1, ScreenSettingsDialog::COL_MASTER));
        ASSERT_TRUE(combo && dangling);
        EXPECT_EQ(combo->currentText(), "Frame");
        EXPECT_EQ(dangling->currentText(), "(None)");
        EXPECT_EQ(combo->count(), 3);
        combo->setCurrentIndex(2);
    };
    w->_screen_files.on_screen_settings();
    EXPECT_FALSE(w->_content.master_edit());
    EXPECT_EQ(w->_project.masters[0]["canvas"]["widgets"].size(), 2u) << "Frame kept its edit, and got none of Wide's";
    EXPECT_EQ(w->_project.screens[0]["master_id"], 6);
    EXPECT_EQ(w->_project.screens[1]["master_id"], 42);
    EXPECT_EQ(w->_live_master_id, Json(6));
    EXPECT_EQ(w->_canvas->_master_widgets.size(), 2u);

    edit = [&](ScreenSettingsDialog& d) {
        qobject_cast<QComboBox*>(d._table->cellWidget(0, ScreenSettingsDialog::COL_MASTER))->setCurrentIndex(0);
    };
    w->_screen_files.on_screen_settings();
    EXPECT_TRUE(w->_project.screens[0]["master_id"].is_null());
    EXPECT_TRUE(w->_canvas->_master_widgets.empty());
    EXPECT_TRUE(w->_live_master_id.is_null());
}

TEST_F(ScreenSettings, ThePopupDesignEndsBeforeTheDialogOpens) {
    w->_project.dialogs = Json::array({Json{{"dialog_id", 1}, {"name", "P"}}});
    w->_enter_dialog_edit(1);
    bool designing = true;
    edit = [&](ScreenSettingsDialog&) { designing = w->_content.popup_design(); };
    w->_shell.act_screens->trigger();
    EXPECT_FALSE(designing);
}

}  // namespace

// The screen list as the window keeps it: new ids, navigation by id and by the Screen Navigation
// Tag, the write-back of the shown screen, Run-mode rights on a switch (one box per value the tag
// asks, however often it is polled) and the tab menu's Edit-mode-only entries.
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <cmath>
#include <limits>

#include "../panels/panels_test_support.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "session/access/security.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

Json list_screen(const Json& id, const std::string& name, Json groups = Json()) {
    Json s{{"name", name}, {"canvas", Json::object()}};
    if (!id.is_null()) s["screen_id"] = id;
    if (!groups.is_null()) s["allowed_groups"] = std::move(groups);
    return s;
}

struct ScreenList : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    ScriptedPrompter* prompts = nullptr;

    void SetUp() override {
        IsolatedSettings::SetUp();
        fresh();
    }
    void fresh() {
        w = std::make_unique<MainWindow>();
        auto p = std::make_unique<ScriptedPrompter>();
        prompts = p.get();
        w->_mode.prompter = std::move(p);
        // An internal tag as the Screen Navigation Tag: writes land in the cache directly.
        w->_project.tags = Json::array(
            {Json{{"name", "NAV"}, {"data_type", "INT"}, {"plc_address", ""}, {"internal", true}}});
    }
    void TearDown() override {
        clear_current_session();
        set_security_enabled(false);
        w.reset();
        IsolatedSettings::TearDown();
    }
    void use(Json screens) {
        w->_project.screens = std::move(screens);
        w->_current_screen = 0;
        w->_canvas_screen_id = w->_project.screens[0].value("screen_id", Json());
        w->_refresh_shell_panels();
    }
    // The Run view without the Run entry's connect and login: what a switch checks.
    void run_view() {
        const bool b = w->_shell.act_edit->blockSignals(true);
        w->_shell.act_edit->setChecked(true);
        w->_shell.act_edit->blockSignals(b);
        w->_canvas->set_edit_mode(false);
        w->_screen_bar->set_edit_mode(false);
    }
    int denials() const {
        int n = 0;
        for (const auto& c : prompts->calls) n += c.rfind("warning:Access Denied", 0) == 0;
        return n;
    }
};

}  // namespace

TEST_F(ScreenList, AddTakesTheSmallestFreeIdAndShowsIt) {
    struct Case {
        const char* name;
        Json ids;
        long long expected;
    };
    const Case cases[] = {
        {"gap", Json::array({1, 2, 4}), 3},
        {"first free", Json::array({2, 3}), 1},
        // A record without an id counts as 0; a whole float id blocks its number.
        {"no id", Json::array({nullptr, 1}), 2},
        {"float ids", Json::array({1.0, 2}), 3},
    };
    for (const Case& c : cases) {
        Json screens = Json::array();
        for (const Json& id : c.ids) screens.push_back(list_screen(id, "S"));
        use(screens);
        w->_add_screen();
        const Json& added = w->_project.screens.back();
        EXPECT_EQ(added["screen_id"], c.expected) << c.name;
        EXPECT_EQ(added["name"], "Screen " + std::to_string(c.expected)) << c.name;
        EXPECT_EQ(w->_current_screen, static_cast<int>(w->_project.screens.size()) - 1) << c.name;
        EXPECT_EQ(to_std(w->statusBar()->currentMessage()),
                  "Screen [" + std::to_string(c.expected) + "] Screen " + std::to_string(c.expected))
            << c.name;
    }
}

TEST_F(ScreenList, NavigationByIdTakesTheFirstMatchAndComparesAsNumbers) {
    use(Json::array({list_screen(1, "A"), list_screen(2.0, "B"), list_screen(2, "B twin"), list_screen(true, "C")}));
    w->_switch_to_screen_by_id(2);
    EXPECT_EQ(w->_current_screen, 1) << "2 == 2.0, first in list order";
    w->_switch_to_screen_by_id(1);
    EXPECT_EQ(w->_current_screen, 0) << "the first 1, not the record whose id is true";
    w->_switch_to_screen_by_id(99);
    EXPECT_EQ(w->_current_screen, 0);
    // The tag reaches the same rule, a value truncated first.
    w->_project.screen_nav_tag = "NAV";
    w->_on_tag_received("NAV", Json("2.7"));
    EXPECT_EQ(w->_current_screen, 1);
    // NaN and texts that are no number switch nothing.
    w->_on_tag_received("NAV", Json(std::numeric_limits<double>::quiet_NaN()));
    w->_on_tag_received("NAV", Json("two"));
    EXPECT_EQ(w->_current_screen, 1);
}

TEST_F(ScreenList, RunModeWritesTheShownIdBackUnlessTheTagHoldsIt) {
    struct Case {
        const char* name;
        std::optional<Json> held;
        bool written;
    };
    const Case cases[] = {
        {"holds 3", Json(3), false},
        {"holds 3.0", Json(3.0), false},
        {"holds text 3", Json("3"), false},
        {"holds 3.9", Json(3.9), false},
        {"holds a word", Json("three"), true},
        {"holds NaN", Json(std::numeric_limits<double>::quiet_NaN()), true},
        {"no value yet", std::nullopt, true},
    };
    for (const Case& c : cases) {
        fresh();
        use(Json::array({list_screen(1, "A"), list_screen(3, "C")}));
        w->_project.screen_nav_tag = "NAV";
        run_view();
        if (c.held) w->_set_cached_tag_value("NAV", *c.held);
        w->_switch_screen(1);
        ASSERT_EQ(w->_current_screen, 1) << c.name;
        const auto it = w->_tag_value_cache.find("NAV");
        if (c.written) {
            ASSERT_NE(it, w->_tag_value_cache.end()) << c.name;
            EXPECT_EQ(it->second, Json(3)) << c.name;
        } else {
            EXPECT_EQ(it->second, *c.held) << c.name;
        }
    }
}

TEST_F(ScreenList, EditModeFollowsTheTagWithoutRightsOrWriteBack) {
    set_security_enabled(true);
    set_current_session("op", "Operators");
    use(Json::array({list_screen(1, "A"), list_screen(2, "Admin only", Json::array({"Admins"}))}));
    w->_project.screen_nav_tag = "NAV";
    w->_on_tag_received("NAV", Json(2));
    EXPECT_EQ(w->_current_screen, 1);
    EXPECT_EQ(denials(), 0);
    // Back by tab: no write-back in Edit mode, so the tag keeps the 2 it had.
    w->_switch_screen(0);
    EXPECT_EQ(w->_tag_value_cache.at("NAV"), Json(2));
}

TEST_F(ScreenList, ATagHeldAtADeniedScreenShowsOneBoxAndATabShowsItEveryTime) {
    set_security_enabled(true);
    set_current_session("op", "Operators");
    use(Json::array({list_screen(1, "A"), list_screen(2, "Admin only", Json::array({"Admins"})), list_screen(3, "C")}));
    w->_project.screen_nav_tag = "NAV";
    run_view();
    // The box is open while further polls arrive (the nested event loop): they find it.
    prompts->on_warning = [this](const std::string&) { w->_on_tag_received("NAV", Json(2)); };
    for (int poll = 0; poll < 5; ++poll) w->_on_tag_received("NAV", Json(2));
    EXPECT_EQ(denials(), 1);
    EXPECT_EQ(w->_current_screen, 0);
    EXPECT_EQ(w->_tag_value_cache.at("NAV"), Json(2)) << "nothing written back on a denial";
    prompts->on_warning = nullptr;

    // A tab press is the operator's own request: a box each time.
    w->_switch_screen(1);
    w->_switch_screen(1);
    EXPECT_EQ(denials(), 3);

    // Another value, then the denied one again: asked anew, so one more box.
    w->_on_tag_received("NAV", Json(3));
    EXPECT_EQ(w->_current_screen, 2);
    w->_on_tag_received("NAV", Json(2));
    w->_on_tag_received("NAV", Json(2));
    EXPECT_EQ(denials(), 4);
    EXPECT_EQ(w->_current_screen, 2);
}

TEST_F(ScreenList, RunModeOffersNoTabMenu) {
    use(Json::array({list_screen(1, "A"), list_screen(2, "B")}));
    run_view();
    bool opened = false;
    ModalDriver<QMenu> driver([&](QMenu* m) {
        opened = true;
        choose(m, QStringLiteral("Delete"));
    });
    w->_screen_bar->_tab_context(1);
    EXPECT_FALSE(opened);
    EXPECT_EQ(w->_project.screens.size(), 2u);
    // Switching tabs stays.
    w->_screen_bar->_tab_buttons[1]->click();
    EXPECT_EQ(w->_current_screen, 1);
}

TEST_F(ScreenList, DeleteKeepsTheIndexRangeCheckedWhileTheNextScreenIsDenied) {
    set_security_enabled(true);
    set_current_session("op", "Operators");
    use(Json::array({list_screen(1, "A"), list_screen(2, "B"), list_screen(3, "Admin only", Json::array({"Admins"}))}));
    w->_switch_screen(1);
    place(*w, 40, 40);
    run_view();
    w->_delete_screen(1);
    EXPECT_EQ(denials(), 1);
    EXPECT_EQ(w->_current_screen, -1);
    // Nothing is stored anywhere meanwhile, and the next switch works.
    w->_save_current_screen();
    EXPECT_TRUE(w->_project.screens[0]["canvas"]["widgets"].empty());
    EXPECT_TRUE(w->_project.screens[1]["canvas"].empty());
    w->_switch_screen(0);
    EXPECT_EQ(w->_current_screen, 0);
    EXPECT_TRUE(w->_project.screens[0]["canvas"]["widgets"].empty());
}

TEST_F(ScreenList, SwitchingAppliesTheProjectGridAndPushesCachedValues) {
    Json b = list_screen(2, "B");
    b["canvas"] = Json{{"zone_cols", 5},
                       {"widgets", Json::array({Json{{"type", "ProbeWidget"}, {"x", 50}, {"y", 50}, {"tag_name", "T"}}})}};
    use(Json::array({list_screen(1, "A"), b}));
    w->_project.grid_settings["zone_cols"] = 30;
    w->_set_cached_tag_value("T", Json(17));
    w->_switch_screen(1);
    EXPECT_EQ(w->_canvas->zone_cols, 30) << "the project's grid overrides the record's";
    ASSERT_EQ(w->_canvas->_widgets.size(), 1u);
    auto* probe = dynamic_cast<ProbeWidget*>(w->_canvas->_widgets[0]);
    ASSERT_TRUE(probe);
    ASSERT_FALSE(probe->values.empty());
    EXPECT_EQ(probe->values.back(), Json(17));
}

// The tag dock inside the main window: one list shared with the project, the editor hooks, the
// unsaved mark, published tags and live values.
#include <QTabWidget>

#include "hmi/main_window/main_window.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/panels/tag_browser_panel_test_support.h"

namespace velquor::test {
namespace {

using TagPanelInWindow = IsolatedSettings;

TEST_F(TagPanelInWindow, TheTagsTabEditsTheProjectsOwnList) {
    MainWindow w;
    auto* panel = qobject_cast<TagBrowserPanel*>(w._left_tabs->widget(1));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(w._left_tabs->tabText(1), "Tags");
    EXPECT_EQ(&panel->tags(), &w._project.tags);
    EXPECT_FALSE(w.windowTitle().startsWith('*'));

    const Json transfer{{"transfer_id", 1}, {"tag_a", "Pump1"}, {"tag_b", "Pump2"}, {"enabled", true}};
    const auto before = w._data.transfers->pairs(transfer);
    EditorHooks hooks = w._hooks.editor_hooks();
    EXPECT_EQ(hooks.add_tags(Json::parse(R"([{"name":"Pump1","data_type":"INT"},{"name":"Pump1.Bit0",
        "bit_of_tag":"Pump1"}])")),
              (std::vector<std::string>{"Pump1", "Pump1.Bit0"}));
    EXPECT_TRUE(w.windowTitle().startsWith('*'));
    EXPECT_NE(w._data.transfers->pairs(transfer), before);  // computed again for the new list
    EXPECT_EQ(w.published().available_tags(), w._project.tags);
    EXPECT_EQ(&hooks.tag_source(), &w._project.tags);

    EXPECT_EQ(hooks.rename_tags({{"Pump1", "Feed"}}), 1);
    EXPECT_EQ(w._project.tags[1]["bit_of_tag"], "Feed");
    EXPECT_TRUE(hooks.set_tag_initial_value("Feed", 3));
    EXPECT_EQ(w.published().available_tags()[0]["initial_value"], "3");
    EXPECT_EQ(hooks.remove_tags({"Feed"}), 2);
    EXPECT_TRUE(w.published().available_tags().empty());
    ASSERT_TRUE(hooks.find_tag_references);
    w._project.screen_nav_tag = "Level";
    EXPECT_EQ(hooks.find_tag_references({"Level", "Feed"}),
              (TagReferenceMap{{"Level", {"Screen Navigation Tag (project settings)"}}}));
}

TEST_F(TagPanelInWindow, AReplacedListIsShownAgainAndLiveValuesReachIt) {
    MainWindow w;
    auto* panel = qobject_cast<TagBrowserPanel*>(w._left_tabs->widget(1));
    ASSERT_NE(panel, nullptr);
    w._project.tags = Json::parse(R"([{"name":"A"},{"name":"B"}])");
    w._reload_tag_panel();
    EXPECT_EQ(top_count(*panel), 2);
    EXPECT_EQ(w.published().available_tags().size(), 2u);
    EXPECT_FALSE(w.windowTitle().startsWith('*'));  // showing a list is no change to it

    w._set_cached_tag_value("B", Json(13));
    EXPECT_EQ(w._hooks.editor_hooks().live_tag_value("B"), Json(13));
    EXPECT_TRUE(w._hooks.editor_hooks().live_tag_value("A").is_null());
}

TEST_F(TagPanelInWindow, TheValueColumnShowsWhatTheRouterFansOut) {
    MainWindow w;
    auto* panel = qobject_cast<TagBrowserPanel*>(w._left_tabs->widget(1));
    ASSERT_NE(panel, nullptr);
    w._project.tags = Json::parse(R"([{"name":"Word","data_type":"DINT"},
        {"name":"Ready","data_type":"BOOL","bit_of_tag":"Word","bit_index":3},{"name":"Idle","data_type":"INT"}])");
    w._reload_tag_panel();
    place(w, 30, 30)->tag_name = "Ready";
    place(w, 30, 90)->tag_name = "Word";
    w._conn.connect_simulation_mode();
    ASSERT_NE(w._conn.driver, nullptr);

    // A driver reports a bit tag with its whole source word: the panel shows the bit.
    emit w._tag_value_received(QStringLiteral("Ready"), Json(8));
    EXPECT_EQ(row_of(*panel, "Ready")->text(1), "True");
    // A value that passes no driver signal (initial read, soft PLC, System Data).
    w._tag_io.router->on_tag_received("Word", Json(5));
    EXPECT_EQ(row_of(*panel, "Word")->text(1), "5");
    // A bit written by an operator: its word shows the new state.
    w._on_widget_write(QStringLiteral("Ready"), Json(true));
    EXPECT_EQ(row_of(*panel, "Word")->text(1), "13");
    // A tag nothing on the screens or in the services uses gets no value.
    emit w._tag_value_received(QStringLiteral("Idle"), Json(4));
    EXPECT_EQ(row_of(*panel, "Idle")->text(1), "");
}

}  // namespace
}  // namespace velquor::test

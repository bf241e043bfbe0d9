// The main window's openers of a record's windows: one recipe editor per profile (a request in
// the other mode replaces it, the same mode brings it forward), one data-log viewer per log,
// and the "not active" answers outside Run mode.
#include <QStatusBar>
#include <QTest>

#include "logic/stores/data_logger.h"
#include "logic/stores/recipe_db.h"
#include "hmi/data_dialogs/data_log_viewer_dialog.h"
#include "hmi/data_dialogs/recipe_editor_dialog.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// A window on Line1.hmi with one recipe profile (id 7) and one data log (id 3). The run databases
// are not opened here, so each test begins with both records inactive and opens the databases
// itself.
struct Openers : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_data.side_file_fallback_dir = dir.path() / "fallback";
        w->set_current_file((dir.path() / "Line1.hmi").string());
        w->_project.recipes = Json::array({Json{{"recipe_id", 7}, {"name", "Mix"}, {"enabled", true},
                                        {"tags", Json::array({"Speed"})}, {"unique_tag", "Id"}}});
        w->_project.data_logging_configs = Json::array({Json{{"data_log_id", 3}, {"name", "Batch"}, {"enabled", true},
                                                     {"tags", Json::array({"Speed"})}, {"unique_tag", ""},
                                                     {"retrieve_trigger_tag", "Report"}}});
    }
    void TearDown() override {
        // The window goes first, with the editors and viewers it opened, then the databases they
        // show, then the isolated settings.
        w.reset();
        data_logger::close_database();
        recipe_db::close_database();
        IsolatedSettings::TearDown();
    }
    RecipeEditorDialog* editor() {
        // The map is keyed by the recipe id as text. Null means either no entry or an entry whose
        // pointer is null.
        const auto it = w->_data.open_recipe_editors.find("7");
        return it == w->_data.open_recipe_editors.end() ? nullptr : it->second.data();
    }
};

}  // namespace

TEST_F(Openers, OneRecipeEditorPerProfileInTheRequestedMode) {
    w->_data.open_recipe_editor_for(w->_project.recipes[0]);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QString::fromUtf8("Recipe \"Mix\" is not active \xE2\x80\x94 start Run mode (with the recipe Enabled) to edit its data."));
    EXPECT_EQ(editor(), nullptr);

    std::vector<std::pair<std::string, std::string>> warnings;
    // Opening the run databases directly makes the recipe active without entering Run mode.
    w->_data.services->open_run_databases(warnings);
    ASSERT_TRUE(warnings.empty());
    w->_on_recipe_edit_requested("Mix", true);
    RecipeEditorDialog* ro = editor();
    ASSERT_NE(ro, nullptr);
    EXPECT_TRUE(ro->read_only);
    w->_on_recipe_edit_requested("Mix", true);
    EXPECT_EQ(editor(), ro) << "the same mode brings the open editor forward";

    // A guarded pointer, as the replaced dialog may be deleted during the wait below and a plain
    // one would then dangle.
    QPointer<RecipeEditorDialog> old = ro;
    // This call asks for an editable window, so the read-only editor must give way to a new one.
    w->_data.open_recipe_editor_for(w->_project.recipes[0]);
    ASSERT_NE(editor(), nullptr);
    EXPECT_FALSE(editor()->read_only);
    QTest::qWait(10);
    EXPECT_TRUE(old.isNull() || !old->isVisible()) << "the read-only one was closed";

    editor()->close();
    QTest::qWait(10);
    // Counts the entry itself, since editor() would also return null for one left behind with a
    // null pointer.
    EXPECT_EQ(w->_data.open_recipe_editors.count("7"), 0u) << "closing by hand forgets it";

    // A switch of the profile's file closes its editor; the next request opens one on the new file.
    w->_data.open_recipe_editor_for(w->_project.recipes[0]);
    ASSERT_NE(editor(), nullptr);
    w->_data.services->apply_recipe_db_file_tag(w->_project.recipes[0], "Other");
    // Checked without a wait: the old editor must be gone as soon as the switch returns.
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(w->_data.recipe_resolved_paths.at("7"), (dir.path() / "Other.db").string());
}

TEST_F(Openers, TheReportTriggerOpensOneViewerAndRefreshesItAfterwards) {
    w->_data.services->check_data_logging_triggers("Report", true);
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("Data Log \"Batch\" is not active"));
    EXPECT_TRUE(w->_data.open_data_log_viewers.empty());

    std::vector<std::pair<std::string, std::string>> warnings;
    w->_data.services->open_run_databases(warnings);
    // The call above already saw Report at true. Forgetting that lets the next true count as a new
    // rising edge.
    w->_data.services->reset_trigger_state();
    w->_data.services->check_data_logging_triggers("Report", true);
    ASSERT_EQ(w->_data.open_data_log_viewers.size(), 1u);
    QPointer<DataLogViewerDialog> first = w->_data.open_data_log_viewers.at("3");
    // False, then true makes a second rising edge, which must lead back to the same viewer and not
    // to a second one.
    w->_data.services->check_data_logging_triggers("Report", false);
    w->_data.services->check_data_logging_triggers("Report", true);
    EXPECT_EQ(w->_data.open_data_log_viewers.size(), 1u);
    EXPECT_EQ(w->_data.open_data_log_viewers.at("3"), first);

    w->_data.close_data_windows();
    QTest::qWait(10);
    EXPECT_TRUE(w->_data.open_data_log_viewers.empty());
    // The closed viewer may be deleted or just hidden by now; either will do.
    EXPECT_TRUE(first.isNull() || !first->isVisible());
}

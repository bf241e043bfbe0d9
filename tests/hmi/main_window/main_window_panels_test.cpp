// The main window as the host of the operator panels: a banner on its canvas shows the store's
// log, which is saved and reopened with the project; a recipe panel lists its profiles; a report
// list reads its project file's folder.
#include <QComboBox>

#include "hmi/widgets/alarm_banner.h"
#include "hmi/widgets/recipe_widget.h"
#include "hmi/widgets/report_list_widget.h"
#include "main_window_test_support.h"
#include "support/temp_dir.h"

using namespace velquor;

using AlarmLogStoreMainWindow = velquor::test::IsolatedSettings;

TEST_F(AlarmLogStoreMainWindow, BannersShowTheStoresLogAndItLastsThroughSaveAndOpen) {
    velquor::test::TempDir folder;
    const std::string file = (folder / "plant.hmi").string();
    std::string id;
    {
        MainWindow w;
        auto* banner = new AlarmBannerWidget();
        w._canvas->add_widget(banner);
        id = banner->widget_id;
        banner->set_edit_mode(false);
        ASSERT_EQ(w._project.alarm_log_store.count(id), 1u);
        EXPECT_EQ(banner->_alarm_log, w._project.alarm_log_store[id]);
        auto entry = std::make_shared<AlarmLogEntry>();
        entry->message = "Door open";
        entry->active = true;
        banner->_alarm_log->append(entry);
        w._files.save_project(file);
    }
    MainWindow again;
    again._files.load_project(file);
    again.set_current_file(file);
    ASSERT_EQ(again._project.alarm_log_store.count(id), 1u);
    ASSERT_EQ(again._project.alarm_log_store[id]->size(), 1u);
    EXPECT_EQ(again._project.alarm_log_store[id]->entries()[0]->message, "Door open");

    // The recipe panel reads the window's profiles; the report list its folder.
    again._project.recipes = Json::array({Json{{"recipe_id", 1}, {"name", "Batch"}, {"unique_tag", "RID"}}});
    auto* panel = new RecipeWidget();
    again._canvas->add_widget(panel);
    panel->set_edit_mode(false);
    EXPECT_EQ(panel->_cb_db->currentText(), "Batch");
    EXPECT_EQ(panel->all_tags(), (std::set<std::string>{"RID"}));
    auto* reports = new ReportListWidget();
    again._canvas->add_widget(reports);
    EXPECT_EQ(reports->_project_folder(), folder.path().string());
}

// New Project through the panel-model picker: the chosen model's grid, Skip, and a store that
// cannot be opened.
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <gtest/gtest.h>

#include "session/data/hmi_model_db.h"
#include "hmi/canvas/hmi_model_manager_dialog.h"
#include "hmi/project/project_test_support.h"
#include "support/test_log.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

struct HmiModelManagerNewProject : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        hmi_model_db::set_path(dir / "program" / "hmi_model_authority" / "hmi_models.db");
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir.path();
        w->show();
        w->_unsaved = false;
    }
    void TearDown() override {
        w.reset();
        hmi_model_db::reset();
        IsolatedSettings::TearDown();
    }
};

// Picks the row of that model name and presses the button with that text.
std::unique_ptr<NextDialog<HMIModelManagerDialog>> pick(const QString& model, const QString& button, bool* seen) {
    return std::make_unique<NextDialog<HMIModelManagerDialog>>([=](HMIModelManagerDialog* d) {
        *seen = d->windowTitle() == "Select HMI Model" && d->isModal();
        for (int r = 0; r < d->_table->rowCount(); ++r)
            if (d->_table->item(r, 0)->text() == model) d->_table->selectRow(r);
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == button) return b->click();
    });
}

TEST_F(HmiModelManagerNewProject, NewProjectTakesThePickedModelsGrid) {
    bool seen = false;
    auto answer = pick("Quillon 10", "Use Selected Model", &seen);
    w->_files.on_new();
    EXPECT_TRUE(seen);
    EXPECT_EQ(w->_project.grid_settings["hmi_model_name"], "Quillon 10");
    EXPECT_EQ(w->_project.grid_settings["zone_cols"], 37);  // 1280 / 35, rounded
    EXPECT_EQ(w->_project.grid_settings["zone_rows"], 32);  // 800 / 25
    EXPECT_EQ(w->_shell.spin_cols->value(), 37);
}

TEST_F(HmiModelManagerNewProject, SkipGivesTheDefaultGrid) {
    bool seen = false;
    auto answer = pick("Quillon 10", "Skip", &seen);
    w->_files.on_new();
    EXPECT_TRUE(seen);
    EXPECT_EQ(w->_project.grid_settings, blank_grid_settings());
}

TEST_F(HmiModelManagerNewProject, AStoreThatCannotBeOpenedStillStartsTheProjectWithTheDefaultGrid) {
    write_file(dir / "blocker", "x");
    ScopedEnv data("LOCALAPPDATA", (dir / "blocker" / "data").c_str());
    hmi_model_db::set_path(dir / "blocker" / "hmi_model_authority" / "hmi_models.db");
    w->_project.grid_settings["hmi_model_name"] = "Old";
    LogCapture log;
    w->_files.on_new();
    EXPECT_EQ(w->_project.grid_settings, blank_grid_settings());
    EXPECT_EQ(log.count("velquor.hmi_model_db", "ERROR", "New project without a panel model"), 1) << log.text();
}

}  // namespace

// New Project through the panel-model picker: the chosen model's grid, Skip, and a store that
// cannot be opened.
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QSpinBox>
#include <QTableWidget>
#include <gtest/gtest.h>

#include "session/data/hmi_model_db.h"
#include "hmi/app/studio_look_test_support.h"
#include "hmi/canvas/hmi_model_manager_dialog.h"
#include "hmi/project/project_test_support.h"
#include "support/test_log.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

// Drives the New Project command of a real main window and checks which grid settings the project
// ends up with. The fixture points the model store at a path inside the test's own folder before
// the window is built, then undoes this in reverse order. Since on_new runs the picker modally, a
// test that expects the picker creates its NextDialog first; that object's timer fires while
// on_new is still running, acts on the dialog and lets the call return. The assertions then read
// the project's grid settings.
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
    // The caller must hold the returned object until on_new returns, because destroying it stops
    // the polling. The lambda copies the pointer, so the flag behind it must live as long.
    return std::make_unique<NextDialog<HMIModelManagerDialog>>([=](HMIModelManagerDialog* d) {
        *seen = d->windowTitle() == "Select HMI Model" && d->isModal();
        for (int r = 0; r < d->_table->rowCount(); ++r)
            if (d->_table->item(r, 0)->text() == model) d->_table->selectRow(r);
        // Returns right after the click, as the click may close the dialog whose buttons are being
        // walked.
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
    // The quotient is about 36.57, so cutting it off instead of rounding would give 36.
    EXPECT_EQ(w->_project.grid_settings["zone_cols"], 37);  // 1280 / 35, rounded
    EXPECT_EQ(w->_project.grid_settings["zone_rows"], 32);  // 800 / 25
    EXPECT_EQ(w->_shell.spin_cols->value(), 37);
}

// File > New on the screen: the picker's first row is painted selected, and "Use Selected Model"
// pressed at once takes that model.
TEST_F(HmiModelManagerNewProject, UseSelectedModelTakesTheRowThePickerShowsSelected) {
    studio_look();
    QColor first_row;
    bool enabled = false;
    NextDialog<HMIModelManagerDialog> answer([&](HMIModelManagerDialog* d) {
        (void)QTest::qWaitForWindowExposed(d, 5000);
        QTest::qWait(50);
        QWidget* view = d->_table->viewport();
        const QRect cell = d->_table->visualRect(d->_table->model()->index(0, 1));
        // Five sixths of the way across the cell, off its centre; mapped from the viewport to the
        // dialog because both grabs take dialog coordinates.
        const QPoint at = view->mapTo(d, cell.center() + QPoint(cell.width() / 3, 0));
        QImage picture = d->screen()->grabWindow(d->winId(), at.x(), at.y(), 1, 1).toImage();
        // A screen grab can come back null on some platforms; the dialog then renders that pixel
        // itself.
        if (picture.isNull()) picture = d->grab(QRect(at, QSize(1, 1))).toImage();
        first_row = picture.pixelColor(0, 0);
        enabled = d->_btn_use->isEnabled();
        d->_btn_use->click();
    });
    w->_files.on_new();
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(first_row, QColor(0x25, 0x63, 0xab)) << "the first row is not painted selected";
    EXPECT_TRUE(enabled);
    EXPECT_EQ(w->_project.grid_settings["hmi_model_name"], "Dorvik 15");
}

TEST_F(HmiModelManagerNewProject, SkipGivesTheDefaultGrid) {
    bool seen = false;
    // The row is selected before Skip is pressed, so a selection alone must not reach the project.
    auto answer = pick("Quillon 10", "Skip", &seen);
    w->_files.on_new();
    EXPECT_TRUE(seen);
    EXPECT_EQ(w->_project.grid_settings, blank_grid_settings());
}

TEST_F(HmiModelManagerNewProject, AStoreThatCannotBeOpenedStillStartsTheProjectWithTheDefaultGrid) {
    // A regular file stands where a folder is needed, so nothing can be created or opened beneath
    // it.
    write_file(dir / "blocker", "x");
    ScopedEnv data("LOCALAPPDATA", (dir / "blocker" / "data").c_str());
    hmi_model_db::set_path(dir / "blocker" / "hmi_model_authority" / "hmi_models.db");
    // A leftover name makes the comparison below fail unless on_new really replaces the settings.
    w->_project.grid_settings["hmi_model_name"] = "Old";
    LogCapture log;
    w->_files.on_new();
    EXPECT_EQ(w->_project.grid_settings, blank_grid_settings());
    EXPECT_EQ(log.count("velquor.hmi_model_db", "ERROR", "New project without a panel model"), 1) << log.text();
}

}  // namespace

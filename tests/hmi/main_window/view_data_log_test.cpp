// Data Logging > View Data... with a log selected opens the viewer over the manager, on the rows
// the log holds (also after Run mode has ended), or says why there is nothing to show.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/data_dialogs/data_log_viewer_dialog.h"
#include "hmi/data_dialogs/data_logging_manager_dialog.h"
#include "logic/stores/data_logger.h"
#include "main_window_test_support.h"
#include "session/project/project_document.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

struct ViewDataLog : IsolatedSettings {
    std::unique_ptr<MainWindow> w;

    void SetUp() override {
        IsolatedSettings::SetUp();
        ProjectState state = blank_project_state(nullptr, Json::array());
        state.tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}, {"internal", true}}});
        state.data_logging_configs = Json::array({Json{{"data_log_id", 1}, {"name", "Batch"}, {"enabled", true},
                                                       {"tags", Json::array({"Speed"})}, {"unique_tag", ""}}});
        write_json_file(dir / "line.hmi", project_to_document(state));
        w = std::make_unique<MainWindow>();
        w->_data.side_file_fallback_dir = dir / "fallback";
        w->_files.open_project_path((dir / "line.hmi").string());
        w->show();
    }
    void TearDown() override {
        w.reset();
        data_logger::close_database();
        IsolatedSettings::TearDown();
    }

    struct Seen {
        QString box;                  // the text of a message box that came up, if one did
        int viewer_rows = -1;         // the rows of a viewer that came up, if one did
        bool viewer_usable = false;   // on top of the manager, not held behind it
    };
    // Data Logging..., the log's row selected, View Data...; what came up is noted and closed.
    Seen view_data() {
        Seen seen;
        bool pressed = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.box = box->text();
                box->accept();
            } else if (auto* viewer = qobject_cast<DataLogViewerDialog*>(modal)) {
                seen.viewer_rows = viewer->_table->rowCount();
                seen.viewer_usable = true;
                viewer->close();
            } else if (auto* manager = qobject_cast<DataLoggingManagerDialog*>(modal)) {
                if (pressed) {
                    manager->reject();
                    return;
                }
                pressed = true;
                manager->_table->selectRow(0);
                for (QPushButton* b : manager->findChildren<QPushButton*>())
                    // Queued: the box or viewer it opens waits in a loop of its own, which this
                    // timer would not reach from inside its own call.
                    if (b->text() == QString::fromUtf8("View Data\u2026")) QTimer::singleShot(0, b, &QAbstractButton::click);
            }
        });
        poll.start();
        w->_shell.act_data_logging->trigger();
        return seen;
    }
};

TEST_F(ViewDataLog, TheViewerOpensOnTheLoggedRowsOrABoxSaysWhyNot) {
    // Before any row exists.
    Seen before = view_data();
    EXPECT_EQ(before.viewer_rows, -1);
    EXPECT_TRUE(before.box.startsWith("Data Log \"Batch\" has no data yet: its rows are written in Run mode"))
        << to_std(before.box);

    // A Run logs two rows and ends.
    std::vector<std::pair<std::string, std::string>> warnings;
    w->_data.services->open_run_databases(warnings);
    ASSERT_TRUE(warnings.empty());
    const std::string path = w->_data.services->_data_log_resolved_paths.at("1");
    data_logger::log_values(path, Json{{"Speed", 10}});
    data_logger::log_values(path, Json{{"Speed", 20}});
    w->_data.services->close_run_databases();
    ASSERT_FALSE(data_logger::is_open(path));

    Seen after = view_data();
    EXPECT_TRUE(after.box.isEmpty()) << to_std(after.box);
    EXPECT_EQ(after.viewer_rows, 2);
    EXPECT_TRUE(after.viewer_usable);

    // An untitled project has no log file at all.
    w->_files.reset_to_blank_project(nullptr);
    w->_project.data_logging_configs = Json::array({Json{{"data_log_id", 1}, {"name", "Batch"}, {"enabled", true},
                                                         {"tags", Json::array({"Speed"})}, {"unique_tag", ""}}});
    Seen untitled = view_data();
    EXPECT_EQ(untitled.viewer_rows, -1);
    EXPECT_TRUE(untitled.box.contains("save the project first")) << to_std(untitled.box);
}

}  // namespace
}  // namespace velquor::test

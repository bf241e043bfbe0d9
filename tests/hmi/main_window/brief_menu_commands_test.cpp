// File > New Project from Brief, Project Brief Builder and Update Project from Brief as the main
// window runs them: what is asked first, which service runs, and what is read back afterwards.
#include <QAction>
#include <QFileDialog>
#include <QMessageBox>

#include <filesystem>

#include "core/json_codec.h"
#include "hmi/brief_import/brief_build_fixture.h"
#include "hmi/brief_import/brief_update_fixture.h"
#include "hmi/brief_import/dialog.h"
#include "hmi/brief_import/update_dialog.h"
#include "hmi/main_window/main_window.h"
#include "hmi/project/project_test_support.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "logic/model/project_todo.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

namespace fs = std::filesystem;

// Answers each message box that comes up with the next button, in order, and keeps its text.
class BoxAnswers {
public:
    explicit BoxAnswers(std::vector<QMessageBox::StandardButton> buttons) : _buttons(std::move(buttons)) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            texts.push_back(box->text());
            QAbstractButton* b = texts.size() <= _buttons.size() ? box->button(_buttons[texts.size() - 1]) : nullptr;
            if (b) b->click();
            else box->reject();
        });
        _timer.start();
    }
    std::vector<QString> texts;

private:
    std::vector<QMessageBox::StandardButton> _buttons;
    QTimer _timer;
};

struct BriefMenuCommands : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        w.reset();
        IsolatedSettings::TearDown();
    }
    bool has_tag(const std::string& name) const {
        for (const Json& t : w->_project.tags)
            if (t.value("name", "") == name) return true;
        return false;
    }
};

TEST_F(BriefMenuCommands, TheThreeEntriesAreEnabled) {
    EXPECT_TRUE(w->_shell.act_new_from_brief->isEnabled());
    EXPECT_TRUE(w->_shell.act_brief_builder->isEnabled());
    EXPECT_TRUE(w->_shell.act_update_from_brief->isEnabled());
}

TEST_F(BriefMenuCommands, NewFromBriefAsksToDiscardThenOpensTheCreatedProject) {
    const fs::path brief_dir = dir / "Line_4_Brief";
    fs::create_directories(brief_dir);
    fs::copy_file(brief_test::build_folder("build_full") + "/brief.json", brief_dir / "brief.json");

    w->_project.tags.push_back(Json{{"name", "Unsaved_Tag"}, {"data_type", "BOOL"}});
    w->_unsaved = true;
    {
        SeenDialog question, picker;
        auto no = answer_box(QMessageBox::No, &question);
        auto pick = answer_file_dialog("", &picker);
        w->_shell.act_new_from_brief->trigger();
        EXPECT_TRUE(question.seen);
        EXPECT_FALSE(picker.seen);
        EXPECT_TRUE(has_tag("Unsaved_Tag"));
    }
    w->_unsaved = false;
    SeenDialog picker, box;
    auto pick = answer_file_dialog(brief_dir.string(), &picker);
    NextDialog<brief::NewFromBriefDialog> create([](brief::NewFromBriefDialog* d) { d->_create->click(); });
    auto ok = answer_box(QMessageBox::Ok, &box);
    w->_shell.act_new_from_brief->trigger();
    const fs::path created = dir / "Line_4_Filler.hmi";
    ASSERT_TRUE(fs::is_regular_file(created));
    EXPECT_EQ(w->current_file(), created.string());
    EXPECT_FALSE(has_tag("Unsaved_Tag"));
    const int open = project_todo::counts(project_todo::load(created.string()).value()).first;
    EXPECT_GT(open, 0);
    EXPECT_EQ(box.title, "New Project from Brief");
    EXPECT_EQ(box.text, QString("Project created:\n%1\n\n%2 item(s) are still to do -- see File > Project To-Do List "
                                "(also in PROJECT_NOTES.md next to the project).")
                            .arg(to_qstring(created.string()))
                            .arg(open));
}

TEST_F(BriefMenuCommands, UpdateIsRefusedWithoutAProjectFileOrInRunMode) {
    SeenDialog box;
    {
        auto ok = answer_box(QMessageBox::Ok, &box);
        w->_shell.act_update_from_brief->trigger();
        EXPECT_EQ(box.title, "Update Project from Brief");
        EXPECT_EQ(box.text, "Open the project first (one created with File > New Project from Brief).");
    }
    const fs::path project = dir / "Plain.hmi";
    write_file(project, json_dumps(project_doc()));
    w->_files.open_project_path(project.string());
    w->_shell.act_edit->setChecked(true);
    w->_unsaved = true;
    ASSERT_TRUE(w->_is_run_mode());
    BoxAnswers boxes({QMessageBox::Ok, QMessageBox::No});
    bool dialog = false;
    NextDialog<brief::UpdateFromBriefDialog> d([&](brief::UpdateFromBriefDialog* x) { dialog = true, x->reject(); });
    w->_shell.act_update_from_brief->trigger();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Leave Run mode first.");
    EXPECT_FALSE(dialog);
}

TEST_F(BriefMenuCommands, UpdateSavesFirstAppliesAndReadsTheProjectBack) {
    brief_test::UpdateFixture fx;
    w->_files.open_project_path(fx.project);
    ASSERT_EQ(w->current_file(), fx.project);
    w->_project.tags.push_back(Json{{"name", "Saved_First"}, {"data_type", "BOOL"}});
    w->_unsaved = true;
    {
        SeenDialog question;
        auto no = answer_box(QMessageBox::No, &question);
        bool dialog = false;
        NextDialog<brief::UpdateFromBriefDialog> d([&](brief::UpdateFromBriefDialog* x) { dialog = true, x->reject(); });
        w->_shell.act_update_from_brief->trigger();
        EXPECT_EQ(question.text, "Save the project first? The update starts from the saved file.");
        EXPECT_FALSE(dialog);
        EXPECT_TRUE(w->_unsaved);
        EXPECT_EQ(read_file(fx.project).find("Saved_First"), std::string::npos);
    }
    BoxAnswers boxes({QMessageBox::Yes, QMessageBox::Ok});
    std::string file_when_planned;
    NextDialog<brief::UpdateFromBriefDialog> d([&](brief::UpdateFromBriefDialog* x) {
        file_when_planned = read_file(fx.project);
        x->btn_apply->click();
    });
    w->_shell.act_update_from_brief->trigger();
    EXPECT_NE(file_when_planned.find("Saved_First"), std::string::npos);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Save the project first? The update starts from the saved file.");
    EXPECT_TRUE(boxes.texts[1].startsWith("Updated to brief revision 2.")) << boxes.texts[1].toStdString();
    EXPECT_FALSE(w->_unsaved);
    EXPECT_TRUE(has_tag("Air_Pressure"));
    EXPECT_TRUE(has_tag("Saved_First"));
}

}  // namespace

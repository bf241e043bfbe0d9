// File > AI Project Builder: refused without a project file, saved first on request, the brief
// folder from the project's record or picked by the user, and the project read again from its
// file only when the builder saved, Run mode being left first.
#include <QAction>
#include <QFileDialog>
#include <QMessageBox>

#include <filesystem>

#include "core/json_codec.h"
#include "builder/ai/ai_test_support.h"
#include "hmi/ai_builder/dialog.h"
#include "builder/ai/workspace.h"
#include "hmi/main_window/main_window.h"
#include "hmi/project/project_test_support.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

namespace fs = std::filesystem;
using ai_builder::AIProjectBuilderDialog;

struct AiBuilderCommand : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    fs::path project, brief;
    // The builder reads the AI status as it opens: a developer key keeps it to this process.
    ScopedEnv key{"ANTHROPIC_API_KEY", "sk-ant-test-key"};

    void SetUp() override {
        IsolatedSettings::SetUp();
        project = dir / "Line1.hmi";
        brief = dir / "brief";
        fs::create_directories(brief);
        write_file(brief / "brief.json",
                   R"({"schema": "velquor.project_brief", "revision": 2, "project": {"project_name": "Line 1"}})");
        write_file(project, json_dumps(project_doc()));
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_files.open_project_path(project.string());
        ASSERT_EQ(w->current_file(), project.string());
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        w.reset();
        ai_builder::RunKeeper::instance().join_all();
        IsolatedSettings::TearDown();
    }
    void record_brief_folder() { write_file(dir / "brief_applied.json", json_dumps(Json{{"brief_folder", brief.string()}})); }
    bool has_tag(const std::string& name) const {
        for (const Json& t : w->_project.tags)
            if (t.value("name", "") == name) return true;
        return false;
    }
};

TEST_F(AiBuilderCommand, TheEntryIsEnabledAndNeedsAProjectFile) {
    EXPECT_TRUE(w->_shell.act_ai_builder->isEnabled());
    w->set_current_file(std::nullopt);
    SeenDialog seen;
    auto answer = answer_box(QMessageBox::Ok, &seen);
    bool opened = false;
    NextDialog<AIProjectBuilderDialog> builder([&](AIProjectBuilderDialog* d) {
        opened = true;
        d->reject();
    });
    w->_shell.act_ai_builder->trigger();
    EXPECT_EQ(seen.title, "AI Project Builder");
    EXPECT_EQ(seen.text, "Open a project first -- e.g. create it with File > New Project from Brief.");
    EXPECT_FALSE(opened);
}

TEST_F(AiBuilderCommand, UnsavedChangesAreSavedFirstOrNothingRuns) {
    record_brief_folder();
    for (const auto button : {QMessageBox::No, QMessageBox::Yes}) {
        w->_project.tags.push_back(Json{{"name", button == QMessageBox::Yes ? "Saved_First" : "Not_Saved"},
                                        {"data_type", "BOOL"}});
        w->_unsaved = true;
        SeenDialog seen;
        auto answer = answer_box(button, &seen);
        std::string file_when_opened;
        NextDialog<AIProjectBuilderDialog> builder([&](AIProjectBuilderDialog* d) {
            file_when_opened = read_file(project);
            d->reject();
        });
        w->_shell.act_ai_builder->trigger();
        EXPECT_EQ(seen.text, "Save the project first? The AI starts from the saved file.");
        if (button == QMessageBox::No) {
            EXPECT_TRUE(file_when_opened.empty());
            EXPECT_EQ(read_file(project).find("Not_Saved"), std::string::npos);
            EXPECT_TRUE(w->_unsaved);
        } else {
            EXPECT_NE(file_when_opened.find("Saved_First"), std::string::npos);
            EXPECT_FALSE(w->_unsaved);
        }
    }
}

TEST_F(AiBuilderCommand, WithoutARecordedBriefTheUserPicksAFolderThatMustHoldABrief) {
    const fs::path empty = dir / "not_a_brief";
    fs::create_directories(empty);
    for (const fs::path& picked : {empty, brief}) {
        SeenDialog seen;
        auto pick = answer_file_dialog(picked.string(), &seen);
        std::string opened_on;
        NextDialog<AIProjectBuilderDialog> builder([&](AIProjectBuilderDialog* d) {
            opened_on = d->brief_dir;
            d->reject();
        });
        SeenDialog box;
        auto no_box = answer_box(QMessageBox::Ok, &box);
        w->_shell.act_ai_builder->trigger();
        EXPECT_EQ(seen.title, "Select the project's brief folder (with brief.json)");
        EXPECT_EQ(fs::path(seen.directory.toStdString()), fs::absolute(dir.path()));
        EXPECT_FALSE(box.seen);
        EXPECT_EQ(fs::path(opened_on), picked == brief ? brief : fs::path()) << picked;
    }
}

TEST_F(AiBuilderCommand, ClosedWithoutSavingTheProjectStaysAsItIs) {
    record_brief_folder();
    // Held in memory only: a reload would drop it.
    w->_project.tags.push_back(Json{{"name", "Memory_Only"}, {"data_type", "BOOL"}});
    NextDialog<AIProjectBuilderDialog> builder([&](AIProjectBuilderDialog* d) {
        d->ws->add_tags(Json::array({Json{{"name", "From_AI"}, {"data_type", "BOOL"}}}));
        d->reject();
    });
    w->_shell.act_ai_builder->trigger();
    EXPECT_TRUE(builder.answered());
    EXPECT_TRUE(has_tag("Memory_Only"));
    EXPECT_FALSE(has_tag("From_AI"));
    EXPECT_EQ(read_file(project).find("From_AI"), std::string::npos);
}

TEST_F(AiBuilderCommand, ASavedResultIsReadBackAfterRunModeWasLeft) {
    record_brief_folder();
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(w->_is_run_mode());
    ASSERT_TRUE(w->_run);
    SeenDialog saved_box;
    auto answer = answer_box(QMessageBox::Ok, &saved_box);
    bool ran_while_open = false;
    NextDialog<AIProjectBuilderDialog> builder([&](AIProjectBuilderDialog* d) {
        ran_while_open = w->_is_run_mode();
        d->ws->add_tags(Json::array({Json{{"name", "From_AI"}, {"data_type", "BOOL"}}}));
        d->_save();
    });
    w->_shell.act_ai_builder->trigger();
    EXPECT_TRUE(ran_while_open);
    EXPECT_TRUE(saved_box.text.startsWith("Saved. The previous file is kept as\n"));
    // The session went before the project it ran was replaced.
    EXPECT_FALSE(w->_is_run_mode());
    EXPECT_FALSE(w->_run);
    EXPECT_FALSE(w->run_mode_active());
    EXPECT_TRUE(w->_canvas->edit_mode());
    EXPECT_TRUE(has_tag("From_AI"));
    EXPECT_FALSE(w->_unsaved);
    EXPECT_EQ(w->current_file(), project.string());
}

}  // namespace

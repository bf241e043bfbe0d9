// The managers the main window opens over the project's lists: the ladder manager, the sequence
// designer's picker, the auto output program and the data logging and recipe managers.
#include <QAction>
#include <QStatusBar>
#include <QTableWidget>

#include "hmi/data_dialogs/data_logger_dialog.h"
#include "hmi/data_dialogs/data_logging_manager_dialog.h"
#include "hmi/data_dialogs/recipe_manager_dialog.h"
#include "hub_window_fixture.h"
#include "support/modal_boxes.h"

using namespace velquor;
using velquor::test::HubWindowTest;

namespace {

// Replaces the window's three ways of asking the user (item picker, text prompt and modal run)
// with hooks that record the request and answer at once. The windows that get opened are collected
// in made, which comes from the base fixture.
struct ProjectManagers : HubWindowTest {
    // Holds the item list of each picker shown, so an empty vector proves that no picker appeared.
    std::vector<QStringList> pickers;
    std::optional<QString> pick;  // the picker's answer; none: cancelled
    std::vector<std::string> prompted;
    // Acts on each modal dialog in turn; what it returns is the dialog's result.
    std::function<int(QDialog*)> on_modal = [](QDialog*) { return 0; };
    std::vector<std::string> modal_classes;
    void SetUp() override {
        HubWindowTest::SetUp();
        w->_items._item_picker = [this](QWidget*, const QString& title, const QString& label, const QStringList& items) {
            EXPECT_EQ(title, "Open Sequence");
            EXPECT_EQ(label, "Sequence:");
            pickers.push_back(items);
            // pick is read when the picker opens, so a test can change the answer between two
            // runs.
            return pick;
        };
        w->_prompts.get_text = [this](QWidget*, const QString& caption, const QString&, const QString& initial) {
            prompted.push_back(to_std(caption));
            // Returns the suggested text unchanged, as if the user had accepted the default name.
            return std::optional<QString>(initial);
        };
        w->_prompts.run_modal = [this](QDialog* d) {
            // The class name is recorded before on_modal acts, so an outer dialog is listed before
            // one that it opens itself.
            modal_classes.push_back(d->metaObject()->className());
            return on_modal(d);
        };
    }
};

}  // namespace

TEST_F(ProjectManagers, TheSequenceDesignerCommandPicksASequenceOnlyWhenThereAreSeveral) {
    ASSERT_TRUE(w->_shell.act_sequence_designer->isEnabled());
    // None: the new-sequence flow, no picker.
    w->_shell.act_sequence_designer->trigger();
    EXPECT_EQ(prompted, std::vector<std::string>{"New Sequence"});
    EXPECT_TRUE(pickers.empty());
    // Accepting the suggested name leads straight into the designer for the new sequence.
    ASSERT_EQ(made->sequences.size(), 1u);
    made->sequences[0]->reject();

    // One: opened at once.
    w->_project.sequences = Json::array({{{"sequence_id", 4}, {"name", "Fill"}}});
    w->_shell.act_sequence_designer->trigger();
    EXPECT_TRUE(pickers.empty());
    ASSERT_EQ(made->sequences.size(), 2u);
    // The addresses are compared: the designer must work on the element in the project's list and
    // not on a copy.
    EXPECT_EQ(made->sequences[1]->request.sequence(), &w->_project.sequences[0]);
    // Closed before the list is replaced below, because its request points into that list.
    made->sequences[1]->reject();

    // Several: labels in project order, a nameless one by its id; a repeated name opens the first.
    w->_project.sequences = Json::array({{{"sequence_id", 1}, {"name", "Fill"}},
                                 {{"sequence_id", 7}},
                                 {{"sequence_id", 8}, {"name", ""}},
                                 {{"sequence_id", 9}, {"name", "Fill"}}});
    struct Case {
        std::optional<QString> answer;
        // This is a position and not an id: "Sequence7" has id 7 but position 1.
        std::optional<std::size_t> opened;  // index into the list
    };
    // "Fill" matches positions 0 and 3 and must open 0; "Sequence7" is the label made for the
    // nameless entry; the empty optional is a cancel.
    for (const Case& c : {Case{QString("Fill"), 0}, Case{QString("Sequence7"), 1}, Case{std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.answer ? to_std(*c.answer) : "cancelled");
        pickers.clear();
        pick = c.answer;
        // made keeps earlier designers too, so the check is on growth by one and not on a fixed
        // count.
        const std::size_t before = made->sequences.size();
        w->_items._on_open_sequence_designer();
        ASSERT_EQ(pickers.size(), 1u);
        EXPECT_EQ(pickers[0], (QStringList{"Fill", "Sequence7", "Sequence8", "Fill"}));
        if (!c.opened) {
            EXPECT_EQ(made->sequences.size(), before);
            continue;
        }
        ASSERT_EQ(made->sequences.size(), before + 1);
        EXPECT_EQ(made->sequences.back()->request.sequence(), &w->_project.sequences[*c.opened]);
        made->sequences.back()->reject();
    }
}

TEST_F(ProjectManagers, TheLadderManagerIsModalAndItsChangeMarksTheProject) {
    ASSERT_TRUE(w->_shell.act_ladder_designer->isEnabled());
    w->_shell.act_ladder_designer->trigger();
    ASSERT_EQ(made->managers.size(), 1u);
    EXPECT_EQ(modal_classes.size(), 1u);
    // The default on_modal changes nothing, so merely opening and closing the manager must leave
    // the project saved.
    EXPECT_FALSE(w->_unsaved);
    // Lets pending deletions run, after which the guarded pointer turns null if the manager was
    // really released.
    settle();
    EXPECT_TRUE(made->managers[0].isNull()) << "nothing of it stays behind";

    on_modal = [this](QDialog*) {
        auto& mgr = *made->managers.back();
        // The manager gets pointers to the project's own lists, so what it writes is in the
        // project immediately, without a copy back.
        EXPECT_EQ(mgr.request.ladder_routines, &w->_project.ladder_routines);
        EXPECT_EQ(mgr.request.sequences, &w->_project.sequences);
        EXPECT_TRUE(mgr.request.hooks.add_tags && mgr.request.hooks.find_tag_references &&
                    mgr.request.hooks.jump_to_tag_reference && mgr.request.hooks.tag_source);
        // These two hooks are left empty for this manager, so its code has to cope without them.
        EXPECT_FALSE(mgr.request.hooks.remove_tags || mgr.request.hooks.live_tag_value);
        // Written through the request's pointer, as an edit in the manager would be; the flag on
        // the next line reports it to the window.
        mgr.request.ladder_routines->push_back(Json{{"ladder_id", 1}, {"name", "Press"}, {"rungs", Json::array()}});
        mgr.changed = true;
        return 1;
    };
    w->_shell.act_ladder_designer->trigger();
    EXPECT_TRUE(w->_unsaved);
    // The explorer has to be rebuilt after the change to show the new routine.
    EXPECT_EQ(w->_project_explorer->_ladder_node->childCount(), 1);
}

TEST_F(ProjectManagers, OneAutoOutputGenerationAtATimeAndItsResultReachesTheProject) {
    ASSERT_TRUE(w->_shell.act_auto_output_program->isEnabled());
    w->_shell.act_auto_output_program->trigger();
    ASSERT_EQ(made->managers.size(), 1u);
    auto* mgr = made->managers[0].data();
    EXPECT_FALSE(mgr->isVisible()) << "the manager's own list never shows";
    // The manager serves as the hidden owner of the generation; its dialog is the part the user
    // sees.
    ASSERT_NE(mgr->auto_output_dialog(), nullptr);
    EXPECT_TRUE(mgr->auto_output_dialog()->isVisible());
    // The command runs again while the dialog is open. It must reuse the running manager, so the
    // count stays at one.
    w->_shell.act_auto_output_program->trigger();
    EXPECT_EQ(made->managers.size(), 1u);
    EXPECT_EQ(mgr->auto_generate_calls, 1) << "raised, not asked again";

    // Closed without generating: released, nothing marked.
    mgr->auto_output_dialog()->reject();
    // The window's pointer is cleared as soon as the dialog closes, which lets the command start a
    // new generation.
    EXPECT_TRUE(w->_items._auto_output_ladder_mgr.isNull());
    EXPECT_FALSE(w->_unsaved);
    settle();
    EXPECT_TRUE(made->managers[0].isNull());

    w->_shell.act_auto_output_program->trigger();
    // Acts as a completed generation. The routine must reach the project, mark it changed and show
    // in the explorer.
    made->managers.back()->generate("Outputs");
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(w->_project_explorer->_ladder_node->childCount(), 1);
    EXPECT_TRUE(w->_items._auto_output_ladder_mgr.isNull());
}

// A running generation would write into whichever project is loaded when it finishes. Each way of
// replacing the project must therefore end it first.
TEST_F(ProjectManagers, AnotherProjectEndsAGenerationOfTheOutgoingOne) {
    for (const char* event : {"new", "open", "close"}) {
        SCOPED_TRACE(event);
        w->_shell.act_auto_output_program->trigger();
        // Guarded pointers, because both objects may be destroyed during the event and are still
        // examined afterwards.
        QPointer<test::RecordingLadderManager> mgr = made->managers.back();
        QPointer<QDialog> dialog = mgr->auto_output_dialog();
        ASSERT_TRUE(dialog && dialog->isVisible());
        // Starts from a saved state, so the last check shows that ending the generation did not
        // mark the new project.
        w->_unsaved = false;
        if (std::string(event) == "new") {
            w->_files.on_new();
        } else if (std::string(event) == "close") {
            w->_files.on_close_project();
        } else {
            test::TempDir dir;
            const std::string path = (dir.path() / "other.hmi").string();
            // The project is saved to a file and loaded again; even with the same contents,
            // loading counts as another project and has to end the generation.
            w->_files.save_project(path);
            w->_files.load_project(path);
        }
        settle();
        EXPECT_TRUE(w->_items._auto_output_ladder_mgr.isNull());
        // The dialog may already be destroyed or merely hidden; either way the user can no longer
        // confirm it.
        EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
        EXPECT_TRUE(mgr.isNull()) << "nothing left that could write the old choices into this project";
        EXPECT_TRUE(w->_project.ladder_routines.empty());
        EXPECT_FALSE(w->_unsaved);
    }
}

// Uses one data log and one recipe to separate looking from changing: opening, viewing and
// configuring without an edit keep the project saved, while adding a recipe marks it.
TEST_F(ProjectManagers, DataLogsAndRecipesAreManagedOverTheProjectsLists) {
    w->_project.data_logging_configs = Json::array({{{"data_log_id", 1}, {"name", "Shift"}, {"tags", Json::array()}}});
    w->_project.recipes = Json::array({{{"recipe_id", 1}, {"name", "Batch"}, {"tags", Json::array()}}});
    ASSERT_TRUE(w->_shell.act_data_logging->isEnabled());
    ASSERT_TRUE(w->_shell.act_recipe->isEnabled());

    // Closed as it opened: nothing to save.
    w->_shell.act_data_logging->trigger();
    w->_shell.act_recipe->trigger();
    EXPECT_EQ(modal_classes, (std::vector<std::string>{"velquor::DataLoggingManagerDialog",
                                                       "velquor::RecipeManagerDialog"}));
    EXPECT_FALSE(w->_unsaved);

    // Viewing a log's data alone changes nothing; with no rows to show, a box over the manager says why.
    {
        // Must exist before the trigger, since the box appears while the manager is still running
        // inside it.
        velquor::test::ModalBoxes boxes;
        on_modal = [](QDialog* d) {
            if (auto* m = qobject_cast<DataLoggingManagerDialog*>(d)) {
                m->_table->selectRow(0);
                m->_view_data();
            }
            return 0;
        };
        w->_shell.act_data_logging->trigger();
        EXPECT_FALSE(w->_unsaved);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, "View Data Log");
        EXPECT_TRUE(boxes.seen[0].text.contains("Data Log \"Shift\" has no data")) << to_std(boxes.seen[0].text);
    }

    // Configure… opens the configuration dialog of that log, modally, with the tag pickers'
    // source; closed without a change, it leaves the project saved.
    modal_classes.clear();
    on_modal = [](QDialog* d) {
        // on_modal also receives the configuration dialog that _configure() opens from within this
        // call. The cast fails for that one, so it just closes with 0 and nothing recurses
        // further.
        if (auto* m = qobject_cast<DataLoggingManagerDialog*>(d)) {
            m->_table->selectRow(0);
            m->_configure();
        }
        return 0;
    };
    w->_shell.act_data_logging->trigger();
    EXPECT_EQ(modal_classes, (std::vector<std::string>{"velquor::DataLoggingManagerDialog",
                                                       "velquor::DataLoggerConfigDialog"}));
    EXPECT_FALSE(w->_unsaved);

    w->_unsaved = false;
    on_modal = [](QDialog* d) {
        if (auto* m = qobject_cast<RecipeManagerDialog*>(d)) m->_add();
        return 0;
    };
    w->_shell.act_recipe->trigger();
    // One recipe to begin with and one added directly into the project's list make two.
    EXPECT_EQ(w->_project.recipes.size(), 2u);
    EXPECT_TRUE(w->_unsaved);

    // A recipe's Configure… closed without a change leaves the project saved.
    w->_unsaved = false;
    modal_classes.clear();
    on_modal = [](QDialog* d) {
        // As with the data log, the nested configuration dialog comes through the same hook and is
        // closed untouched because the cast does not match it.
        if (auto* m = qobject_cast<RecipeManagerDialog*>(d)) {
            m->_table->selectRow(0);
            m->_configure();
        }
        return 0;
    };
    w->_shell.act_recipe->trigger();
    EXPECT_EQ(modal_classes, (std::vector<std::string>{"velquor::RecipeManagerDialog", "velquor::RecipeConfigDialog"}));
    EXPECT_FALSE(w->_unsaved);
}

// File > Update Project from Brief: the report of a planned update, its dialog, and the command
// from the brief folder to the applied update with its boxes.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <filesystem>

#include <gtest/gtest.h>

#include "builder/brief/brief_update_fixture.h"
#include "core/json_codec.h"
#include "hmi/brief_import/update_dialog.h"
#include "hmi/project/project_test_support.h"
#include "hmi/qt_text.h"

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::test;

namespace {

namespace fs = std::filesystem;

// Both expected reports below carry this paragraph right after the project changes, whether those
// are a list or the italic line saying that nothing changes.
const char* const KEPT =
    "<p style='color:#475569'>Everything you or the AI Project Builder changed in the Dev Tool is kept. A backup of the "
    "project is made first.</p>";

// The whole string is compared, so this also shows what an empty plan leaves out: brief changes,
// conflicts, to-do items, compile errors and warnings vanish together with their headings, while
// the project changes keep their heading and say that nothing changes.
TEST(UpdateFromBriefDialog, ReportOfAnEmptyPlanHasItsFivePieces) {
    // The report names the project by what follows the last slash, here Cell.hmi, but gives the
    // brief folder with its full path.
    const UpdatePlan plan("C:\\Work\\Line/Cell.hmi", "/w/Cell_Brief", 1, 2);
    EXPECT_EQ(preview_html(plan),
              std::string("<h3>Brief revision 1 \u2192 2</h3><p style='color:#475569'>Project: Cell.hmi<br>Brief: "
                          "/w/Cell_Brief</p><h4>What the update changes in the project</h4><p><i>Nothing \u2014 the "
                          "brief changes don't affect the generated project.</i></p>") +
                  KEPT);
    // _ul gives its tags even for an empty list, so leaving out an empty section has to be decided
    // before _ul is used.
    EXPECT_EQ(_ul({}), "<ul></ul>");
}

TEST(UpdateFromBriefDialog, ReportShowsEverySectionInThePlansOrderEscaped) {
    UpdatePlan plan("/deep/er/Cell's \"best\".hmi", "/w/A&B <Brief>", 3, 5);
    // Revision 4 has neither a summary nor field changes, so its heading has no dash and a fixed
    // italic line takes the place of the list. Revision 5's summary already holds an escaped
    // ampersand, and its & is escaped once more: the text is treated as plain, with no look-out
    // for ready-made entities.
    plan.brief_changes = {{4, "", {}}, {5, "Air & \"water\" it's &amp;", {"Tag <x>", "Seq 'y'"}}};
    plan.project_changes = {"adds 1 tag: Air_Pressure"};
    plan.conflicts = {"tag ALARMS.<X>"};
    // Equal to-do texts are not merged: the heading counts 3 items and the list shows Check twice.
    plan.new_todo = {"Check", "Check", "Wire"};
    plan.compile_errors = {"Main: line 3"};
    plan.warnings = {"history missing"};
    const std::string h = preview_html(plan);
    const std::string expected =
        std::string("<h3>Brief revision 3 \u2192 5</h3><p style='color:#475569'>Project: Cell&#x27;s &quot;best&quot;.hmi"
                    "<br>Brief: /w/A&amp;B &lt;Brief&gt;</p>"
                    "<h4>What you changed in the brief</h4><p><b>Revision 4</b></p><p><i>(no field changes recorded)</i></p>"
                    "<p><b>Revision 5</b> \u2014 Air &amp; &quot;water&quot; it&#x27;s &amp;amp;</p>"
                    "<ul><li>Tag &lt;x&gt;</li><li>Seq &#x27;y&#x27;</li></ul>"
                    "<h4>What the update changes in the project</h4><ul><li>adds 1 tag: Air_Pressure</li></ul>") +
        KEPT +
        "<h4 style='color:#b45309'>Changed in the brief AND in the project \u2014 your version is kept</h4>"
        "<ul><li>tag ALARMS.&lt;X&gt;</li></ul><p style='color:#475569'>Each one goes on the Project To-Do List, with "
        "what the brief wanted to change.</p>"
        "<h4>New to-do items (3)</h4><ul><li>Check</li><li>Check</li><li>Wire</li></ul>"
        "<h4 style='color:#c53030'>The updated logic will not compile</h4><ul><li>Main: line 3</li></ul>"
        "<p style='color:#c53030'>You can still apply and fix it in the Logic Editor, or cancel.</p>"
        "<h4 style='color:#b45309'>Warnings</h4><ul><li>history missing</li></ul>";
    EXPECT_EQ(h, expected);
    EXPECT_EQ(plan.new_todo.size(), 3u);
}

TEST(UpdateFromBriefDialog, DialogHoldsTheReportAndTwoButtons) {
    UpdatePlan plan("/w/Cell.hmi", "/w/B", 1, 2);
    plan.warnings = {"careful"};
    UpdateFromBriefDialog d(plan);
    // The addresses are equal, so the dialog refers to the caller's plan and holds no copy of it.
    // The plan must outlive the dialog.
    EXPECT_EQ(&d.plan, &plan);
    EXPECT_EQ(d.windowTitle(), "Update Project from Brief");
    EXPECT_EQ(d.size(), QSize(900, 640));
    EXPECT_TRUE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
    auto* box = d.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(d.btn_apply->text(), "Apply update");
    EXPECT_EQ(box->buttonRole(d.btn_apply), QDialogButtonBox::AcceptRole);
    EXPECT_NE(box->button(QDialogButtonBox::Cancel), nullptr);
    auto* view = d.findChild<QTextBrowser*>();
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view->toPlainText().indexOf("careful"), -1);
    d.show();
    // Read after show(), because a QDialogButtonBox in which no default was set makes its first
    // accept-role button the default when it is shown.
    EXPECT_TRUE(d.btn_apply->isDefault());
    d.btn_apply->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// ---- The command ------------------------------------------------------------------------------

struct UpdateFromBriefDialogRun : ::testing::Test {
    // Has to stay ahead of the next two members: they are initialised from fx.project, and members
    // are initialised in the order of their declaration.
    brief_test::UpdateFixture fx;
    std::string before = read_file(fx.project);
    fs::file_time_type before_time = fs::last_write_time(fx.project);

    // The write time is compared as well as the bytes, so a rewrite with the same content also
    // counts as a change. The check covers the project file alone, not the record beside it.
    bool untouched() const { return read_file(fx.project) == before && fs::last_write_time(fx.project) == before_time; }
    // Points the record at another brief folder and keeps its other fields, such as the revision,
    // as they were.
    void record(const fs::path& folder) {
        Json a = read_json_file(fx.project_dir / "brief_applied.json");
        a["brief_folder"] = folder.string();
        write_json_file(fx.project_dir / "brief_applied.json", a);
    }
    // Directory order is unspecified, so a caller may rely on the first entry only once it knows
    // that there is exactly one.
    std::vector<fs::path> backups() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(fx.project_dir))
            if (e.path().filename().string().find(".bak_update_rev") != std::string::npos) out.push_back(e.path());
        return out;
    }
};

TEST_F(UpdateFromBriefDialogRun, TheBriefFolderComesFromTheRecordOrThePicker) {
    fs::create_directories(fx.tmp / "elsewhere");
    struct Case {
        const char* what;
        // Run inside the loop and not while the table is built, so that one case's change to the
        // record does not reach the cases before it.
        std::function<void()> prepare;
        bool picker;
        std::string pick;  // "" cancels
        // Cancelling the picker ends the command without a message. The last two rows prepare the
        // same state, a recorded folder without a brief, and differ in the answer: cancelled, or
        // that same folder picked, which brings up the box.
        QString box;       // the one box expected, "" for none
    } cases[] = {
        {"no record", [&] { fs::remove(fx.project_dir / "brief_applied.json"); }, true, "", ""},
        {"recorded folder lost its brief", [&] { record(fx.tmp / "elsewhere"); }, true, "", ""},
        {"picked folder holds no brief", [&] { record(fx.tmp / "elsewhere"); }, true, (fx.tmp / "elsewhere").string(),
         "The project's brief folder was not found (brief_applied.json next to the project names it). Choose the "
         "<Project>_Brief folder with brief.json."},
    };
    for (const Case& c : cases) {
        // Kept because prepare() deletes the record or points it elsewhere. It is written back at
        // the end of the pass, so the next case starts from the original record.
        const Json applied = read_json_file(fx.project_dir / "brief_applied.json");
        c.prepare();
        SeenDialog pick, box;
        auto picker = answer_file_dialog(c.pick, &pick);
        auto boxes = answer_box(QMessageBox::Ok, &box);
        bool dialog = false;
        // The update dialog is not expected here. Should it open, this rejects it, so that the
        // test fails on the flag and does not wait for an answer.
        NextDialog<UpdateFromBriefDialog> d([&](UpdateFromBriefDialog* x) { dialog = true, x->reject(); });
        EXPECT_FALSE(update_dialog::run(nullptr, fx.project)) << c.what;
        EXPECT_EQ(pick.seen, c.picker) << c.what;
        EXPECT_EQ(pick.title, "Select the project's brief folder (with brief.json)");
        EXPECT_EQ(fs::path(to_std(pick.directory)), fx.project_dir);
        EXPECT_EQ(box.seen, !c.box.isEmpty()) << c.what;
        if (box.seen) {
            EXPECT_EQ(box.title, "Update Project from Brief");
            EXPECT_EQ(box.text, c.box);
        }
        EXPECT_FALSE(dialog);
        EXPECT_TRUE(untouched());
        write_json_file(fx.project_dir / "brief_applied.json", applied, DumpOptions{1, true, std::nullopt, std::nullopt});
    }
}

TEST_F(UpdateFromBriefDialogRun, AnUpToDateProjectIsLeftAlone) {
    // The second row records revision 3 while the brief is at 2. A record ahead of the brief
    // counts as up to date too, not just an equal one, and the message names both numbers.
    struct Case {
        int recorded, brief;
    } cases[] = {{2, 2}, {3, 2}};
    for (const Case& c : cases) {
        Json a = read_json_file(fx.project_dir / "brief_applied.json");
        a["revision"] = c.recorded;
        write_json_file(fx.project_dir / "brief_applied.json", a);
        before = read_file(fx.project);
        SeenDialog box;
        auto boxes = answer_box(QMessageBox::Ok, &box);
        bool dialog = false;
        NextDialog<UpdateFromBriefDialog> d([&](UpdateFromBriefDialog* x) { dialog = true, x->reject(); });
        EXPECT_FALSE(update_dialog::run(nullptr, fx.project));
        EXPECT_EQ(box.text, QString("The project is up to date: it already has brief revision %1 (the brief's latest is "
                                    "%2).\n\nChange the brief in the Brief Builder and Save it first -- each Save makes a "
                                    "new revision.")
                                .arg(c.recorded)
                                .arg(c.brief));
        EXPECT_FALSE(dialog);
        EXPECT_TRUE(untouched());
    }
}

TEST_F(UpdateFromBriefDialogRun, CancelWritesNothingAndApplyReportsTheBackupAndTheNewItems) {
    SeenDialog box;
    auto boxes = answer_box(QMessageBox::Ok, &box);
    {
        // Escape rejects a QDialog, which stands for Cancel. The enclosing block ends this handler
        // before the one for the second run is set up.
        NextDialog<UpdateFromBriefDialog> d([&](UpdateFromBriefDialog* x) { QTest::keyClick(x, Qt::Key_Escape); });
        EXPECT_FALSE(update_dialog::run(nullptr, fx.project));
        // Shows that the dialog did open; without this, a command that gave up early would also
        // leave the project untouched.
        EXPECT_TRUE(d.answered());
        EXPECT_FALSE(box.seen);
        EXPECT_TRUE(untouched());
        EXPECT_TRUE(backups().empty());
    }
    std::size_t todo = 0;
    NextDialog<UpdateFromBriefDialog> d([&](UpdateFromBriefDialog* x) {
        // Taken from the plan while the dialog is still up, because the message after the update
        // has to quote this number.
        todo = x->plan.new_todo.size();
        x->btn_apply->click();
    });
    EXPECT_TRUE(update_dialog::run(nullptr, fx.project));
    ASSERT_EQ(backups().size(), 1u);
    // The expected message ends with the line about new items, so the plan must bring at least
    // one.
    ASSERT_GT(todo, 0u);
    EXPECT_EQ(box.text, QString::fromUtf8("Updated to brief revision 2.\n\nThe previous project is kept as\n") +
                            to_qstring(backups()[0].filename().string()) +
                            QString::fromUtf8("\n\n%1 new item(s) on File \u203a Project To-Do List.").arg(todo));
    // The backup holds the project byte for byte as it was before the update, not a newly
    // formatted copy.
    EXPECT_EQ(read_file(backups()[0]), before);
    EXPECT_NE(read_file(fx.project).find("Air_Pressure"), std::string::npos);
}

TEST_F(UpdateFromBriefDialogRun, AFailedApplyIsReportedAndGivesFalse) {
    // A folder where the build base goes: the write fails after the backup was made.
    fs::remove(fx.project_dir / "Cell.build_base.json");
    fs::create_directories(fx.project_dir / "Cell.build_base.json");
    SeenDialog box;
    auto boxes = answer_box(QMessageBox::Ok, &box);
    NextDialog<UpdateFromBriefDialog> d([&](UpdateFromBriefDialog* x) { x->btn_apply->click(); });
    // Accepting the dialog is not enough for true: the result tells whether the update went
    // through.
    EXPECT_FALSE(update_dialog::run(nullptr, fx.project));
    EXPECT_TRUE(box.text.startsWith("The update failed: ")) << box.text.toStdString();
    // The error text must lead to the backup, which already exists when the write fails. Its name
    // carries rev1, although the update goes to revision 2.
    EXPECT_NE(box.text.indexOf(".bak_update_rev1_"), -1);
}

}  // namespace

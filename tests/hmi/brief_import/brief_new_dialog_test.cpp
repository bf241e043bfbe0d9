// File > New Project from Brief: the preview text, the dialog's save folder and Create button,
// and the command from the folder picker to the written project.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "builder/brief/brief_build_fixture.h"
#include "core/json_codec.h"
#include "builder/brief/builder.h"
#include "hmi/brief_import/dialog.h"
#include "hmi/project/project_test_support.h"
#include "hmi/qt_text.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::test;

namespace {

namespace fs = std::filesystem;

Json report(Json created, Json users, Json todo) {
    return Json{{"created", std::move(created)}, {"users", std::move(users)}, {"todo", std::move(todo)}};
}

// All three keys are present with empty lists. The preview then leaves out the users and to-do
// sections, but still prints the heading and the empty list of what will be created.
const Json EMPTY_REPORT = report(Json::array(), Json::array(), Json::array());

TEST(NewFromBriefDialog, PreviewTextOfTheImport) {
    const Json brief = Json::parse(R"({"revision": 7, "project": {"project_name": "Mixer", "machine_name": "M1"}})");
    // Each list carries some markup characters, so every place where report text enters the HTML
    // has to escape it. For example, the password pw<1> must come out as pw&lt;1&gt;, or the
    // browser would read part of it as a tag and the user would see a wrong password.
    const Json rep = report(Json::array({"12 tags", "<b>3</b> screens"}),
                            Json::array({Json::array({"op", "Operator", "pw<1>"}), Json::array({"eng", "Engineer", "x&y"})}),
                            Json::array({"Wire the <i>valve</i>", "Check A & B", "Tune PID"}));
    // Copies for comparing after both renderings, which shows that making the preview leaves the
    // brief and the report as they were.
    const Json before_brief = brief, before_report = rep;
    const std::string h = _html(brief, rep, "/plant", "Mixer");
    EXPECT_EQ(h,
              "<h3>Mixer &mdash; M1</h3><p>Brief revision <b>7</b> &middot; project file <b>/plant/Mixer.hmi</b></p>"
              "<h4>Will be created</h4><ul><li>12 tags</li><li>&lt;b&gt;3&lt;/b&gt; screens</li></ul>"
              "<h4>Users (temporary passwords &mdash; change them)</h4><ul><li>op (Operator): <code>pw&lt;1&gt;</code></li>"
              "<li>eng (Engineer): <code>x&amp;y</code></li></ul>"
              "<h4>Still to do after the import (3)</h4><p>These come from free text in the brief; they are not guessed. "
              "After the import, see <b>File &gt; Project To-Do List</b> (the AI Project Builder ticks items off there; "
              "you can too). Also in PROJECT_NOTES.md next to the project.</p><ul><li>Wire the &lt;i&gt;valve&lt;/i&gt;</li>"
              "<li>Check A &amp; B</li><li>Tune PID</li></ul>");
    // A second call with the same input gives the same text, so nothing carries over from one
    // preview to the next.
    EXPECT_EQ(_html(brief, rep, "/plant", "Mixer"), h);
    EXPECT_EQ(brief, before_brief);
    EXPECT_EQ(rep, before_report);

    // Edge cases of the heading and path. Missing names or revision become empty text instead of
    // an error, "/w/" does not double its slash, and an empty folder leaves just Mixer.hmi. Quotes
    // stay as they are, while text that already looks escaped is escaped again: &amp; becomes
    // &amp;amp;, so the reader sees exactly what the brief holds.
    struct Case {
        const char* brief;
        const char* out_dir;
        const char* starts;
    } cases[] = {
        {R"({})", "/w", "<h3> &mdash; </h3><p>Brief revision <b></b> &middot; project file <b>/w/Mixer.hmi</b></p>"},
        {R"({"project": {}, "revision": 2})", "/w/", "<h3> &mdash; </h3><p>Brief revision <b>2</b> &middot; project file <b>/w/Mixer.hmi</b></p>"},
        {R"({"project": {"project_name": "P"}})", "", "<h3>P &mdash; </h3><p>Brief revision <b></b> &middot; project file <b>Mixer.hmi</b></p>"},
        {R"({"project": {"project_name": "A&B <x> \"q\" 'a'"}})", "/w",
         "<h3>A&amp;B &lt;x&gt; \"q\" 'a' &mdash; </h3>"},
        {R"({"project": {"project_name": "&amp;"}})", "/w", "<h3>&amp;amp; &mdash; </h3>"},
    };
    for (const Case& c : cases) {
        const std::string got = _html(Json::parse(c.brief), EMPTY_REPORT, c.out_dir, "Mixer");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The 33 in the check after it is the length of the expected ending, 24 characters
        // of heading and 9 of empty list; the size is tested first because the unsigned
        // subtraction would wrap on a shorter string.
        EXPECT_EQ(got.rfind(c.starts, 0), 0u) << got;
        // No users and nothing to do: the preview ends with the (empty) created list.
        EXPECT_TRUE(got.size() >= 33 && got.compare(got.size() - 33, 33, "<h4>Will be created</h4><ul></ul>") == 0) << got;
    }
}

TEST(NewFromBriefDialog, SavesBesideTheBriefFolderByDefault) {
    struct Case {
        std::string brief_dir, folder;
    } cases[] = {
        {"/w/Mixer_Brief", "/w"},
        {"/w/Mixer_Brief/", "/w"},
        {"/w//x/../Mixer_Brief", "/w"},
        {"/Mixer_Brief", "/"},
        {"/", "/"},
        {"Mixer_Brief", fs::current_path().string()},
    };
    // The default is the parent of the brief folder after the path is tidied: a trailing slash is
    // ignored, "//" and "x/.." are resolved, the root is its own parent, and a bare folder name
    // counts from the current directory.
    for (const Case& c : cases) EXPECT_EQ(default_save_folder(c.brief_dir), c.folder) << c.brief_dir;

    TempDir tmp;
    Json brief = Json::parse(R"({"project": {"project_name": "Mixer Line #2"}})");
    // The brief folder is never created here; its path alone decides the save folder. Project and
    // applied data can be empty objects because this test never presses Create.
    NewFromBriefDialog d(brief, (tmp / "Mixer_Brief").string(), Json::object(), EMPTY_REPORT, Json::object());
    EXPECT_EQ(d.windowTitle(), "New Project from Brief");
    EXPECT_EQ(d.size(), QSize(820, 640));
    EXPECT_EQ(to_std(d._out->text()), tmp.path().string());
    // The file name is a cleaned form of the project name: "Mixer Line #2" gives Mixer_Line_2,
    // with one underscore where the space and the # stood.
    EXPECT_EQ(d._target(), (tmp.path() / "Mixer_Line_2.hmi").string());
    // QTextBrowser writes its HTML anew in its own form, so only the file name is looked for, not
    // the exact preview text.
    EXPECT_NE(d._view->toHtml().indexOf("Mixer_Line_2.hmi"), -1);
    EXPECT_TRUE(d._create->isEnabled());
    EXPECT_EQ(d._create->text(), "Create Project");
    EXPECT_TRUE(d.created_path.empty());
}

TEST(NewFromBriefDialog, CreateProjectFollowsTheFolderText) {
    TempDir tmp;
    const Json brief = Json::parse(R"({"project": {"project_name": "Mixer"}})");
    NewFromBriefDialog d(brief, (tmp / "Mixer_Brief").string(), Json::object(), EMPTY_REPORT, Json::object());
    const QString taken = QStringLiteral(
        "A project with this name already exists in that folder -- choose another folder (updating an existing project "
        "from a newer brief revision is separate).");
    // Whatever already bears the target's name blocks the folder, so one case has a file called
    // Mixer.hmi and the other a directory called Mixer.hmi.
    fs::create_directories(tmp / "has_file");
    write_file(tmp / "has_file" / "Mixer.hmi", "{}");
    fs::create_directories(tmp / "has_folder" / "Mixer.hmi");
    // Blank text disables the button without a reason, and a taken name disables it with one. A
    // folder that does not exist yet is accepted. Accepted folders come right after taken ones, so
    // a tooltip left over from the previous text would fail the check.
    struct Case {
        QString text;
        bool enabled;
        QString tip;
    } cases[] = {
        {"", false, ""},
        {"   ", false, ""},
        {to_qstring((tmp / "has_file").string()), false, taken},
        {to_qstring((tmp / "has_folder").string()), false, taken},
        {to_qstring((tmp / "new" / "deeper").string()), true, ""},
        {"  " + to_qstring((tmp / "has_file").string()) + "  ", false, taken},
        {to_qstring(tmp.path().string()), true, ""},
    };
    for (const Case& c : cases) {
        // setText emits textChanged but not textEdited, so the button has to follow text set by
        // code as well as typed text.
        d._out->setText(c.text);
        EXPECT_EQ(d._create->isEnabled(), c.enabled) << c.text.toStdString();
        EXPECT_EQ(d._create->toolTip(), c.tip) << c.text.toStdString();
        // The preview goes on naming the file even when the folder text is blank or refused.
        EXPECT_NE(d._view->toHtml().indexOf(QStringLiteral("Mixer.hmi")), -1);
    }
    // Spaces around the text are left out of the target.
    d._out->setText("  " + to_qstring((tmp / "has_file").string()) + " ");
    EXPECT_EQ(d._target(), (tmp / "has_file" / "Mixer.hmi").string());
    // The picker starts from the text; cancelling it changes nothing.
    d._out->setText(to_qstring((tmp / "has_file").string()));
    SeenDialog seen;
    // The answer is set up before _browse is called, because the picker is modal and _browse
    // returns only once it has been closed. An empty path stands for cancelling.
    auto cancel = answer_file_dialog("", &seen);
    d._browse();
    EXPECT_EQ(seen.title, "Save the project in");
    EXPECT_EQ(fs::path(to_std(seen.directory)), tmp / "has_file");
    EXPECT_EQ(d._out->text(), to_qstring((tmp / "has_file").string()));
    EXPECT_FALSE(d._create->isEnabled());
    auto pick = answer_file_dialog((tmp / "has_folder").string(), &seen);
    fs::create_directories(tmp / "other");
    auto pick_other = answer_file_dialog((tmp / "other").string(), &seen);
    // Two answers are waiting, and dropping this one leaves pick_other to serve the next picker.
    // The text must therefore become "other", a free folder, which also clears the disabled state
    // and the tooltip.
    pick.reset();
    d._browse();
    EXPECT_EQ(fs::path(to_std(d._out->text())), tmp / "other");
    EXPECT_TRUE(d._create->isEnabled());
    EXPECT_TRUE(d._create->toolTip().isEmpty());
}

TEST(NewFromBriefDialog, CreateWritesTheProjectAndAFailedWriteKeepsTheDialogOpen) {
    TempDir tmp;
    const fs::path brief_dir = tmp / "Line_Brief";
    const Json brief = brief_test::minimal_brief();
    const BuildResult built = build_project(brief, brief_dir.string());
    const std::string name = project_folder_name(brief);
    // A regular file where a folder would be needed: nothing can be created below it, so the write
    // fails.
    write_file(tmp / "a_file", "not a folder");

    NewFromBriefDialog d(brief, brief_dir.string(), built.project, built.report, built.applied);
    d.show();
    d._out->setText(to_qstring((tmp / "a_file" / "sub").string()));
    // The button is still enabled because no project exists at that path. The check behind it
    // looks for a name already taken, not for whether the folder can be written, so this failure
    // appears only on the click.
    ASSERT_TRUE(d._create->isEnabled());
    SeenDialog box;
    // Must be in place before the click, which does not return until the message box is closed.
    auto ok = answer_box(QMessageBox::Ok, &box);
    d._create->click();
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, "New Project from Brief");
    EXPECT_TRUE(box.text.startsWith("Could not create the project:\n")) << box.text.toStdString();
    // Longer than the fixed sentence, so a reason follows it.
    EXPECT_GT(box.text.size(), QString("Could not create the project:\n").size());
    EXPECT_TRUE(d.isVisible());
    // QDialog::Rejected is 0 too, so the result alone cannot tell an open dialog from a cancelled
    // one; the visibility check before it makes the difference.
    EXPECT_EQ(d.result(), 0);
    EXPECT_TRUE(d.created_path.empty());

    // The same dialog is used again with a good folder, so a failed attempt must leave it ready
    // for another try.
    d._out->setText(to_qstring(tmp.path().string()));
    const std::string target = d._target();
    d._create->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.created_path, target);
    EXPECT_EQ(target, (tmp.path() / (name + ".hmi")).string());
    EXPECT_EQ(read_json_file(target), built.project);
    // These two files have fixed names, while the to-do file takes the project's name, like the
    // project itself.
    for (const char* side : {"brief_applied.json", "PROJECT_NOTES.md"}) EXPECT_TRUE(fs::exists(tmp / side)) << side;
    EXPECT_TRUE(fs::exists(tmp / (name + ".todo.json")));
}

TEST(NewFromBriefDialog, CancelEscapeAndCloseWriteNothing) {
    TempDir tmp;
    const Json brief = brief_test::minimal_brief();
    const BuildResult built = build_project(brief, (tmp / "B").string());
    // Way 0 is the Cancel button, 1 the Escape key and 2 closing the window. Each gets a new
    // dialog, but all share one temporary folder, so a single check after the loop covers all
    // three.
    for (int way = 0; way < 3; ++way) {
        NewFromBriefDialog d(brief, (tmp / "B").string(), built.project, built.report, built.applied);
        d.show();
        if (way == 0) d._btns->button(QDialogButtonBox::Cancel)->click();
        else if (way == 1) QTest::keyClick(&d, Qt::Key_Escape);
        else d.close();
        EXPECT_EQ(d.result(), QDialog::Rejected) << way;
        EXPECT_TRUE(d.created_path.empty());
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// ---- The command ------------------------------------------------------------------------------

struct NewFromBriefDialogRun : ::testing::Test {
    // Declared before brief_dir, whose initializer uses it; members are initialized in the order
    // of declaration.
    TempDir tmp;
    fs::path brief_dir = tmp / "Line_4_Brief";
    // One entry for each dialog that answer() handled. File pickers answered by answer_file_dialog
    // are not noted here.
    std::vector<bool> cursor_when_shown;

    void SetUp() override {
        fs::create_directories(brief_dir);
        fs::copy_file(brief_test::build_folder("build_full") + "/brief.json", brief_dir / "brief.json");
    }
    // Every box and dialog is answered; whether the wait cursor was up when it came is noted.
    template <class T>
    std::unique_ptr<NextDialog<T>> answer(std::function<void(T*)> act) {
        // The cursor is noted before act runs, since act usually closes the dialog. The lambda
        // keeps a pointer to the fixture, so the returned object must not outlive the test.
        return std::make_unique<NextDialog<T>>([this, act](T* d) {
            cursor_when_shown.push_back(QApplication::overrideCursor() != nullptr);
            act(d);
        });
    }
    static bool any(const std::vector<bool>& v) { return std::find(v.begin(), v.end(), true) != v.end(); }
};

TEST_F(NewFromBriefDialogRun, RefusalsShowTheirBoxWithoutAWaitCursor) {
    write_file(tmp / "other_schema" / "brief.json", R"({"schema": "something.else"})");
    // Here brief.json exists but is a directory. It gets past the check for a missing file and
    // fails on reading, hence the critical box and not the warning.
    fs::create_directories(tmp / "folder_named_brief" / "brief.json");
    write_file(tmp / "no_name" / "brief.json", R"({"schema": "velquor.project_brief", "project": {}})");
    // The temporary folder now holds nine entries: four folders with a brief.json each, counting
    // the one from SetUp, and this empty one. The count at the end of the test relies on that, so
    // a new case folder changes it.
    fs::create_directories(tmp / "empty");
    struct Case {
        std::string folder;  // "" cancels the picker
        QMessageBox::Icon icon;
        std::string text;  // "" for no box; a prefix otherwise
    } cases[] = {
        {"", QMessageBox::NoIcon, ""},
        {(tmp / "empty").string(), QMessageBox::Warning,
         "That folder has no brief.json. Pick the folder the Project Brief Builder saved (e.g. <Project>_Brief)."},
        {(tmp / "other_schema").string(), QMessageBox::Critical,
         "Could not read or import the brief:\n" + (tmp / "other_schema").string() + ": not a Velquor project brief"},
        {(tmp / "folder_named_brief").string(), QMessageBox::Critical, "Could not read or import the brief:\n"},
        {(tmp / "no_name").string(), QMessageBox::Critical, "Could not read or import the brief:\n"},
    };
    for (const Case& c : cases) {
        cursor_when_shown.clear();
        SeenDialog pick_seen;
        auto picker = answer_file_dialog(c.folder, &pick_seen);
        // Stays without a value if no box appears, which is how the cancelled picker is told from
        // a refusal. Icon and text are copied out while the box is open, because it is gone when
        // run returns.
        std::optional<QMessageBox::Icon> icon;
        QString text;
        auto box = answer<QMessageBox>([&](QMessageBox* b) {
            icon = b->icon();
            text = b->text();
            EXPECT_EQ(b->windowTitle(), "New Project from Brief");
            b->accept();
        });
        // Cancelling and each refusal give the same empty path, so the caller learns the reason
        // only from the box.
        EXPECT_EQ(dialog::run(nullptr, to_qstring(tmp.path().string())), "") << c.folder;
        EXPECT_EQ(pick_seen.title, "Select the brief folder (the one containing brief.json)");
        EXPECT_EQ(fs::path(to_std(pick_seen.directory)), tmp.path());
        if (c.text.empty()) {
            EXPECT_FALSE(icon.has_value());
        } else {
            ASSERT_TRUE(icon.has_value()) << c.folder;
            EXPECT_EQ(*icon, c.icon);
            EXPECT_EQ(to_std(text).rfind(c.text, 0), 0u) << to_std(text);
        }
        EXPECT_FALSE(any(cursor_when_shown)) << c.folder;
        // Each wait cursor that was set has also been restored, on the failing paths too; a
        // leftover one would cover the whole application.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Nothing was written anywhere.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(tmp.path()), fs::recursive_directory_iterator()), 9);
}

TEST_F(NewFromBriefDialogRun, TheCreatedProjectIsWhatTheDialogWrote) {
    // Rejecting comes first on purpose: after a creation the target would exist, and the Create
    // button of the second dialog would be disabled.
    for (const bool create : {false, true}) {
        cursor_when_shown.clear();
        SeenDialog seen;
        auto picker = answer_file_dialog(brief_dir.string(), &seen);
        QString folder_text;
        std::string target;
        auto dlg = answer<NewFromBriefDialog>([&](NewFromBriefDialog* d) {
            // Read inside the callback, while the dialog still exists; the checks after run use
            // these copies.
            folder_text = d->_out->text();
            target = d->_target();
            if (create) d->_create->click();
            else d->reject();
        });
        const std::string got = dialog::run(nullptr);
        EXPECT_EQ(fs::path(to_std(folder_text)), tmp.path());
        EXPECT_FALSE(any(cursor_when_shown));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        if (!create) {
            EXPECT_EQ(got, "");
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_EQ(got, target);
            EXPECT_EQ(fs::path(got), tmp / "Line_4_Filler.hmi");
            EXPECT_TRUE(fs::is_regular_file(got));
            // A missing brief_folder key yields an empty string, which fails the comparison
            // instead of throwing.
            EXPECT_EQ(read_json_file(tmp / "brief_applied.json").value("brief_folder", ""), brief_dir.string());
        }
    }
}

}  // namespace

// The recent submenu, the start folder of the file dialogs, the demo project, help, about and
// the runtime start file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include "core/user_docs.h"
#include "hmi/app/studio_startup.h"
#include "core/version.h"
#include "hmi/canvas/canvas.h"
#include "comms/drivers/simulator.h"
#include "hmi/widgets/widgets.h"
#include "logic/st/st_parser.h"
#include "core/app_paths.h"
#include "core/name_characters.h"
#include "hmi/project/project_test_support.h"
#include "session/project/recent_projects.h"
#include "support/modal_boxes.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

struct ProjectMenus : WindowInTempRoot {
    struct Line {
        std::string text;
        bool enabled;
        std::string tip;
        bool operator==(const Line&) const = default;
    };
    std::vector<Line> recent_menu() {
        emit w->_shell.m_recent->aboutToShow();
        std::vector<Line> out;
        for (QAction* a : w->_shell.m_recent->actions())
            out.push_back({a->isSeparator() ? "-" : to_std(a->text()), a->isEnabled(), to_std(a->toolTip())});
        return out;
    }
    QAction* recent_action(int index) { return w->_shell.m_recent->actions().at(index); }
    // The shipped demo of the source tree, as the program's folder would hold it.
    void ship_demo() {
        fs::create_directories(w->_root_dir / "docs");
        fs::copy(fs::path(VELQUOR_SOURCE_DIR) / "docs" / DEMO_DIR, w->_root_dir / "docs" / DEMO_DIR,
                 fs::copy_options::recursive);
    }
};

}  // namespace

TEST_F(ProjectMenus, RecentSubmenuListsTheStoreAndClearsIt) {
    EXPECT_EQ(recent_menu(), (std::vector<Line>{{"(No recent projects)", false, "(No recent projects)"}}));

    std::vector<std::string> paths;
    for (int i = 1; i <= 10; ++i) paths.push_back((dir / ("p" + std::to_string(i) + ".hmi")).string());
    paths[1] = (dir / "A&B.hmi").string();
    save_recent_projects(paths);
    const std::vector<Line> menu = recent_menu();
    ASSERT_EQ(menu.size(), 12u);
    EXPECT_EQ(menu[0], (Line{"&1  p1.hmi", true, paths[0]}));
    EXPECT_EQ(menu[1].text, "&2  A&&B.hmi");
    EXPECT_EQ(menu[9].text, "10  p10.hmi");
    EXPECT_EQ(menu[10].text, "-");
    EXPECT_EQ(menu[11].text, "Clear Recent List");
    EXPECT_TRUE(w->_shell.m_recent->toolTipsVisible());

    recent_action(11)->trigger();
    EXPECT_TRUE(load_recent_projects().empty());
    EXPECT_EQ(recent_menu().size(), 1u);
}

// A project file whose name holds a right-to-left override ("Pump<RLO>lmth.exe.hmi" draws as
// "Pumpimh.exe.html"): the window title and its recent entry show the character escaped; the
// list keeps the name as stored.
TEST_F(ProjectMenus, AFileNameWithHiddenCharactersIsShownEscapedInTheTitleAndTheRecentList) {
    const std::string name = "Pump\xe2\x80\xae" "lmth.exe.hmi";
    const fs::path project = dir / name;
    write_json_file(project, project_doc());
    w->_files.open_project_path(project.string());
    ASSERT_EQ(w->current_file(), std::optional<std::string>(project.string()));
    const std::string rlo = "\xe2\x80\xae";
    const std::string title = to_std(w->windowTitle());
    EXPECT_EQ(title.find(rlo), std::string::npos) << title;
    EXPECT_NE(title.find(visible_name(project.string())), std::string::npos) << title;
    add_recent_project(project.string());
    const std::vector<Line> menu = recent_menu();
    ASSERT_GE(menu.size(), 1u);
    EXPECT_EQ(menu[0].text, "&1  " + visible_name(name));
    EXPECT_EQ(menu[0].text.find(rlo), std::string::npos);
    EXPECT_EQ(menu[0].tip, visible_name(project.string()));
    EXPECT_EQ(load_recent_projects().front(), project.string()) << "stored as it is";
}

// The unattended runtime opens its project as the command line names it: its title shows the
// same name escaped, under the runtime's own name.
TEST_F(ProjectMenus, TheRuntimeShowsAFileNameWithHiddenCharactersEscapedInItsTitle) {
    const std::string name = "Pump\xe2\x80\xae" "lmth.exe.hmi";
    const fs::path project = dir / name;
    write_json_file(project, project_doc());
    w->_runtime_mode = true;
    ASSERT_TRUE(open_command_line_project(*w, project.string(), true, true));
    EXPECT_EQ(to_std(w->windowTitle()),
              std::string("Velquor Runtime v") + RUNTIME_VERSION + " \u2014 " + visible_name(project.string()));
    EXPECT_EQ(to_std(w->windowTitle()).find("\xe2\x80\xae"), std::string::npos);
}

// A recent entry whose file is gone: the box that asks about it names it escaped as well, and
// the entry removed is the one stored.
TEST_F(ProjectMenus, TheProjectNotFoundBoxShowsAFileNameWithHiddenCharactersEscaped) {
    const std::string gone = (dir / ("Pump\xe2\x80\xae" "lmth.exe.hmi")).string();
    save_recent_projects({gone});
    SeenDialog seen;
    auto yes = answer_box(QMessageBox::Yes, &seen);
    w->_files.on_open_recent(gone);
    EXPECT_EQ(seen.title, "Project Not Found");
    EXPECT_EQ(to_std(seen.text),
              "This project no longer exists:\n" + visible_name(gone) + "\n\nRemove it from the recent list?");
    EXPECT_EQ(to_std(seen.text).find("\xe2\x80\xae"), std::string::npos);
    EXPECT_TRUE(load_recent_projects().empty());
}

// A finished runtime build offers its folder, named escaped as the title names a file: "Runtime
// Built", then "Couldn't open Explorer" when no file manager opens it. The folder opened is the
// one stored.
TEST_F(ProjectMenus, TheBuildBoxesShowAFolderWithHiddenCharactersEscaped) {
    const std::string folder = (dir / ("Pump\xe2\x80\xae" "lmth.exe")).string();
    std::vector<std::pair<std::string, std::string>> seen;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A new box may take a closed one's address, so boxes are marked, not remembered.
        if (!box || box->property("answered").toBool()) return;
        box->setProperty("answered", true);
        seen.emplace_back(to_std(box->windowTitle()), to_std(box->text()));
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
        else box->accept();
    });
    answer.start();
    std::string asked;
    w->_builds.open_folder = [&](const QString& f) {
        asked = to_std(f);
        return false;
    };
    w->_builds.on_runtime_done(nullptr, QString(), QString(), to_qstring(folder));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "Runtime Built");
    EXPECT_NE(seen[0].second.find("Linux/Pi build ready at:\n" + visible_name(folder) + "\n"), std::string::npos)
        << seen[0].second;
    EXPECT_EQ(seen[1].first, "Couldn't open Explorer");
    EXPECT_EQ(seen[1].second, "The folder could not be opened: " + visible_name(folder));
    for (const auto& [title, text] : seen) EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << title;
    EXPECT_EQ(asked, folder);
}

TEST_F(ProjectMenus, TheStoreIsReadLeniently) {
    QSettings().setValue("MainWindow/recent_projects", QString("/p/one.hmi"));
    EXPECT_EQ(load_recent_projects(), std::vector<std::string>{"/p/one.hmi"});
    QSettings().setValue("MainWindow/recent_projects", QString());
    EXPECT_TRUE(load_recent_projects().empty());
    QSettings().setValue("MainWindow/recent_projects", QVariantList{"/p/a.hmi", "", 5, "/p/b.hmi"});
    EXPECT_EQ(load_recent_projects(), (std::vector<std::string>{"/p/a.hmi", "/p/b.hmi"}));
    QStringList twelve;
    for (int i = 0; i < 12; ++i) twelve << QString("/p/%1.hmi").arg(i);
    QSettings().setValue("MainWindow/recent_projects", twelve);
    EXPECT_EQ(load_recent_projects().size(), 10u);
}

TEST_F(ProjectMenus, AMissingRecentFileAsksToRemoveItAndNeverAboutUnsavedWork) {
    const std::string gone = (dir / "gone.hmi").string();
    save_recent_projects({gone, (dir / "other.hmi").string()});
    place(*w, 10, 10);  // unsaved work: the missing entry must not ask about it

    SeenDialog seen;
    auto no = answer_box(QMessageBox::No, &seen);
    w->_files.on_open_recent(gone);
    EXPECT_EQ(seen.title, "Project Not Found");
    EXPECT_EQ(to_std(seen.text), "This project no longer exists:\n" + gone + "\n\nRemove it from the recent list?");
    EXPECT_EQ(load_recent_projects().size(), 2u);

    auto yes = answer_box(QMessageBox::Yes, &seen);
    w->_files.on_open_recent(gone);
    EXPECT_EQ(load_recent_projects(), std::vector<std::string>{(dir / "other.hmi").string()});
    EXPECT_EQ(w->_canvas->_widgets.size(), 1u);

    // An existing entry asks about the unsaved work first.
    write_json_file(dir / "other.hmi", project_doc());
    auto decline = answer_box(QMessageBox::No, &seen);
    w->_files.on_open_recent((dir / "other.hmi").string());
    EXPECT_EQ(seen.text, "Discard unsaved changes?");
    EXPECT_FALSE(w->current_file().has_value());
    auto accept = answer_box(QMessageBox::Yes, &seen);
    w->_files.on_open_recent((dir / "other.hmi").string());
    EXPECT_EQ(w->current_file(), (dir / "other.hmi").string());
}

TEST_F(ProjectMenus, FileDialogsStartBesideTheProjectTheNewestRecentFolderOrTheProjectsFolder) {
    // The user's data folder, never the program's or the source tree's.
    const fs::path projects = dir / "appdata" / "Velquor" / "Projects";
    EXPECT_EQ(w->_files.browse_start_dir(), projects);
    EXPECT_TRUE(fs::is_directory(projects));
    EXPECT_FALSE(fs::exists(w->_root_dir / "Projects"));

    fs::create_directories(dir / "kept");
    save_recent_projects({(dir / "vanished" / "a.hmi").string(), (dir / "kept" / "deleted.hmi").string()});
    EXPECT_EQ(w->_files.browse_start_dir(), dir / "kept");

    w->set_current_file((dir / "work" / "line.hmi").string());
    EXPECT_EQ(w->_files.browse_start_dir(), dir / "work");

    // A data folder that cannot hold "Projects" falls back to the user's Documents.
    write_file(dir / "plainfile", "x");
    ScopedEnv data("LOCALAPPDATA", (dir / "plainfile").c_str());
    ScopedEnv home("HOME", (dir / "home").c_str());
    EXPECT_EQ(w->_files.projects_dir(), dir / "home" / "Documents" / "Velquor Projects");
    fs::create_directories(dir / "home" / "Documents" / "Dravo Projects");
    EXPECT_EQ(w->_files.projects_dir(), dir / "home" / "Documents" / "Dravo Projects");
}

TEST_F(ProjectMenus, TheDemoIsCopiedOnceAndOpenedFromTheCopy) {
    SeenDialog seen;
    {
        auto ok = answer_box(QMessageBox::Ok, &seen);
        w->_commands.on_open_demo_project();  // nothing shipped yet
        EXPECT_EQ(seen.title, "Open Demo Project");
        EXPECT_THAT(to_std(seen.text), ::testing::StartsWith("Demo project not found:\n"));
    }
    ship_demo();
    const fs::path copy = dir / "appdata" / "Velquor" / "Projects" / DEMO_DIR / DEMO_FILE;
    {
        ModalBoxes boxes;
        w->_commands.on_open_demo_project();
        EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_EQ(w->current_file(), copy.string());
    EXPECT_EQ(w->_project.screens.size(), 3u);

    write_file(copy.parent_path() / "mine.txt", "user file");
    auto cancel = answer_box(QMessageBox::Cancel, &seen);
    w->_commands.on_open_demo_project();
    EXPECT_EQ(seen.title, "Open Demo Project");
    EXPECT_EQ(to_std(seen.text), "You already have a copy of the demo project:\n" + copy.string());
    EXPECT_EQ(seen.informative,
              "Open your copy, or replace it with a fresh copy (your changes to the demo will be lost)?");

    auto mine = answer_box_text("Open My Copy", &seen);
    w->_commands.on_open_demo_project();
    EXPECT_TRUE(fs::exists(copy.parent_path() / "mine.txt"));
    auto fresh = answer_box_text("Fresh Copy", &seen);
    w->_commands.on_open_demo_project();
    EXPECT_FALSE(fs::exists(copy.parent_path() / "mine.txt"));
    EXPECT_EQ(w->current_file(), copy.string());
}

TEST(DemoProject, RunsOnTheSimulatorWithRoutinesThatParse) {
    const fs::path file = fs::path(VELQUOR_SOURCE_DIR) / "docs" / DEMO_DIR / DEMO_FILE;
    const Json doc = read_json_file(file);
    const ProjectLoadResult r = project_from_document(doc, DEMO_FILE);
    EXPECT_FALSE(r.format_warning.has_value());
    // Nothing is upgraded or filled: the demo is stored in the current shape.
    EXPECT_EQ(project_to_document(r.state), doc);
    // No connection is stored: Run mode starts on the simulator.
    EXPECT_TRUE(r.state.plc_connection.empty());
    EXPECT_GE(r.state.screens.size(), 2u);
    for (const Json& routine : r.state.logic_routines)
        EXPECT_NO_THROW(logic::parse_routine(routine["source"].get<std::string>())) << routine["name"];

    SimulatorDriver sim([] { return 1000.0; });
    sim.connect();
    int simulated = 0;
    for (const Json& tag : r.state.tags) {
        const std::string address = tag.value("plc_address", "");
        if (address.rfind("sim:", 0) != 0) continue;
        ++simulated;
        const std::optional<Json> v = sim.read_tag(address);
        ASSERT_TRUE(v.has_value()) << address;
        EXPECT_TRUE(v->is_number() || v->is_boolean()) << address;
    }
    EXPECT_GE(simulated, 3);
    sim.disconnect();
}

TEST(DemoProject, EveryWidgetIsABuiltTypeAndLoadsOnACanvas) {
    const fs::path file = fs::path(VELQUOR_SOURCE_DIR) / "docs" / DEMO_DIR / DEMO_FILE;
    const ProjectLoadResult r = project_from_document(read_json_file(file), DEMO_FILE);
    int widgets = 0;
    for (const Json& screen : r.state.screens) {
        const Json& canvas = screen["canvas"];
        for (const Json& w : canvas["widgets"]) {
            ++widgets;
            EXPECT_TRUE(WIDGET_REGISTRY().contains(record_type(w))) << w.dump();
        }
        Canvas c;
        c.load_dict(canvas);
        EXPECT_EQ(c.to_dict()["widgets"].size(), canvas["widgets"].size()) << screen["name"];
    }
    EXPECT_GE(widgets, 10);
}

TEST_F(ProjectMenus, HelpShowsTheFileOrWhereItWasExpected) {
    QString shown;
    NextDialog<QDialog> reader([&](QDialog* d) {
        if (auto* view = d->findChild<QTextBrowser*>("help_view")) shown = view->toPlainText();
        d->accept();
    });
    w->_commands.on_show_help();
    EXPECT_TRUE(shown.contains("Help file not found"));
    EXPECT_TRUE(shown.contains(to_qstring((w->_root_dir / "HELP.md").string())));

    write_file(w->_root_dir / "HELP.md", "# Velquor help\n\nPress **F1**.\n");
    NextDialog<QDialog> again([&](QDialog* d) {
        shown = d->findChild<QTextBrowser*>("help_view")->toPlainText();
        d->accept();
    });
    w->_commands.on_show_help();
    EXPECT_TRUE(shown.contains("Velquor help"));
    EXPECT_FALSE(shown.contains("**"));  // shown as Markdown
}

TEST_F(ProjectMenus, AboutNamesVersionAndFormat) {
    SeenDialog seen;
    auto ok = answer_box(QMessageBox::Ok, &seen);
    w->_commands.on_show_about();
    EXPECT_EQ(seen.title, "About Velquor Studio");
    EXPECT_THAT(to_std(seen.text), ::testing::StartsWith("<h3>Velquor Studio</h3><p>Version 1.20.517<br>Project file format 3</p>"));
    EXPECT_THAT(to_std(seen.text), ::testing::HasSubstr("Help \u2192 Help\u2026"));
}

// What the About box calls the full guide is the Help command that opens the manual.
TEST_F(ProjectMenus, AboutNamesTheManualAsTheFullGuide) {
    SeenDialog seen;
    {
        auto ok = answer_box(QMessageBox::Ok, &seen);
        w->_commands.on_show_about();
    }
    const std::string about = to_std(seen.text);
    std::smatch named;
    ASSERT_TRUE(std::regex_search(about, named, std::regex("<b>Help \u2192 ([^<]+)</b>[^<]*for the full guide"))) << about;
    QAction* command = nullptr;
    for (QAction* menu : w->menuBar()->actions())
        if (menu->menu() && menu->text().remove('&') == "Help")
            for (QAction* a : menu->menu()->actions())
                if (to_std(a->text().remove('&')) == named[1].str()) command = a;
    ASSERT_NE(command, nullptr) << "no Help command " << named[1];
    QString opened;  // the window the command opens (the manual is not in this folder: a box says so)
    NextDialog<QDialog> first([&](QDialog* d) {
        opened = d->windowTitle();
        d->reject();
    });
    command->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10000));
    EXPECT_EQ(opened, "User Manual");
}

// Takes the file URLs the desktop would open, so no file manager starts.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<std::string> paths;
public slots:
    void open(const QUrl& url) { paths.push_back(to_std(url.toLocalFile())); }
};

TEST_F(ProjectMenus, ProjectsFolderCommandShowsTheProjectsFolderOrTheOpenProjectsFolder) {
    OpenedUrls opened;
    w->_files.on_open_projects_folder();
    fs::create_directories(dir / "plant");
    w->set_current_file((dir / "plant" / "line.hmi").string());
    w->_files.on_open_projects_folder();
    EXPECT_EQ(opened.paths, (std::vector<std::string>{(dir / "appdata" / "Velquor" / "Projects").string(), (dir / "plant").string()}));
    EXPECT_TRUE(fs::is_directory(dir / "appdata" / "Velquor" / "Projects"));
}

TEST_F(ProjectMenus, UserManualMissingIsSaid) {
    SeenDialog seen;
    auto ok = answer_box(QMessageBox::Ok, &seen);
    w->_commands.on_open_user_manual();
    EXPECT_EQ(seen.title, "User Manual");
    EXPECT_EQ(to_std(seen.text),
              "The User Manual was not found:\n" + (w->_root_dir / "docs" / MANUAL_FILE).string());
}

// With the manual in place and no program for it, xdg-open (run for real, on a machine with no
// display and no browser for it) finds none after its start: the studio says so, and where the file is.
TEST_F(ProjectMenus, AUserManualNoViewerOpensIsSaidWithItsPlace) {
    const fs::path manual = w->_root_dir / "docs" / MANUAL_FILE;
    write_file(manual, "%PDF-1.4\n");
    ScopedEnv no_display("DISPLAY", nullptr), no_wayland("WAYLAND_DISPLAY", nullptr), no_browser("BROWSER", nullptr),
        no_desktop("XDG_CURRENT_DESKTOP", nullptr), plain_path("PATH", "/usr/bin:/bin");
    SeenDialog seen;
    auto ok = answer_box(QMessageBox::Ok, &seen);
    w->_commands.on_open_user_manual();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.seen; }, 15000)) << "nothing was said";
    EXPECT_EQ(seen.title, "User Manual");
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("No PDF viewer could open the User Manual ("))) << to_std(seen.text);
    EXPECT_TRUE(seen.text.contains(QStringLiteral("no method available"))) << to_std(seen.text);
    EXPECT_TRUE(seen.text.endsWith(QStringLiteral("It is here:\n") + to_qstring(manual.string()))) << to_std(seen.text);
}

TEST_F(ProjectMenus, RuntimeStartFileBesideTheSavedProject) {
    const fs::path project = dir / "Line1.hmi";
    write_json_file(project, project_doc());
    w->_files.open_project_path(project.string());
    SeenDialog dialog, info;
    auto path = answer_file_dialog((dir / "Line1_Run").string(), &dialog);
    auto ok = answer_box(QMessageBox::Ok, &info);
    w->_commands.on_create_runtime();
    EXPECT_EQ(dialog.title, "Create Runtime File");
    // On this system a shell script, ready to run.
    const fs::path script = dir / "Line1_Run.sh";
    EXPECT_EQ(read_file(script), runtime_start_script_text(executable_path().string(), project.string()));
    EXPECT_NE(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(info.title, "Runtime File Created");
    EXPECT_THAT(to_std(info.text), ::testing::StartsWith("Runtime launcher created:\n" + script.string() + "\n\n"));

    // An untitled project asks for its own path first; cancelling ends the command quietly.
    MainWindow fresh;
    fresh._root_dir = dir / "root";
    SeenDialog save;
    auto cancel = answer_file_dialog("", &save);
    ModalBoxes boxes;
    fresh._commands.on_create_runtime();
    EXPECT_EQ(save.title, "Save Project");
    EXPECT_TRUE(boxes.seen.empty());
}

// File > Create Runtime File into a folder whose name holds a right-to-left override, where a
// folder stands at the script's name: the error box names the path escaped, never drawn as another.
TEST_F(ProjectMenus, TheRuntimeFileErrorShowsAFolderWithHiddenCharactersEscaped) {
    const fs::path project = dir / "Line1.hmi";
    write_json_file(project, project_doc());
    w->_files.open_project_path(project.string());
    const fs::path folder = dir / ("Pump\xe2\x80\xae" "lmth.exe");
    const fs::path script = folder / "Line1_Run.sh";
    fs::create_directories(script);  // no file can be written where a folder is
    SeenDialog dialog, box;
    auto path = answer_file_dialog((folder / "Line1_Run").string(), &dialog);
    auto ok = answer_box(QMessageBox::Ok, &box);
    w->_commands.on_create_runtime();
    EXPECT_EQ(box.title, "Error");
    const std::string text = to_std(box.text);
    EXPECT_THAT(text, ::testing::StartsWith("Failed to create runtime file:\n"));
    EXPECT_NE(text.find(visible_name(script.string())), std::string::npos) << text;
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_directory(script));
}

TEST_F(ProjectMenus, TheLabelProgramThatIsNotThereIsNamed) {
    ASSERT_FALSE(fs::exists(w->_commands.vornel_program()));  // the test program's folder holds none
    SeenDialog seen;
    auto ok = answer_box(QMessageBox::Ok, &seen);
    w->_commands.on_launch_vornel();
    EXPECT_EQ(seen.title, "Vornel");
    EXPECT_EQ(to_std(seen.text), "Vornel not found at:\n" + w->_commands.vornel_program().string());
}

#include "project_menus_test.moc"

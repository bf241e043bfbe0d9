// Every window the studio's menus and its Run-mode overlay open, on a blank project, the demo and
// projects of long and of hidden-character names: each lies on the screen with its texts,
// headers and tables whole.
#include <deque>
#include <map>
#include <set>

#include <QAbstractButton>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSplitter>
#include <QUrl>

#include "hmi/app/file_dialog_checks.h"
#include "hmi/canvas/screen_settings_dialog.h"

namespace velquor::test::screen_texts {
namespace {

// The menu entries that open no window of their own, or leave the studio for another program, a
// device or the network: editing commands, toggles, the demo's and the manual's openers.
const std::set<QString> kNoDialog{
    QStringLiteral("New"), QStringLiteral("\U0001F4DD  Project Brief Builder\u2026"), QStringLiteral("Close Project"), QStringLiteral("Exit"), QStringLiteral("Undo"),
    QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Duplicate"), QStringLiteral("Select All"),
    QStringLiteral("Group"), QStringLiteral("Ungroup"), QStringLiteral("Delete"), QStringLiteral("Show Grid Zones"),
    QStringLiteral("\U0001F916  AI Assistant"), QStringLiteral("Full Screen"),
    QStringLiteral("\U0001F9EA  Simulate I/O Devices (no hardware)"), QStringLiteral("Clear Label Print Setup"),
    QStringLiteral("Connect\u2026"), QStringLiteral("Disconnect"), QStringLiteral("Vornel\u2026"),
    QStringLiteral("User Manual (PDF)"), QStringLiteral("Open Demo Project\u2026"),
};

void collect_entries(QMenu* menu, std::vector<QAction*>& out) { collect_menu_entries(menu, kNoDialog, out); }

// Every window of the application that is shown now, but the main window.
std::vector<QWidget*> shown_windows(const QWidget* main) {
    std::vector<QWidget*> out;
    for (QWidget* t : QApplication::topLevelWidgets())
        // A popped-up menu is a window too (the Run-mode power button's), so it must fit the screen.
        if (t != main && t->isVisible() &&
            (qobject_cast<QMenu*>(t) || t->windowType() == Qt::Dialog || t->windowType() == Qt::Window))
            out.push_back(t);
    return out;
}

// Each window an entry opens, checked once it is exposed and laid out, then closed without its
// own close handling (which may ask about edits); windows opened from it are checked the same.
struct WindowSweep {
    const QWidget* main;
    std::vector<std::string> faults;
    int checked = 0;
    // The titles of the windows checked.
    std::set<std::string> titles;
    // The Run-mode overlay's controls clicked.
    int overlay_controls = 0;
    // What is looked for in each window instead of the on-screen checks, when set.
    std::function<std::vector<std::string>(QWidget*)> check;
    void pass(const QString& entry) {
        const std::vector<QWidget*> now = shown_windows(main);
        for (auto it = now.rbegin(); it != now.rend(); ++it) {
            QWidget* win = *it;
            // Marked on the window itself: a later window may be made where a closed one was.
            if (win->property("swept").toBool()) continue;
            win->setProperty("swept", true);
            QApplication::processEvents();
            ++checked;
            titles.insert(to_std(win->windowTitle()));
            const std::string where = to_std(entry) + " > " + to_std(win->windowTitle()) + ": ";
            win->setProperty("swept_from", entry);
            // Looked at again for a while: a live value that widened a column has the window grow
            // through the window manager, a round trip later.
            const std::vector<std::string> found = check ? check(win) : on_screen_faults(win, [win] {
                std::vector<std::string> out;
                for (auto check : {clipped_texts, clipped_headers, clipped_cells, arrowless_spin_boxes, short_headers,
                                   outside_parts, tables_past_their_panes, headers_cut_on_screen, clipped_tabs,
                                   texts_cut_by_panes, texts_unread_on_screen})
                    for (std::string& f : check(win)) out.push_back(std::move(f));
                return out;
            });
            for (const std::string& f : found) faults.push_back(where + f);
            // A window that grows or is placed once it is framed does so after the checks above
            // began: where it has come to rest is where the user sees it.
            if (!check)
                for (const std::string& f : frame_past_the_screen(win)) faults.push_back(where + f);
            // A dialog the check answered itself (a save dialog accepted) keeps that answer for its caller.
            if (win->property("keep_answer").toBool()) continue;
            if (auto* dlg = qobject_cast<QDialog*>(win)) dlg->QDialog::done(QDialog::Rejected);
            else win->close();
        }
    }
};


// Runs `open` and checks each window it opens, modal ones from inside their own loop.
void open_and_check(WindowSweep& sweep, const QString& name, const std::function<void()>& open) {
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] { sweep.pass(name); });
    tick.start();
    open();
    // A window that is no modal one is open once `open` returns, or shortly after.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 300) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        sweep.pass(name);
    }
    tick.stop();
}

// Answers the login of Run entry as the project's first user (the sweep is not about logging
// in) and leaves every later question to the studio's own login dialog, boxes and menus.
class EntryLogin : public RunPrompter {
public:
    EntryLogin(std::unique_ptr<RunPrompter> real, std::optional<LoginResult> entry)
        : _real(std::move(real)), _entry(std::move(entry)) {}
    std::optional<LoginResult> login(const Json& security) override {
        if (!_entry) return _real->login(security);
        return std::exchange(_entry, std::nullopt);
    }
    bool retry_login() override { return _real->retry_login(); }
    void warning(const std::string& t, const std::string& x) override { _real->warning(t, x); }
    void critical(const std::string& t, const std::string& x) override { _real->critical(t, x); }
    void information(const std::string& t, const std::string& x) override { _real->information(t, x); }
    bool confirm(const std::string& t, const std::string& x) override { return _real->confirm(t, x); }
    std::optional<std::string> power_menu(const std::vector<std::string>& items, int x, int y) override {
        return _real->power_menu(items, x, y);
    }
    std::optional<ConnectionRequest> connection_settings(const ConnectionDialogArgs& args) override {
        return _real->connection_settings(args);
    }

private:
    std::unique_ptr<RunPrompter> _real;
    std::optional<LoginResult> _entry;
};

// Enters Run mode, clicks every control of the Run-mode overlay (what Run mode shows over the
// screen that Edit mode does not: found on the window, so a control added later is clicked too),
// checks the windows each opens, and leaves Run mode. Labels open nothing, and a switch changes a
// mode; every other control must open a window.
void sweep_run_overlay(MainWindow& w, WindowSweep& sweep) {
    std::set<QWidget*> in_edit;
    for (QWidget* c : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c->isVisible()) in_edit.insert(c);
    std::optional<LoginResult> entry;
    if (const Json& sec = w._project.security; sec.is_object() && sec.value("enabled", false) &&
                                               sec.contains("users") && !sec["users"].empty())
        entry = LoginResult{sec["users"][0].value("username", ""), sec["users"][0].value("group", "")};
    w._mode.prompter = std::make_unique<EntryLogin>(std::move(w._mode.prompter), entry);
    open_and_check(sweep, QStringLiteral("Run"), [&] { w._shell.act_edit->setChecked(true); });
    ASSERT_TRUE(w._modes.run_mode_active);
    (void)QTest::qWaitForWindowExposed(&w);
    QApplication::processEvents();
    std::vector<QWidget*> controls;
    for (QWidget* piece : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!piece->isVisible() || piece->isWindow() || in_edit.count(piece)) continue;
        std::vector<QWidget*> parts{piece};
        for (QWidget* c : piece->findChildren<QWidget*>()) parts.push_back(c);
        for (QWidget* c : parts) {
            const bool leaf = std::none_of(parts.begin(), parts.end(),
                                           [c](QWidget* o) { return o->parentWidget() == c && o->isVisible(); });
            auto* button = qobject_cast<QAbstractButton*>(c);
            if (c->isVisible() && leaf && !qobject_cast<QLabel*>(c) && !(button && button->isCheckable()))
                controls.push_back(c);
        }
    }
    for (QWidget* control : controls) {
        auto* button = qobject_cast<QAbstractButton*>(control);
        const QString name = QStringLiteral("Run overlay > ") +
                             (button && !button->text().isEmpty() ? button->text()
                                                                  : QString::fromLatin1(control->metaObject()->className()));
        const int before = sweep.checked;
        open_and_check(sweep, name, [control] { QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center()); });
        if (sweep.checked == before) sweep.faults.push_back(to_std(name) + ": opened no window");
        ++sweep.overlay_controls;
    }
    open_and_check(sweep, QStringLiteral("Edit"), [&] { w._shell.act_edit->setChecked(false); });
    EXPECT_FALSE(w._modes.run_mode_active);
}

// Opens every entry of the menus in turn, checks each window it opens and closes it; then the
// same for the Run-mode overlay.
WindowSweep sweep_menus(MainWindow& w, std::function<std::vector<std::string>(QWidget*)> check = {}) {
    w.resize(1366, 728);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    std::vector<QAction*> entries;
    for (QAction* top : w.menuBar()->actions())
        if (top->menu()) collect_entries(top->menu(), entries);
    EXPECT_GT(entries.size(), 30u);
    // The toolbars' buttons and drop-downs that are no menu entry as well (switches excepted: the
    // Edit/Run switch and the view toggles open no window).
    for (QToolBar* bar : w.findChildren<QToolBar*>()) {
        std::vector<QAction*> more;
        for (QAction* a : bar->actions()) {
            if (a->isSeparator() || !a->isVisible()) continue;
            if (a->menu()) {
                collect_entries(a->menu(), more);
                continue;
            }
            if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a)); button && button->menu()) {
                collect_entries(button->menu(), more);
                continue;
            }
            if (a->isEnabled() && !a->isCheckable() && !kNoDialog.count(a->text())) more.push_back(a);
        }
        for (QAction* a : more)
            if (std::find(entries.begin(), entries.end(), a) == entries.end()) entries.push_back(a);
    }
    WindowSweep sweep{&w, {}, 0, {}, 0, std::move(check)};
    for (QWidget* t : shown_windows(&w)) t->setProperty("swept", true);
    for (QAction* entry : entries) open_and_check(sweep, entry->text(), [entry] { entry->trigger(); });
    sweep_run_overlay(w, sweep);
    return sweep;
}

TEST_F(DefaultSizeTexts, EveryWindowTheMenusOpenShowsItsTextsAndHeadersWhole) {
    // Windows are measured as the X11 desktop lays them out: the offscreen platform's 800x600
    // screen holds no window wider than two thirds of it, and squeezes the wide ones.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures windows on the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    MainWindow w;
    const WindowSweep sweep = sweep_menus(w);
    EXPECT_GT(sweep.checked, 25);
    // IO Diag, Logic Diag and the power button.
    EXPECT_GE(sweep.overlay_controls, 3);
    // Windows that did not fit once, among them by name (the step editor is checked on a
    // project's step, in a test of its own).
    EXPECT_THAT(sweep.titles, ::testing::IsSupersetOf({std::string("IO Diagnosis"), std::string("Auto-Generate Output Program")}));
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
}

// The same with the demo project open (a copy): lists, tables and trees hold its rows.
TEST_F(DefaultSizeTexts, EveryWindowTheMenusOpenOnTheDemoProjectShowsItsTextsAndHeadersWhole) {
    // Windows are measured as the X11 desktop lays them out: the offscreen platform's 800x600
    // screen holds no window wider than two thirds of it, and squeezes the wide ones.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures windows on the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path demo = dir / "Velquor_Demo.hmi";
    std::filesystem::copy_file(VELQUOR_SOURCE_DIR "/docs/Velquor_Demo/Velquor_Demo.hmi", demo);
    MainWindow w;
    w._files.load_project(demo.string());
    const WindowSweep sweep = sweep_menus(w);
    EXPECT_GT(sweep.checked, 25);
    // IO Diag, Logic Diag and the power button.
    EXPECT_GE(sweep.overlay_controls, 3);
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
}

// The same on a project of long names (tags, screens, routines, a sequence and its steps, a
// device): what the windows list shows whole at their opening size.
TEST_F(DefaultSizeTexts, EveryWindowTheMenusOpenOnAProjectOfLongNamesShowsItsTextsAndHeadersWhole) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures windows on the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    Json tags = Json::array();
    for (const char* n : {"Filling_Line_3_Station_West_Pump_Running", "Filling_Line_3_Station_West_Valve_Open_Cmd",
                          "Sequence1_Settings_Time_Max.Step10", "Packaging_Cell_Conveyor_Speed_Setpoint"})
        tags.push_back(Json{{"name", n}, {"data_type", "BOOL"}, {"description", "A long description of this tag"}});
    const Json sequences = Json::parse(R"([{"sequence_id": 1, "name": "Filling_Line_3_Station_West", "steps": [
        {"step_number": 10, "name": "Wait_For_Container_At_Filling_Position", "time_tag": "Sequence1_Settings_Time.Step10",
         "timeout_tag": "Sequence1_Settings_Time_Max.Step10", "transitions": [], "on_activate": []}]}])");
    const Json routines = Json::array({Json{{"routine_id", 1}, {"name", "Filling_Line_3_Station_West_Interlocks"},
                                            {"is_main", true}, {"enabled", true}, {"source", ""}}});
    const Json devices = Json::array({Json{{"device_id", "dev_00000001"}, {"name", "Filling_Line_3_Remote_IO_West"},
                                           {"protocol", "modbus_tcp"},
                                           {"connection", Json{{"host", "127.0.0.1"}, {"port", 1502}}},
                                           {"process_bytes", Json::array({Json{{"name", "Filling_Pressure_Word"},
                                                                               {"offset", 0}, {"length", 2},
                                                                               {"data_type", "INT"},
                                                                               {"register_kind", "Holding Register"},
                                                                               {"direction", "Read"}}})},
                                           {"config_bytes", Json::array()}}});
    // A user of a long name and group: Run mode asks for a login, and its badge names them.
    const Json security = Json::parse(R"({"enabled": true, "groups": ["Filling_Line_3_Shift_Supervisors"],
        "users": [{"username": "Filling_Line_3_Station_West_Supervisor", "password_hash": "", "salt": "",
                   "group": "Filling_Line_3_Shift_Supervisors"}]})");
    const std::filesystem::path file = dir / "long_names.hmi";
    write_project(file, Json::array(),
                  Json{{"tags", tags}, {"sequences", sequences}, {"logic_routines", routines}, {"device_io_modules", devices},
                       {"security", security}});
    MainWindow w;
    w._files.load_project(file.string());
    const WindowSweep sweep = sweep_menus(w);
    EXPECT_GT(sweep.checked, 25);
    // IO Diag, Logic Diag, the power button and the user badge.
    EXPECT_GE(sweep.overlay_controls, 4);
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
}

// Every file dialog the menus and toolbars open (Open, Save As, Create Runtime File, the folder
// of Export Pictures for Manual, Import Tags from Excel and the rest), on a project opened from
// its file in a folder of long names: as opened its list does not scroll sideways, and narrowed
// by hand down to 440 screen pixels each keeps its name column's title whole beside the sort
// mark and Size, Type and Date their room. A file dialog an entry opens later is checked here
// without a case of its own.
//
// The narrowing is slow, so the file dialogs are checked in shards, each a test of its own: every
// shard opens every window the menus open and checks the file dialogs whose place in that order
// falls to it, so the shards together check each one, whatever the menus list.
// (The count comes from tests/CMakeLists.txt, which runs each shard once more at 125 %.)
struct FileDialogSweep : DefaultSizeTexts, ::testing::WithParamInterface<int> {
    static constexpr int SHARDS = VELQUOR_FILE_DIALOG_SHARDS;
};

TEST_P(FileDialogSweep, EveryFileDialogTheMenusOpenKeepsItsColumnTitlesWholeAsItIsNarrowed) {
    const int shard = GetParam();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const std::string long_name = "Filling_Line_3_Station_West_Bottle_Capper_Infeed_Conveyor_Settings_Backup_2027";
    const std::filesystem::path folder = dir / "projects";
    std::filesystem::create_directories(folder / (long_name + "_Pictures"));
    for (const std::string& name : {long_name + ".hmi", long_name + ".xlsx", std::string("Tags.xlsx")})
        std::ofstream(folder / name) << std::string(16 * 1024 + 300, 'x');
    const std::filesystem::path file = folder / "Filling.hmi";
    write_project(file, Json::array());
    MainWindow w;
    w._files.open_project_path(file.string());
    std::set<std::string> dialogs;
    int opened = 0;
    const WindowSweep sweep = sweep_menus(w, [&](QWidget* win) -> std::vector<std::string> {
        auto* d = qobject_cast<QFileDialog*>(win);
        if (!d) return {};
        dialogs.insert(to_std(d->windowTitle()));
        if (opened++ % SHARDS != shard) return {};
        auto* view = d->findChild<QTreeView*>();
        if (!view || !view->isVisible()) return {"shows no detail list"};
        // The folder's entries come in from the model's own thread.
        QElapsedTimer waited;
        waited.start();
        while (view->model()->rowCount(view->rootIndex()) == 0 && waited.elapsed() < 3000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(300);
        std::vector<std::string> out;
        if (view->horizontalScrollBar()->isVisible()) out.push_back("the list scrolls sideways as opened");
        for (std::string& f : file_columns_faults(*d, view, false)) out.push_back(std::move(f));
        for (std::string& f : narrowed_file_dialog_faults(*d, view, false)) out.push_back(std::move(f));
        return out;
    });
    EXPECT_THAT(dialogs, ::testing::IsSupersetOf({std::string("Open Project"), std::string("Save Project As"),
                                                  std::string("Create Runtime File"),
                                                  std::string("Choose where to create the Manual Pictures folder"),
                                                  std::string("Import Tags from Excel")}));
    EXPECT_GE(opened, SHARDS) << "every shard has a file dialog to check";
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(DefaultSizeTexts, FileDialogSweep, ::testing::Range(0, FileDialogSweep::SHARDS));

// Every text a window shows, line by line, that holds a character which would show it as
// another text (a right-to-left override, a zero-width space, a control character): the window's
// title, every field, label, button, tip, choice and every cell of its lists, tables and trees.
std::vector<std::string> hidden_characters_shown(QWidget* win) {
    std::vector<std::string> out;
    const auto look = [&](const QObject* where, const QString& text) {
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            QString t = line;
            t.remove(QLatin1Char('\t'));  // a menu's and a tip's own layout
            const std::string s = to_std(t);
            if (const auto hidden = hidden_character_in(s))
                out.push_back(std::string(where->metaObject()->className()) + " shows \"" + visible_name(s) +
                              "\", which holds " + *hidden);
        }
    };
    look(win, win->windowTitle());
    std::vector<QWidget*> widgets{win};
    for (QWidget* c : win->findChildren<QWidget*>()) widgets.push_back(c);
    for (QWidget* c : widgets) {
        look(c, c->toolTip());
        if (auto* e = qobject_cast<QLineEdit*>(c)) look(c, e->text());
        if (auto* l = qobject_cast<QLabel*>(c)) look(c, l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(c)) look(c, b->text());
        if (auto* box = qobject_cast<QComboBox*>(c))
            for (int i = 0; i < box->count(); ++i) look(c, box->itemText(i));
        if (auto* view = qobject_cast<QAbstractItemView*>(c); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            std::vector<QModelIndex> parents{QModelIndex()};
            while (!parents.empty()) {
                const QModelIndex parent = parents.back();
                parents.pop_back();
                for (int r = 0; r < model->rowCount(parent); ++r)
                    for (int col = 0; col < model->columnCount(parent); ++col) {
                        const QModelIndex i = model->index(r, col, parent);
                        look(c, i.data(Qt::DisplayRole).toString());
                        look(c, i.data(Qt::ToolTipRole).toString());
                        if (col == 0 && model->hasChildren(i)) parents.push_back(i);
                    }
            }
        }
    }
    return out;
}

// Every window the menus open, on a project whose names all hold hidden characters (tags, a
// sequence step's tags, a device's process byte): none shows one as it is, so no name shows as
// another. A window added later that shows a stored name raw fails here without a case of its own.
TEST_F(DefaultSizeTexts, EveryWindowTheMenusOpenShowsHiddenCharactersOfNamesEscaped) {
    const std::string rlo = "Tank\xe2\x80\xae" "evil" "\xe2\x80\xac" "name";
    const std::string zwsp = "Pump\xe2\x80\x8b" "Run";
    const std::string bell = "Valve\x07Open";
    Json tags = Json::array();
    for (const std::string& n : {rlo, zwsp, bell})
        tags.push_back(Json{{"name", n}, {"data_type", "BOOL"}, {"description", "plain"}});
    const Json sequences = Json::array({Json{{"sequence_id", 1}, {"name", "Fill"}, {"steps", Json::array({Json{
        {"step_number", 10}, {"name", "Wait"}, {"time_tag", zwsp}, {"timeout_tag", rlo},
        {"transitions", Json::array()}, {"on_activate", Json::array({Json{{"tag1", rlo}, {"opr", "="}, {"tag2", "1"}, {"raw_st", ""}}})}}})}}});
    const Json devices = Json::array({Json{{"device_id", "dev_00000001"}, {"name", "Remote_IO"}, {"protocol", "modbus_tcp"},
                                           {"connection", Json{{"host", "127.0.0.1"}, {"port", 1502}}},
                                           {"process_bytes", Json::array({Json{{"name", rlo}, {"offset", 0}, {"length", 1},
                                                                               {"data_type", "INT"}, {"register_kind", "Holding Register"},
                                                                               {"direction", "Read"}, {"mapped_tag", zwsp}}})},
                                           {"config_bytes", Json::array()}}});
    const Json opcua{{"enabled", false}, {"port", 4840}, {"tags", Json::array({rlo})}};
    const std::filesystem::path file = dir / "hidden_names.hmi";
    write_project(file, Json::array(), Json{{"tags", tags}, {"sequences", sequences}, {"device_io_modules", devices},
                                            {"opcua_server", opcua}});
    MainWindow w;
    w._files.load_project(file.string());
    const WindowSweep sweep = sweep_menus(w, hidden_characters_shown);
    EXPECT_GT(sweep.checked, 25);
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
}

// Whether `text` reads whole from the X11 screen inside `area` of `owner` (in its own
// coordinates); nothing to read on another platform.
std::vector<std::string> unread_on_screen(QWidget* owner, const QString& text, const QRect& area) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    QWidget* win = owner->window();
    return on_screen_faults(win, [=] {
        const QImage shot = win->screen()->grabWindow(win->winId(), 0, 0, win->width(), win->height()).toImage();
        const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
        const cv::Mat screen_grey(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.bits()),
                                  std::size_t(grey.bytesPerLine()));
        const ShownText t{owner, text, QRect(owner->mapTo(win, area.topLeft()), area.size()), {owner->font()}};
        return text_unread(screen_grey, double(grey.width()) / std::max(1, win->width()), t);
    });
}

// Types `text` into `w` key by key, as a user does; a character no key of QTest's names (a
// zero-width space, typed through an input method) comes as a key event of its own text.
void type_by_hand(QWidget* w, const QString& text) {
    for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Runs `act`; a message box it raises (a dialog refusing a name: "File not found") is a fault,
// answered so that the test goes on.
std::vector<std::string> without_boxes(const std::function<void()>& act) {
    std::vector<std::string> out;
    QTimer boxes;
    boxes.setInterval(100);
    QObject::connect(&boxes, &QTimer::timeout, [&out] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible()) {
                out.push_back("raised \"" + visible_name(to_std(box->text())) + "\"");
                box->done(0);
            }
    });
    boxes.start();
    act();
    return out;
}

// The dialog's Open, Save or Choose button.
QAbstractButton* accept_button(QFileDialog* d) {
    if (auto* buttons = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
        for (QAbstractButton* b : buttons->buttons())
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) return b;
    return nullptr;
}

// Types `name` by hand into the file dialog's name field and accepts it, for a name the dialog's
// accept answers with a box (`says`: "File not found", "... already exists"): while the box is up
// the field behind it and the box name the file escaped, in their texts and on the X11 screen, and
// the field still does once the box is answered No. Empty when all is so.
// `file` is the name the box gives, where `name` is a path; `by_button` accepts with the dialog's
// Open or Save button, the field left, in place of Return in it.
std::vector<std::string> box_from_accept(QFileDialog* d, QLineEdit* edit, const QString& name, const QString& says,
                                         const QString& file = {}, bool by_button = false) {
    const QString shown_name = to_qstring(visible_name(to_std(name)));
    const QString shown_file = file.isEmpty() ? shown_name : to_qstring(visible_name(to_std(file)));
    // The field names the file the box does: as typed, or with the suffix the dialog gave it.
    const QString field_shows = name.contains(QLatin1Char('/')) ? shown_name : shown_file;
    std::vector<std::string> out;
    bool raised = false;
    QTimer boxes;
    boxes.setInterval(50);
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(t);
            if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
            box->setProperty("answered", true);
            raised = true;
            (void)QTest::qWaitForWindowExposed(box, 3000);
            // Moved off the field, as a user drags it, so that the field is seen whole.
            const QRect field(edit->mapToGlobal(QPoint(0, 0)), edit->size());
            if (box->frameGeometry().intersects(field.adjusted(-4, -4, 4, 4)))
                box->move(box->x(), std::max(0, field.top() - box->frameGeometry().height() - 30));
            QTest::qWait(300);
            const std::string text = visible_name(to_std(box->text()));
            if (!box->text().contains(says)) out.push_back("the box says \"" + text + "\"");
            if (!box->text().contains(shown_file))
                out.push_back("the box does not name \"" + to_std(shown_file) + "\": \"" + text + "\"");
            for (std::string& f : hidden_characters_shown(box)) out.push_back("the box: " + f);
            if (edit->text() != field_shows)
                out.push_back("behind the box the field shows \"" + visible_name(to_std(edit->text())) + "\"");
            for (std::string& f : unread_on_screen(edit, field_shows, edit->rect())) out.push_back("behind the box the field: " + f);
            box->done(QMessageBox::No);
        }
    });
    boxes.start();
    edit->setFocus();
    edit->clear();
    type_by_hand(edit, name);
    if (QAbstractItemView* popup = edit->completer() ? edit->completer()->popup() : nullptr; popup && popup->isVisible())
        popup->hide();
    QAbstractButton* accept = accept_button(d);
    if (by_button && accept) {
        QTest::mouseClick(accept, Qt::LeftButton);
    } else {
        if (by_button) out.push_back("the dialog has no Open or Save button");
        QTest::keyClick(edit, Qt::Key_Return);
    }
    QApplication::processEvents();
    boxes.stop();
    if (!raised) out.push_back("no box \"" + to_std(says) + "\" for \"" + to_std(shown_name) + "\"");
    if (!d->isVisible()) {
        out.push_back("the dialog closed");
        return out;
    }
    QTest::qWait(200);
    if (edit->text() != field_shows)
        out.push_back("after the box the field shows \"" + visible_name(to_std(edit->text())) + "\"");
    for (std::string& f : unread_on_screen(edit, field_shows, edit->rect())) out.push_back("after the box the field: " + f);
    return out;
}

// The row of `view` whose file name is `name`, under its root; invalid when it shows none.
QModelIndex row_named(QAbstractItemView* view, const QString& name) {
    const QAbstractItemModel* model = view->model();
    for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
        const QModelIndex i = model->index(r, 0, view->rootIndex());
        if (i.data(QFileSystemModel::FileNameRole).toString() == name) return i;
    }
    return {};
}

// Every file dialog the menus and toolbars open (Open, Save As, Create Runtime File, the folder of
// Export Pictures for Manual, Import Tags from Excel and the rest), on a project in a folder named
// with a right-to-left override, which holds a folder named with one and another with a zero-width
// space: the lists, the file name completer, the "Look in" box with its recent places, the sidebar,
// the file name field and the title show each such character escaped, in their texts and on the
// X11 screen; the folder chosen from the completer is the true one, and so is one whose name is
// typed by hand. A file dialog an entry opens later is checked here without a case of its own.
TEST_F(DefaultSizeTexts, EveryFileDialogTheMenusOpenShowsHiddenCharactersOfFileNamesEscapedAndChoosesTheTrueOne) {
    studio_look();
    const QString project_folder = QStringLiteral("Pump\u202Elmth.exe");
    const QString tank = QStringLiteral("Tank\u202Eevil");
    const QString valve = QStringLiteral("Valve\u200BRun");
    // Named literally as the zero-width space's folder shows: "Valve\u200bRun", backslash and all.
    const QString literal_valve = QStringLiteral("Valve\\u200bRun");
    // A file there, for the dialogs that save, and a name that is not there, for those that open;
    // each with a backslash, which the field and the lists show doubled.
    const QString existing = QStringLiteral("Mi\\x\u202Egpj.hmi");
    const QString ghost = QStringLiteral("Gh\\ost\u202Etxt");
    const std::filesystem::path folder = dir / to_std(project_folder);
    for (const QString& name : {tank, valve, literal_valve}) std::filesystem::create_directories(folder / to_std(name));
    const std::filesystem::path file = folder / "Filling.hmi";
    write_project(file, Json::array());
    write_project(folder / to_std(existing), Json::array());
    write_project(folder / to_std(valve) / to_std(existing), Json::array());
    const QString folder_path = to_qstring(folder.string());
    const QString literal_valve_path = to_qstring((folder / to_std(literal_valve)).string());
    const QString tank_path = to_qstring((folder / to_std(tank)).string());
    const QString valve_path = to_qstring((folder / to_std(valve)).string());
    const auto shown = [](const QString& s) { return to_qstring(visible_name(to_std(s))); };
    MainWindow w;
    w._files.open_project_path(file.string());
    std::set<std::string> dialogs;
    std::set<std::string> boxed;
    int opened = 0;
    int chosen = 0;
    // A save dialog that leaves the question to its caller (it writes a name the dialog may not
    // have been given): the name accepted there, by the dialog's title, and the title whose box is
    // awaited once the dialog has closed.
    std::map<std::string, QString> accepted;
    std::string awaiting;
    const WindowSweep sweep = sweep_menus(w, [&](QWidget* win) -> std::vector<std::string> {
        if (auto* box = qobject_cast<QMessageBox*>(win)) {
            if (awaiting.empty()) return {};
            const std::string title = std::exchange(awaiting, std::string());
            std::vector<std::string> out;
            const QString shown_file = shown(accepted[title]);
            const std::string text = visible_name(to_std(box->text()));
            if (!box->text().contains(QStringLiteral("already exists"))) out.push_back("the box says \"" + text + "\"");
            if (!box->text().contains(shown_file))
                out.push_back("the box does not name \"" + to_std(shown_file) + "\": \"" + text + "\"");
            if (to_std(box->windowTitle()) != title) out.push_back("the box is titled \"" + to_std(box->windowTitle()) + "\"");
            for (std::string& f : hidden_characters_shown(box)) out.push_back("the box: " + f);
            boxed.insert(title);
            // The sweep closes it as No: the dialog comes back.
            return out;
        }
        auto* d = qobject_cast<QFileDialog*>(win);
        if (!d) return {};
        dialogs.insert(to_std(d->windowTitle()));
        ++opened;
        std::vector<std::string> out;
        const auto add = [&out](const std::string& where, std::vector<std::string> found) {
            for (std::string& f : found) out.push_back(where + ": " + f);
        };
        // Back after No, before anything here moves the dialog on: the field holds the name typed.
        std::vector<std::string> back_after_no;
        if (const auto was = accepted.find(to_std(d->windowTitle())); was != accepted.end())
            if (auto* field = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                (void)QTest::qWaitForWindowExposed(d, 3000);
                QTest::qWait(200);
                if (field->text() != shown(was->second))
                    back_after_no.push_back("shows \"" + visible_name(to_std(field->text())) + "\"");
                for (std::string& f : unread_on_screen(field, shown(was->second), field->rect()))
                    back_after_no.push_back(f);
            }
        // The folder as a place of the sidebar, as a user drops it there.
        d->setSidebarUrls(d->sidebarUrls() << QUrl::fromLocalFile(folder_path));
        d->setDirectory(folder_path);
        // Wide enough for every name whole, as a user widens it: what is looked at is the names.
        d->resize(std::max(d->width(), 1100), d->height());
        QAbstractItemView* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view || !view->isVisible()) view = d->findChild<QListView*>(QStringLiteral("listView"));
        if (!view) return {"shows no list"};
        QElapsedTimer waited;
        waited.start();
        while ((!row_named(view, tank).isValid() || !row_named(view, valve).isValid()) && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(200);
        const QModelIndex tank_row = row_named(view, tank);
        if (!tank_row.isValid()) return {"the list shows no folder " + to_std(shown(tank))};
        add("as opened", hidden_characters_shown(d));
        // On the screen: the list's row, the "Look in" box and the sidebar's place.
        view->scrollTo(tank_row);
        add("the list", unread_on_screen(view->viewport(), shown(tank), view->visualRect(tank_row)));
        auto* look = d->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
        if (!look) return {"shows no Look in box"};
        add("Look in", unread_on_screen(look, shown(folder_path).section(QLatin1Char('/'), -1), look->rect()));
        if (auto* side = d->findChild<QListView*>(QStringLiteral("sidebar"))) {
            // Widened as a user drags its edge, so that the place's name is drawn whole.
            auto* split = d->findChild<QSplitter*>(QStringLiteral("splitter"));
            const QList<int> sizes = split ? split->sizes() : QList<int>();
            if (split) split->setSizes({side->sizeHintForColumn(0) + 40, d->width()});
            QTest::qWait(200);
            const QModelIndex place = side->model()->index(side->model()->rowCount() - 1, 0);
            add("the sidebar", unread_on_screen(side->viewport(), shown(project_folder), side->visualRect(place)));
            if (split) split->setSizes(sizes);
        }
        // The "Look in" box's list: the folder's parents and the recent places.
        look->showPopup();
        QTest::qWait(200);
        add("Look in's list", hidden_characters_shown(look));
        look->hidePopup();
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) return {"shows no file name field"};
        // A name that the dialog's accept answers with a box: one that is not there for a dialog
        // that opens (or picks a folder), one that is there for a dialog that asks before it
        // replaces a file.
        const QFileDialog::FileMode mode = d->fileMode();
        QString boxing, says;
        if (mode == QFileDialog::Directory) {
            boxing = ghost;
            says = QStringLiteral("Directory not found");
        } else if (mode == QFileDialog::ExistingFile || mode == QFileDialog::ExistingFiles) {
            boxing = ghost + QStringLiteral(".hmi");
            says = QStringLiteral("File not found");
        } else if (d->acceptMode() == QFileDialog::AcceptSave && !d->testOption(QFileDialog::DontConfirmOverwrite)) {
            // The file there has the suffix the dialog's filter gives (a name saved without it gets it).
            const QRegularExpressionMatch ext =
                QRegularExpression(QStringLiteral("\\*\\.([A-Za-z0-9_]+)")).match(d->selectedNameFilter());
            boxing = ext.hasMatch() ? existing.section(QLatin1Char('.'), 0, -2) + QLatin1Char('.') + ext.captured(1) : existing;
            for (const std::filesystem::path& f : {folder / to_std(boxing), folder / to_std(valve) / to_std(boxing)})
                if (!std::filesystem::exists(f)) write_project(f, Json::array());
            says = QStringLiteral("already exists");
        } else if (d->acceptMode() == QFileDialog::AcceptSave) {
            // Its caller asks once the dialog has closed: the box is looked at when it comes; No
            // brings the dialog back on the name typed, where the rest is looked at.
            const QRegularExpressionMatch ext =
                QRegularExpression(QStringLiteral("\\*\\.([A-Za-z0-9_]+)")).match(d->selectedNameFilter());
            const QString there =
                ext.hasMatch() ? existing.section(QLatin1Char('.'), 0, -2) + QLatin1Char('.') + ext.captured(1) : existing;
            const std::string title = to_std(d->windowTitle());
            if (!accepted.count(title)) {
                if (!std::filesystem::exists(folder / to_std(there))) write_project(folder / to_std(there), Json::array());
                accepted[title] = there;
                awaiting = title;
                edit->setFocus();
                edit->clear();
                type_by_hand(edit, there);
                if (QAbstractItemView* popup = edit->completer() ? edit->completer()->popup() : nullptr;
                    popup && popup->isVisible())
                    popup->hide();
                d->setProperty("keep_answer", true);
                QTest::keyClick(edit, Qt::Key_Return);
                QApplication::processEvents();
                if (d->isVisible()) {
                    out.push_back("the dialog stayed open for \"" + to_std(shown(there)) + "\"");
                    d->setProperty("keep_answer", false);
                    awaiting.clear();
                }
                // Looked at whole when it comes back.
                --opened;
                return out;
            }
            if (!boxed.count(title)) out.push_back("no box asked about " + to_std(shown(there)));
            for (std::string& f : back_after_no) out.push_back("back after No the field " + f);
        }
        if (!boxing.isEmpty()) {
            add("the box of accept", box_from_accept(d, edit, boxing, says));
            boxed.insert(to_std(d->windowTitle()));
            if (!d->isVisible()) return out;
            d->setDirectory(folder_path);
            // The dialog active again once the box is gone, as the user's next key finds it.
            d->activateWindow();
            (void)QTest::qWaitForWindowActive(d, 3000);
            // A name typed with its folder, and the Save button clicked: behind the box the field
            // keeps the folder typed.
            if (says == QStringLiteral("already exists")) {
                add("the box of accept, a folder typed",
                    box_from_accept(d, edit, folder_path + QLatin1Char('/') + valve + QLatin1Char('/') + boxing, says,
                                    boxing, true));
                if (!d->isVisible()) return out;
                d->setDirectory(folder_path);
                d->activateWindow();
                (void)QTest::qWaitForWindowActive(d, 3000);
            }
        }
        // A folder typed as the field shows names, where none is literally so named: Choose takes
        // it (the dialog itself enables its button only for a text that names a folder as typed).
        if (mode == QFileDialog::Directory)
            for (const QString& typed : {shown(tank), shown(literal_valve)}) {
                edit->setFocus();
                edit->clear();
                QTest::keyClicks(edit, typed);
                if (QAbstractItemView* popup = edit->completer() ? edit->completer()->popup() : nullptr;
                    popup && popup->isVisible())
                    popup->hide();
                QApplication::processEvents();
                QAbstractButton* choose = accept_button(d);
                if (!choose) out.push_back("the dialog has no Choose button");
                else if (!choose->isEnabled())
                    out.push_back("Choose is disabled for \"" + to_std(typed) + "\" typed");
            }
        // The completer, for the first letters of a folder's name typed by hand.
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("Tan"));
        QAbstractItemView* popup = edit->completer() ? edit->completer()->popup() : nullptr;
        waited.restart();
        while (popup && !popup->isVisible() && waited.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!popup || !popup->isVisible()) return {"the completer shows nothing for \"Tan\""};
        add("the completer", hidden_characters_shown(popup));
        if (popup->model()->rowCount() > 0)
            add("the completer", unread_on_screen(popup->viewport(), shown(tank), popup->visualRect(popup->model()->index(0, 0))));
        QTest::keyClick(popup, Qt::Key_Down);
        if (edit->text() != shown(tank))
            out.push_back("the completion chosen shows \"" + to_std(shown(edit->text())) + "\" in the field");
        add("the field", unread_on_screen(edit, shown(tank), edit->rect()));
        QString picked;
        QObject::connect(d, &QFileDialog::fileSelected, d, [&picked](const QString& f) { picked = f; });
        const bool folders_only = d->fileMode() == QFileDialog::Directory;
        add("the completion chosen", without_boxes([&] {
            QTest::keyClick(popup, Qt::Key_Return);
            QApplication::processEvents();
        }));
        const QString landed = folders_only ? picked : d->directory().absolutePath();
        if (landed != tank_path) out.push_back("the completion chosen gave \"" + to_std(shown(landed)) + "\"");
        else ++chosen;
        if (folders_only) return out;
        // A name typed by hand, its hidden character and all.
        d->setDirectory(folder_path);
        edit->setFocus();
        edit->clear();
        type_by_hand(edit, valve);
        if (popup->isVisible()) popup->hide();
        if (edit->text() != shown(valve)) out.push_back("the name typed shows \"" + to_std(shown(edit->text())) + "\"");
        add("the name typed", without_boxes([&] {
            QTest::keyClick(edit, Qt::Key_Return);
            QApplication::processEvents();
        }));
        if (d->directory().absolutePath() != valve_path)
            out.push_back("the name typed gave \"" + to_std(shown(d->directory().absolutePath())) + "\"");
        // The escaped form typed by hand as the field shows it, backslash and all, means the true
        // folder, even where another folder is literally named so (the zero-width space's folder
        // shows that text); that one is reached by its own shown form, its backslash doubled.
        for (const auto& [typed, want] : {std::pair{shown(tank), tank_path}, std::pair{shown(valve), valve_path},
                                          std::pair{shown(literal_valve), literal_valve_path}}) {
            d->setDirectory(folder_path);
            edit->setFocus();
            edit->clear();
            QTest::keyClicks(edit, typed);
            if (popup->isVisible()) popup->hide();
            add("\"" + to_std(typed) + "\" typed", without_boxes([&] {
                QTest::keyClick(edit, Qt::Key_Return);
                QApplication::processEvents();
            }));
            if (d->directory().absolutePath() != want)
                out.push_back("\"" + to_std(typed) + "\" typed gave \"" + to_std(shown(d->directory().absolutePath())) + "\"");
        }
        return out;
    });
    EXPECT_THAT(dialogs, ::testing::IsSupersetOf({std::string("Open Project"), std::string("Save Project As"),
                                                  std::string("Create Runtime File"),
                                                  std::string("Choose where to create the Manual Pictures folder"),
                                                  std::string("Import Tags from Excel")}));
    EXPECT_THAT(boxed, ::testing::IsSupersetOf({std::string("Open Project"), std::string("Save Project As"),
                                                std::string("Choose where to create the Manual Pictures folder")}));
    EXPECT_EQ(chosen, opened);
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
}

// Answers, as the user does, every box that asks before a file is replaced ("... already exists"),
// Yes or No as queued (No when nothing is), and notes what each asked. The sweep leaves such a
// box alone; every other box is left to whoever shows it.
class ReplaceQuestions : public QObject {
public:
    ReplaceQuestions() { qApp->installEventFilter(this); }
    ~ReplaceQuestions() override { qApp->removeEventFilter(this); }
    std::deque<bool> answers;
    // Each question's title and text, as asked.
    std::vector<std::pair<std::string, std::string>> asked;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || event->type() != QEvent::Show || box->property("answered").toBool() ||
            !box->text().contains(QStringLiteral("already exists")))
            return false;
        box->setProperty("answered", true);
        box->setProperty("swept", true);
        asked.emplace_back(to_std(box->windowTitle()), visible_name(to_std(box->text())));
        bool yes = false;
        if (!answers.empty()) {
            yes = answers.front();
            answers.pop_front();
        }
        const QPointer<QMessageBox> guard(box);
        QTimer::singleShot(150, box, [guard, yes] {
            if (!guard) return;
            if (QAbstractButton* b = guard->button(yes ? QMessageBox::Yes : QMessageBox::No))
                QTest::mouseClick(b, Qt::LeftButton);
            else
                guard->done(yes ? QMessageBox::Yes : QMessageBox::No);
        });
        return false;
    }
};

// Every save dialog the menus open, given a name without the suffix its file type has ("Plain0"
// where "Plain0.hmi" is), asks before that file is replaced, as the file written is the one with
// the suffix: by the Save button and by Return, in the dialog's own filter and in "All Files (*)":
// No keeps the file byte for byte and returns to the dialog; Yes replaces that file and no other.
// Opened again, a name typed that names a file there, with its suffix in capitals ("Up0.XLSX") or
// as its filter gives it ("With0.xlsx"): one question each time, about the file written and only
// when that file is there, never about a name typed that is not written (a project file's and the
// runtime start file's suffix are matched exactly, so "Up0.HMI" is kept and "Up0.HMI.hmi"
// written). A save dialog an entry opens later is checked here without a case of its own.
TEST_F(DefaultSizeTexts, EverySaveDialogTheMenusOpenAsksBeforeReplacingTheFileANameWithoutItsSuffixIsWrittenAs) {
    studio_look();
    const std::filesystem::path folder = dir / "suffixes";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "Filling.hmi";
    // A tag, for Export Tags to Excel.
    write_project(file, Json::array(), Json{{"tags", Json::array({Json{{"name", "Run"}, {"data_type", "BOOL"}}})}});
    const QString folder_path = to_qstring(folder.string());
    MainWindow w;
    w._files.open_project_path(file.string());
    ReplaceQuestions questions;
    // One row of files for each save dialog, in the order the dialogs opened.
    struct Saving {
        QString entry;     // the menu entry that opened it
        QString ext;       // its filter's suffix, "hmi"
        QString stem;      // the name typed without it
        QString capitals;  // the name with the suffix in capitals
        std::string kept;  // what the files held before
        int n = 0;         // its place in the order the dialogs opened
        int stage = 0;
    };
    std::map<std::string, Saving> saving;
    const auto bytes = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // How many times a box titled as the dialog asked about `name`.
    const auto asked_about = [&](const QString& title, const QString& name) {
        return std::count_if(questions.asked.begin(), questions.asked.end(), [&](const auto& q) {
            return q.first == to_std(title) && q.second.rfind(to_std(name) + " already exists", 0) == 0;
        });
    };
    const auto type_name = [](QFileDialog* d, const QString& name) {
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) return edit;
        edit->setFocus();
        edit->clear();
        type_by_hand(edit, name);
        if (QAbstractItemView* popup = edit->completer() ? edit->completer()->popup() : nullptr; popup && popup->isVisible())
            popup->hide();
        return edit;
    };
    const WindowSweep sweep = sweep_menus(w, [&](QWidget* win) -> std::vector<std::string> {
        auto* d = qobject_cast<QFileDialog*>(win);
        if (!d || d->acceptMode() != QFileDialog::AcceptSave || d->fileMode() == QFileDialog::Directory) return {};
        const std::string title = to_std(d->windowTitle());
        std::vector<std::string> out;
        auto [at, fresh] = saving.try_emplace(title);
        Saving& s = at->second;
        if (fresh) {
            const QRegularExpressionMatch ext =
                QRegularExpression(QStringLiteral("\\*\\.([A-Za-z0-9_]+)")).match(d->selectedNameFilter());
            if (!ext.hasMatch()) return {"its filter \"" + to_std(d->selectedNameFilter()) + "\" names no suffix"};
            s.entry = d->property("swept_from").toString();
            s.n = static_cast<int>(saving.size());
            s.ext = ext.captured(1);
            s.stem = QStringLiteral("Plain%1").arg(saving.size());
            s.capitals = QStringLiteral("Up%1.").arg(saving.size()) + s.ext.toUpper();
            s.kept = "kept " + title + "\n";
            for (const QString& name : {s.stem + QLatin1Char('.') + s.ext, s.capitals})
                std::ofstream(folder / to_std(name), std::ios::binary) << s.kept;
        }
        const QString with_ext = s.stem + QLatin1Char('.') + s.ext;
        if (s.stage > 0) {
            // Back in the dialog after No: the file as it was, the name chosen in the field.
            if (asked_about(d->windowTitle(), with_ext) != s.stage)
                out.push_back("no box asked about " + to_std(with_ext) + " before the dialog came back");
            if (bytes(folder / to_std(with_ext)) != s.kept) out.push_back("No did not keep " + to_std(with_ext));
            if (std::filesystem::exists(folder / to_std(s.stem))) out.push_back("wrote " + to_std(s.stem));
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (edit && edit->text() != s.stem)
                out.push_back("back in the dialog the field shows \"" + to_std(edit->text()) + "\"");
        }
        const int stage = s.stage++;
        if (stage >= 3) {
            out.push_back("the dialog opened again after Yes");
            return out;
        }
        d->setDirectory(folder_path);
        // The rows: the Save button; Return in "All Files (*)" where the dialog lists it, else in
        // its own filter; Return, answered Yes.
        if (stage == 1) {
            const QString all = QStringLiteral("All Files (*)");
            if (d->nameFilters().contains(all)) d->selectNameFilter(all);
        }
        QLineEdit* edit = type_name(d, s.stem);
        if (!edit) return {"shows no file name field"};
        questions.answers = {stage == 2};
        // The dialog's answer is the caller's: the sweep does not cancel it.
        d->setProperty("keep_answer", true);
        QAbstractButton* save = accept_button(d);
        if (stage == 0 && save) QTest::mouseClick(save, Qt::LeftButton);
        else QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();
        if (d->isVisible()) {
            out.push_back("the dialog stayed open for \"" + to_std(s.stem) + "\"");
            d->setProperty("keep_answer", false);
        }
        return out;
    });
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
    std::set<std::string> titles;
    for (const auto& [title, s] : saving) titles.insert(title);
    EXPECT_THAT(titles, ::testing::IsSupersetOf({std::string("Save Project As"), std::string("Create Runtime File"),
                                                 std::string("Export Tags to Excel"),
                                                 std::string("Save Blank Tags Excel Template")}));
    // Each dialog again, from its entry, for each row: a name typed that already names a file
    // there. Exactly one question for each time the dialog is accepted, and only when the file to
    // be written is there, naming that file (a project file's and the runtime start file's suffix
    // are matched exactly, so "Up0.HMI" is kept and "Up0.HMI.hmi" written); the files not written
    // kept byte for byte.
    const std::set<std::string> exact_suffix = {"Save Project As", "Save Project", "Create Runtime File"};
    for (auto& [title, s] : saving) {
        const bool exact = exact_suffix.count(title) != 0;
        const QString ext = QLatin1Char('.') + s.ext;
        const QString upper = QLatin1Char('.') + s.ext.toUpper();
        struct Again {
            std::string what;
            QString typed;
            std::vector<QString> there;  // files there before, holding s.kept
            QString written;
            std::deque<bool> answers;
        };
        const QString n = QString::number(s.n);
        const QString up = QStringLiteral("Up") + n + upper, down = QStringLiteral("Dn") + n + upper,
                      with = QStringLiteral("With") + n + ext;
        const std::vector<Again> rows = {
            {"its suffix in other letters, that file there", up, {up}, exact ? up + ext : up, {true}},
            {"its suffix in other letters, that file and the one it would be with the suffix added there", down,
             {down, down + ext}, exact ? down + ext : down, {true}},
            {"its suffix, that file there: No, then Yes", with, {with}, with, {false, true}},
        };
        for (const Again& row : rows) {
            SCOPED_TRACE(title + ": " + row.what);
            for (const QString& name : row.there) std::ofstream(folder / to_std(name), std::ios::binary) << s.kept;
            const bool written_was_there = std::filesystem::exists(folder / to_std(row.written));
            QAction* entry = nullptr;
            for (QAction* a : w.findChildren<QAction*>())
                if (a->text() == s.entry && a->isEnabled()) entry = a;
            ASSERT_NE(entry, nullptr) << to_std(s.entry);
            int opened = 0;
            std::vector<std::string> faults;
            QTimer tick;
            tick.setInterval(50);
            QObject::connect(&tick, &QTimer::timeout, [&] {
                // The boxes a done export shows ("Export Complete").
                for (QWidget* t : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible() && !box->property("answered").toBool())
                        box->done(0);
                auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!d || !d->isVisible() || d->property("typed").toBool()) return;
                d->setProperty("typed", true);
                ++opened;
                (void)QTest::qWaitForWindowExposed(d, 5000);
                QLineEdit* edit = nullptr;
                if (opened == 1) {
                    d->setDirectory(folder_path);
                    edit = type_name(d, row.typed);
                } else {
                    // Back after No: on the name typed.
                    edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    if (edit && edit->text() != row.typed)
                        faults.push_back("back after No the field shows \"" + to_std(edit->text()) + "\"");
                }
                if (!edit) return faults.push_back("shows no file name field");
                QTest::keyClick(edit, Qt::Key_Return);
                QApplication::processEvents();
                if (d->isVisible()) {
                    faults.push_back("the dialog stayed open for \"" + to_std(row.typed) + "\"");
                    d->reject();
                }
            });
            questions.answers = row.answers;
            const std::size_t before = questions.asked.size();
            tick.start();
            entry->trigger();
            tick.stop();
            EXPECT_THAT(faults, ::testing::IsEmpty());
            EXPECT_EQ(opened, static_cast<int>(row.answers.size()));
            std::vector<std::string> asked;
            for (std::size_t i = before; i < questions.asked.size(); ++i) {
                EXPECT_EQ(questions.asked[i].first, title);
                asked.push_back(questions.asked[i].second.substr(0, questions.asked[i].second.find(" already exists")));
            }
            const std::vector<std::string> want(written_was_there ? row.answers.size() : 0, to_std(row.written));
            EXPECT_EQ(asked, want) << "the questions asked, by the file each named";
            EXPECT_TRUE(std::filesystem::exists(folder / to_std(row.written))) << "did not write " << to_std(row.written);
            EXPECT_NE(bytes(folder / to_std(row.written)), s.kept) << "Yes did not replace " << to_std(row.written);
            for (const QString& name : row.there)
                if (name != row.written) {
                    EXPECT_EQ(bytes(folder / to_std(name)), s.kept) << "replaced " << to_std(name);
                }
            const QString again = row.written + ext;
            if (std::find(row.there.begin(), row.there.end(), again) == row.there.end()) {
                EXPECT_FALSE(std::filesystem::exists(folder / to_std(again))) << "wrote " << to_std(again);
            }
        }
    }
    // What each Yes to the name without its suffix wrote: the file asked about, and no file of
    // the name as typed or with the suffix added again.
    for (const auto& [title, s] : saving) {
        SCOPED_TRACE(title);
        const QString with_ext = s.stem + QLatin1Char('.') + s.ext;
        EXPECT_EQ(s.stage, 3);
        EXPECT_EQ(asked_about(QString::fromStdString(title), with_ext), 3);
        EXPECT_NE(bytes(folder / to_std(with_ext)), s.kept) << "Yes did not replace " << to_std(with_ext);
        for (const QString& wrong : {s.stem, with_ext + QLatin1Char('.') + s.ext})
            EXPECT_FALSE(std::filesystem::exists(folder / to_std(wrong))) << "wrote " << to_std(wrong);
    }
}

// Project > Data Logging, a log's Configure and its database file's "…": "Choose Database File"
// writes no file of its own and adds no suffix, so a name typed with a suffix of its own
// ("plant.sqlite", which is there) is asked about and chosen as typed, never as "plant.sqlite.db",
// and so is one typed in capitals ("Night.DB") or without any ("shift", where "shift.db" is: no
// box, the name as typed).
TEST_F(DefaultSizeTexts, ChooseDatabaseFileTakesTheNameTypedWithWhateverSuffixItHas) {
    studio_look();
    const std::filesystem::path folder = dir / "logs";
    std::filesystem::create_directories(folder);
    for (const char* name : {"plant.sqlite", "Night.DB", "shift.db"}) std::ofstream(folder / name) << "kept";
    const std::filesystem::path file = folder / "Filling.hmi";
    write_project(file, Json::array(),
                  Json{{"data_logging_configs",
                        Json::array({Json{{"data_log_id", 1}, {"name", "Shift"}, {"tags", Json::array()}}})}});
    MainWindow w;
    w.resize(QSize(1366, 728));
    show_and_settle(w);
    w._files.open_project_path(file.string());
    ReplaceQuestions questions;
    struct Row {
        QString typed;
        bool asked;
    };
    for (const Row& row : {Row{QStringLiteral("plant.sqlite"), true}, Row{QStringLiteral("Night.DB"), true},
                           Row{QStringLiteral("shift"), false}}) {
        SCOPED_TRACE(to_std(row.typed));
        questions.asked.clear();
        questions.answers = {true};
        std::vector<std::string> faults;
        bool typed = false;
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal->property("handled").toBool()) return;
            modal->setProperty("handled", true);
            if (auto* d = qobject_cast<QFileDialog*>(modal)) {
                (void)QTest::qWaitForWindowExposed(d, 5000);
                if (d->windowTitle() != QStringLiteral("Choose Database File"))
                    return faults.push_back("opened \"" + to_std(d->windowTitle()) + "\"");
                d->setDirectory(to_qstring(folder.string()));
                auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (!edit) return faults.push_back("shows no file name field");
                edit->setFocus();
                edit->clear();
                type_by_hand(edit, row.typed);
                if (QAbstractItemView* popup = edit->completer() ? edit->completer()->popup() : nullptr;
                    popup && popup->isVisible())
                    popup->hide();
                typed = true;
                QTest::keyClick(edit, Qt::Key_Return);
                QApplication::processEvents();
                if (d->isVisible()) {
                    faults.push_back("the dialog stayed open");
                    d->reject();
                }
                return;
            }
            // The manager's Configure, then the "…" beside the database file's field; each window
            // closed again once the file is chosen.
            QPushButton* next = nullptr;
            for (QLineEdit* field : modal->findChildren<QLineEdit*>())
                if (field->placeholderText() == QStringLiteral("(default: next to the project file)") && field->parentWidget())
                    next = field->parentWidget()->findChild<QPushButton*>();
            for (QPushButton* b : modal->findChildren<QPushButton*>())
                if (!next && b->isVisible() && b->text() == QStringLiteral("Configure\u2026")) {
                    if (auto* table = modal->findChild<QTableWidget*>()) table->selectRow(0);
                    next = b;
                }
            if (next) {
                // Clicked from a timer of its own: this one does not fire again while it runs, and
                // the window the click opens is the next one it looks at.
                QTimer::singleShot(0, modal, [modal, next] {
                    QTest::mouseClick(next, Qt::LeftButton);
                    if (modal->isVisible()) static_cast<QDialog*>(modal)->reject();
                });
                return;
            }
            faults.push_back(std::string(modal->metaObject()->className()) + " shows no way to the file dialog");
            if (auto* dlg = qobject_cast<QDialog*>(modal)) dlg->reject();
        });
        tick.start();
        w._shell.act_data_logging->trigger();
        tick.stop();
        EXPECT_TRUE(typed);
        EXPECT_THAT(faults, ::testing::IsEmpty());
        EXPECT_EQ(questions.asked.size(), row.asked ? 1u : 0u);
        if (row.asked && !questions.asked.empty()) {
            EXPECT_EQ(questions.asked[0].second.rfind(to_std(row.typed) + " already exists", 0), 0u) << questions.asked[0].second;
        }
        EXPECT_EQ(w._project.data_logging_configs[0].value("db_path", std::string()), (folder / to_std(row.typed)).string());
        for (const char* name : {"plant.sqlite", "Night.DB", "shift.db"}) {
            std::ifstream in(folder / name);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept") << name;
        }
    }
}

// File > Open in a folder named with a right-to-left override, which holds a project named with a
// zero-width space: the row clicked fills the file name field with the name escaped, on the screen
// too; with a letter typed there and taken back, Open opens the true file.
TEST_F(DefaultSizeTexts, TheOpenProjectDialogOpensTheTrueFileOfANameItShowsEscaped) {
    studio_look();
    const QString name = QStringLiteral("Line\u200B3.hmi");
    const QString shown_name = QStringLiteral("Line\\u200b3.hmi");
    const std::filesystem::path folder = dir / "Pump\u202Elmth.exe";
    std::filesystem::create_directories(folder);
    write_project(folder / "Filling.hmi", Json::array());
    write_project(folder / to_std(name), Json::array());
    MainWindow w;
    w.resize(QSize(1366, 728));
    show_and_settle(w);
    w._files.open_project_path((folder / "Filling.hmi").string());
    std::vector<std::string> faults;
    bool seen = false;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (seen || !d || !d->isVisible()) return;
        seen = true;
        tick.stop();
        (void)QTest::qWaitForWindowExposed(d, 5000);
        QAbstractItemView* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view || !view->isVisible()) view = d->findChild<QListView*>(QStringLiteral("listView"));
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QElapsedTimer waited;
        waited.start();
        while (view && !row_named(view, name).isValid() && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        const QModelIndex row = view ? row_named(view, name) : QModelIndex();
        if (!row.isValid() || !edit) {
            faults.push_back("the dialog shows no row of the project");
            return d->reject();
        }
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
        if (edit->text() != shown_name) faults.push_back("the field shows \"" + visible_name(to_std(edit->text())) + "\"");
        for (std::string& f : unread_on_screen(edit, shown_name, edit->rect())) faults.push_back("the field: " + f);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_X);
        QTest::keyClick(edit, Qt::Key_Backspace);
        if (QAbstractItemView* popup = edit->completer() ? edit->completer()->popup() : nullptr; popup && popup->isVisible())
            popup->hide();
        for (std::string& f : without_boxes([&] { QTest::keyClick(edit, Qt::Key_Return); })) faults.push_back("Open " + f);
        if (d->isVisible()) {
            faults.push_back("the dialog stayed open");
            d->reject();
        }
    });
    tick.start();
    w._shell.act_open->trigger();
    ASSERT_TRUE(seen);
    EXPECT_THAT(faults, ::testing::IsEmpty());
    ASSERT_TRUE(w.current_file().has_value());
    EXPECT_EQ(*w.current_file(), (folder / to_std(name)).string());
}

// File > Open on a folder holding a project named with a zero-width space and, in some cases, one
// named literally as that name shows ("Line\u200b3.hmi", backslash and all): the name the field
// shows can be typed back and opens the true file; a row clicked opens the file of that row even
// where the other one shows the same text; and a name typed that literally names a file that is
// there opens that file, unless the list shows another file under that very text.
TEST_F(DefaultSizeTexts, ANameTypedInTheOpenProjectDialogAsTheFieldShowsItOpensTheFileItShows) {
    studio_look();
    const QString real = QStringLiteral("Line\u200B3.hmi");
    const QString literal = QStringLiteral("Line\\u200b3.hmi");
    // typing_then_button: the field left for the dialog's Open button, so a row the dialog
    // selected for the text typed stays selected beside the one the field names.
    enum class By { typing, typing_then_button, clicking };
    struct Case {
        const char* what;
        bool literal_there;
        By by;
        QString text;  // typed, or the name of the row clicked
        QString opens;
    };
    const std::vector<Case> cases{
        {"the shown name typed, only the true file there", false, By::typing, literal, real},
        {"the shown name typed, a file of that literal name there too", true, By::typing, literal, real},
        {"the literal file's own shown name typed", true, By::typing, QStringLiteral("Line\\\\u200b3.hmi"), literal},
        {"the shown name typed, then Open clicked, only the true file there", false, By::typing_then_button, literal, real},
        {"the shown name typed, then Open clicked, a file of that literal name there too", true, By::typing_then_button,
         literal, real},
        {"the literal file's own shown name typed, then Open clicked", true, By::typing_then_button,
         QStringLiteral("Line\\\\u200b3.hmi"), literal},
        {"the true file's row clicked, the literal one there too", true, By::clicking, real, real},
        {"the literal file's row clicked", true, By::clicking, literal, literal},
    };
    MainWindow w;
    w.resize(QSize(1366, 728));
    show_and_settle(w);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = dir / ("case" + std::to_string(n++));
        std::filesystem::create_directories(folder);
        write_project(folder / "Filling.hmi", Json::array());
        write_project(folder / to_std(real), Json::array());
        if (c.literal_there) write_project(folder / to_std(literal), Json::array());
        w._files.open_project_path((folder / "Filling.hmi").string());
        std::vector<std::string> faults;
        bool seen = false;
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (seen || !d || !d->isVisible()) return;
            seen = true;
            tick.stop();
            (void)QTest::qWaitForWindowExposed(d, 5000);
            d->setDirectory(to_qstring(folder.string()));
            QAbstractItemView* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
            if (!view || !view->isVisible()) view = d->findChild<QListView*>(QStringLiteral("listView"));
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QElapsedTimer waited;
            waited.start();
            while (view && !row_named(view, real).isValid() && waited.elapsed() < 5000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!view || !edit || !row_named(view, real).isValid()) {
                faults.push_back("the dialog shows no row of the project");
                return d->reject();
            }
            if (c.by == By::clicking) {
                const QModelIndex row = row_named(view, c.text);
                if (!row.isValid()) {
                    faults.push_back("no row " + visible_name(to_std(c.text)));
                    return d->reject();
                }
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
                if (edit->text() != to_qstring(visible_name(to_std(c.text))))
                    faults.push_back("the row clicked shows \"" + visible_name(to_std(edit->text())) + "\" in the field");
                // The dialog takes its selected rows before the field (Return in the list): the
                // row clicked alone, never one more that is literally named as it shows.
                QApplication::processEvents();
                const QModelIndexList selected = view->selectionModel()->selectedRows();
                if (selected.size() != 1 || selected.front().row() != row.row())
                    faults.push_back(std::to_string(selected.size()) + " rows selected by one click");
            } else {
                edit->setFocus();
                edit->clear();
                QTest::keyClicks(edit, c.text);
            }
            if (QAbstractItemView* popup = edit->completer() ? edit->completer()->popup() : nullptr; popup && popup->isVisible())
                popup->hide();
            QAbstractButton* open = accept_button(d);
            if (c.by == By::typing_then_button && !open) faults.push_back("the dialog has no Open button");
            for (std::string& f : without_boxes([&] {
                     if (c.by == By::typing_then_button && open) {
                         QTest::mouseClick(open, Qt::LeftButton);
                     } else {
                         QTest::keyClick(edit, Qt::Key_Return);
                     }
                 }))
                faults.push_back("Open " + f);
            if (d->isVisible()) {
                faults.push_back("the dialog stayed open");
                d->reject();
            }
        });
        tick.start();
        for (std::string& f : without_boxes([&] { w._shell.act_open->trigger(); })) faults.push_back("Open " + f);
        EXPECT_TRUE(seen);
        EXPECT_THAT(faults, ::testing::IsEmpty());
        ASSERT_TRUE(w.current_file().has_value());
        EXPECT_EQ(visible_name(*w.current_file()), visible_name((folder / to_std(c.opens)).string()));
    }
}

// File > Save As with a new name typed by hand: an escape in it is read as the field shows names
// ("New\u200b.hmi" saves the project with a zero-width space in its name), unless only the folder
// the name gives as typed is there ("Data\u0041/New.hmi" into a folder so named, backslash and
// all, where no folder "DataA" is).
TEST_F(DefaultSizeTexts, ANewNameTypedInSaveAsIsReadAsTheFieldShowsNamesUnlessOnlyItsLiteralFolderIsThere) {
    studio_look();
    struct Case {
        const char* what;
        QString typed;
        std::string saved;  // under the case's folder
    };
    const std::vector<Case> cases{
        {"an escape in a new name", QStringLiteral("New\\u200b.hmi"), "New\u200B.hmi"},
        {"a literal folder's name", QStringLiteral("Data\\u0041/New.hmi"), "Data\\u0041/New.hmi"},
    };
    MainWindow w;
    w.resize(QSize(1366, 728));
    show_and_settle(w);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = dir / ("save" + std::to_string(n++));
        std::filesystem::create_directories(folder / "Data\\u0041");
        write_project(folder / "Filling.hmi", Json::array());
        w._files.open_project_path((folder / "Filling.hmi").string());
        std::vector<std::string> faults;
        bool seen = false;
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (seen || !d || !d->isVisible()) return;
            seen = true;
            tick.stop();
            (void)QTest::qWaitForWindowExposed(d, 5000);
            d->setDirectory(to_qstring(folder.string()));
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!edit) {
                faults.push_back("the dialog shows no file name field");
                return d->reject();
            }
            edit->setFocus();
            edit->clear();
            QTest::keyClicks(edit, c.typed);
            if (QAbstractItemView* popup = edit->completer() ? edit->completer()->popup() : nullptr; popup && popup->isVisible())
                popup->hide();
            for (std::string& f : without_boxes([&] { QTest::keyClick(edit, Qt::Key_Return); })) faults.push_back("Save " + f);
            if (d->isVisible()) {
                faults.push_back("the dialog stayed open");
                d->reject();
            }
        });
        tick.start();
        // A box the save raises once the dialog is gone (a folder that is not there) is a fault too.
        for (std::string& f : without_boxes([&] { w._shell.act_save_as->trigger(); })) faults.push_back("Save " + f);
        EXPECT_TRUE(seen);
        EXPECT_THAT(faults, ::testing::IsEmpty());
        ASSERT_TRUE(w.current_file().has_value());
        EXPECT_EQ(visible_name(*w.current_file()), visible_name((folder / c.saved).string()));
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / c.saved));
    }
}

}  // namespace
}  // namespace velquor::test::screen_texts

namespace velquor::test::screen_texts {
namespace {

// Screen Settings with each column selected in turn: the header draws the selected column's title
// in bold, which must still be whole in its section on the screen ("Allowed Groups" ran into its
// edge and read "Allowed Group").
TEST_F(DefaultSizeTexts, TheScreenSettingsHeadersStayWholeWithTheirColumnSelected) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const Json screens = Json::array({Json{{"screen_id", 1}, {"name", "Main"}, {"allowed_groups", Json::array()}},
                                      Json{{"screen_id", 2}, {"name", "Boiler"}, {"allowed_groups", Json::array({"Operators"})}}});
    ScreenSettingsDialog d(screens, 0, QStringLiteral("#ffffff"), Json::array(), {QStringLiteral("Operators")}, "",
                           [](const QString&) { return QColor(); });
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    for (int col = 0; col < d._table->columnCount(); ++col) {
        SCOPED_TRACE(to_std(d._table->horizontalHeaderItem(col)->text()));
        d._table->selectColumn(col);
        QApplication::processEvents();
        EXPECT_THAT(on_screen_faults(&d, [&d] {
                        std::vector<std::string> out = clipped_headers(&d);
                        for (std::string& f : headers_cut_on_screen(&d)) out.push_back(std::move(f));
                        return out;
                    }),
                    ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace velquor::test::screen_texts

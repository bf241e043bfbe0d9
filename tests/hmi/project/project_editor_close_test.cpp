// Work that an open editor holds when the project goes: every editor that can hold unsaved work,
// through every close (File > Exit, the window's close, Close Project, Open of another project,
// New) with each answer of each box, and the end from outside (a signal). The work is kept, or
// its loss was said and chosen; the end on a signal asks nothing and the recovery file holds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <set>

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "core/app_paths.h"
#include "core/records_equal.h"
#include "core/tag_value.h"
#include "hmi/canvas/group_picker_dialog.h"
#include "hmi/canvas/screen_settings_dialog.h"
#include "hmi/connections/comms_dialog.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/opcua_server_dialog.h"
#include "hmi/data_dialogs/alarm_list_dialog.h"
#include "hmi/generators/auto_alarm_dialog.h"
#include "hmi/data_dialogs/data_logging_manager_dialog.h"
#include "hmi/data_dialogs/recipe_manager_dialog.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/project/project_test_support.h"
#include "hmi/sequence/sequence_canvas.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "hmi/panels/palette.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/udt_editor_dialogs.h"
#include "hmi/tags/udt_editor_service.h"
#include "hmi/tools/unsaved_work.h"
#include "support/test_log.h"
#include <QComboBox>
#include <QTableWidget>

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

// Answers every message box by its title as it shows, and lists the titles in order. A box
// without an answer is rejected and listed with a "!" in front.
class BoxAnswers {
public:
    explicit BoxAnswers(std::map<std::string, std::string> answers) : _answers(std::move(answers)) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
                box->setProperty("answered", true);
                const std::string title = to_std(box->windowTitle());
                const auto it = _answers.find(title);
                seen.push_back(it == _answers.end() ? "!" + title : title);
                if (it != _answers.end())
                    for (QAbstractButton* b : box->buttons())
                        if (QString(b->text()).remove(QLatin1Char('&')) == to_qstring(it->second)) return b->click();
                box->reject();
            }
        });
        _timer.start();
    }
    std::vector<std::string> seen;

private:
    std::map<std::string, std::string> _answers;
    QTimer _timer;
};

constexpr const char* TYPED = "typed := 2;";

// One editor the menus open that can hold unsaved work.
struct Editor {
    const char* name;
    // Opens it on the studio's project and makes one unsaved edit as a user would; the window.
    std::function<QWidget*(MainWindow&)> open_and_edit;
    // The document (a saved project or a recovery file) holds the edit.
    std::function<bool(const Json&)> holds_edit;
    // The editor asks "Unsaved Changes" itself; the others ask nothing and put their work into
    // the project when it closes.
    bool own_question;
    // The edit is in the project as it is made, and the title shows it at once (the others hold
    // it until they save, as their own Save button says).
    bool shows_at_once;
};

QWidget* only_window(const std::vector<QWidget*>& found) { return found.size() == 1 ? found[0] : nullptr; }

template <class T>
std::vector<QWidget*> shown(MainWindow& w) {
    std::vector<QWidget*> out;
    for (T* d : w.findChildren<T*>())
        if (d->isVisible()) out.push_back(d);
    return out;
}

std::vector<Editor> non_modal_editors() {
    return {
        {"routine editor",
         [](MainWindow& w) -> QWidget* {
             w._items._jump_to_routine(1);
             auto* ed = qobject_cast<LogicRoutineEditorDialog*>(w._items._routine_editors.find(1));
             if (ed) ed->editor()->setPlainText(QString::fromUtf8(TYPED));
             return ed;
         },
         [](const Json& doc) {
             for (const Json& r : doc["logic_routines"])
                 if (r.value("routine_id", 0) == 1) return r["source"] == TYPED;
             return false;
         },
         true, false},
        {"Logic Editor",
         [](MainWindow& w) -> QWidget* {
             w._shell.act_logic_editor->trigger();
             auto* ed = qobject_cast<LogicEditorDialog*>(w._items._logic_editor.data());
             if (ed) ed->_spin_scan->setValue(250);
             return ed;
         },
         [](const Json& doc) { return doc["logic_scan_ms"] == 250; }, false, false},
        {"sequence designer",
         [](MainWindow& w) -> QWidget* {
             w._items._jump_to_sequence(1, std::nullopt);
             auto* ed = qobject_cast<SequenceDesignerDialog*>(w._items._sequence_editors.find(1));
             if (!ed) return nullptr;
             StepCardWidget* card = ed->_canvas->card(10);
             if (!card) return nullptr;
             // A step card dragged by 40 pixels to the right, with real mouse events.
             for (const auto& [type, at, button, held] :
                  {std::tuple{QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::MouseButtons(Qt::LeftButton)},
                   std::tuple{QEvent::MouseMove, QPoint(50, 10), Qt::NoButton, Qt::MouseButtons(Qt::LeftButton)},
                   std::tuple{QEvent::MouseButtonRelease, QPoint(50, 10), Qt::LeftButton, Qt::MouseButtons()}}) {
                 QMouseEvent ev(type, QPointF(at), QPointF(card->mapToGlobal(at)), button, held, Qt::NoModifier);
                 QApplication::sendEvent(card, &ev);
             }
             return ed;
         },
         [](const Json& doc) { return doc["sequences"][0]["steps"][0]["canvas_x"] != 100; }, false, true},
        {"OPC-UA Server settings",
         [](MainWindow& w) -> QWidget* {
             w._shell.act_opcua_server->trigger();
             auto* ed = qobject_cast<OpcUaServerDialog*>(only_window(shown<OpcUaServerDialog>(w)));
             if (ed) ed->_spin_port->setValue(4999);
             return ed;
         },
         [](const Json& doc) { return doc["opcua_server"].value("port", 0) == 4999; }, false, false},
        {"Edit Alarms",
         [](MainWindow& w) -> QWidget* {
             w._canvas->select_all();
             QApplication::processEvents();
             for (QPushButton* b : w.findChildren<QPushButton*>())
                 if (b->text() == QString::fromUtf8("Edit Alarms\u2026") && b->isVisible()) {
                     b->click();
                     break;
                 }
             auto* ed = qobject_cast<AlarmListDialog*>(only_window(shown<AlarmListDialog>(w)));
             if (ed) ed->_add();
             return ed;
         },
         [](const Json& doc) {
             for (const Json& wd : doc["screens"][0]["canvas"]["widgets"])
                 if (wd.value("type", "") == "AlarmBannerWidget") return wd["alarms"].size() == 1;
             return false;
         },
         false, true},
        {"Data Exchange",
         [](MainWindow& w) -> QWidget* {
             w._shell.act_device_io->trigger();
             DeviceIODialog* ed = w._exchange.dialog;
             // Typed into the editor and not yet written back into the working list.
             if (ed) ed->_sb_poll_interval->setValue(1500);
             return ed;
         },
         [](const Json& doc) { return doc["device_io_modules"][0].value("poll_interval_ms", 0) == 1500; }, true, false},
    };
}

// The managers run modally: nothing else of the studio can be reached while they are open, so
// only the end from outside finds their edits.
struct ModalEditor {
    const char* name;
    QAction* ShellControls::*action;
    std::function<bool(QWidget*)> edit;
    std::function<bool(const Json&)> holds_edit;
};

// A manager whose Add appends one record to the project list `key`.
template <class Manager>
ModalEditor adding_manager(const char* name, QAction* ShellControls::*action, const char* key) {
    return {name, action,
            [](QWidget* d) {
                auto* m = qobject_cast<Manager*>(d);
                if (m) m->_add();
                return m != nullptr;
            },
            [key](const Json& doc) {
                return doc[key].size() == project_to_document(blank_project_state(nullptr, Json::array()))[key].size() + 1;
            }};
}

std::vector<ModalEditor> modal_editors() {
    return {adding_manager<DataLoggingManagerDialog>("data logging manager", &ShellControls::act_data_logging,
                                                     "data_logging_configs"),
            adding_manager<RecipeManagerDialog>("recipe manager", &ShellControls::act_recipe, "recipes"),
            {"Connection Settings", &ShellControls::act_connect,
             [](QWidget* d) {
                 auto* c = qobject_cast<CommsDialog*>(d);
                 if (!c) return false;
                 c->_ab_plc_name->setText(QStringLiteral("Line2"));
                 c->_ab_host->setText(QStringLiteral("10.0.0.7"));
                 return true;
             },
             [](const Json& doc) {
                 const Json& pc = doc["plc_connection"];
                 return pc.is_object() && pc.value("plc_name", "") == "Line2" && pc["kwargs"].is_object() &&
                        pc["kwargs"].value("host", "") == "10.0.0.7";
             }}};
}

enum class Close { Exit, Window, CloseProject, Open, New };
const char* close_name(Close c) {
    switch (c) {
    case Close::Exit: return "File > Exit";
    case Close::Window: return "window close";
    case Close::CloseProject: return "Close Project";
    case Close::Open: return "Open of another project";
    case Close::New: return "New";
    }
    return "?";
}

struct TypedRun;

struct EditorCloses : IsolatedSettings {
    fs::path file, other;
    std::unique_ptr<MainWindow> w;

    void SetUp() override {
        IsolatedSettings::SetUp();
        file = dir / "plant.hmi";
        other = dir / "other.hmi";
        ProjectState o = blank_project_state(nullptr, Json::array());
        o.screens[0]["name"] = "Other";
        write_json_file(other, project_to_document(o));
    }
    void TearDown() override {
        w.reset();
        IsolatedSettings::TearDown();
    }
    void write_project() {
        ProjectState s = blank_project_state(nullptr, Json::array());
        s.logic_routines = Json::array({Json{{"routine_id", 1}, {"name", "R1"}, {"source", "x := 1;"},
                                             {"is_main", true}, {"enabled", true}, {"var_bindings", Json::object()}}});
        s.sequences = Json::array({Json{{"sequence_id", 1}, {"name", "S1"}, {"start_condition", Json::array()},
                                        {"steps", Json::array({Json{{"step_number", 10}, {"canvas_x", 100},
                                                                    {"canvas_y", 100}}})}}});
        s.tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}, {"plc_address", "HR:1"}, {"array_dim", 1}},
                              Json{{"name", "Taken"}, {"data_type", "INT"}, {"plc_address", "HR:2"}, {"array_dim", 1}},
                              Json{{"name", "M1.Run"}, {"data_type", "BOOL"}, {"plc_address", "M1.Run"},
                                   {"udt_type", "Motor"}, {"udt_instance", "M1"}, {"udt_base_address", "M1"}}});
        s.logic_udt_defs = Json::array({Json{{"udt_id", 1}, {"name", "Motor"},
                                             {"source", "TYPE Motor : STRUCT Run : BOOL; END_STRUCT END_TYPE"}}});
        s.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Pump"}, {"enabled", false},
                                                {"protocol", "modbus_tcp"}, {"poll_interval_ms", 500}}});
        s.screens[0]["canvas"] = Json{{"widgets", Json::array({Json{{"type", "AlarmBannerWidget"}, {"widget_id", "ab"},
                                                                     {"x", 20}, {"y", 20}, {"w", 300}, {"h", 60},
                                                                     {"alarms", Json::array()}}})}};
        write_json_file(file, project_to_document(s));
    }
    MainWindow& studio() {
        write_project();
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
        w->_data.side_file_fallback_dir = dir / "fallback";
        w->_files.open_project_path(file.string());
        w->show();
        return *w;
    }
    // Runs one close; whether the project went (the window closed, or another project is open).
    bool run_close(Close how) {
        switch (how) {
        case Close::Exit: w->_shell.act_exit->trigger(); return !w->isVisible();
        case Close::Window: return w->close();
        case Close::CloseProject: w->_shell.act_close_project->trigger(); break;
        case Close::Open: {
            SeenDialog seen;
            auto pick = answer_file_dialog(other.string(), &seen);
            w->_shell.act_open->trigger();
            break;
        }
        case Close::New:
            w->_files.panel_model_picker = [] { return std::optional<Json>(); };
            w->_shell.act_new->trigger();
            break;
        }
        return w->current_file() != std::optional<std::string>(file.string());
    }
    TypedRun signal_with_typing(const std::function<void()>& start, const std::function<void()>& open, int only);
    std::vector<std::string> typing_lost(std::size_t count, const std::function<void()>& start,
                                         const std::function<void(std::size_t)>& open, int& windows, int& fields);
    std::vector<fs::path> recovery_files() const {
        std::vector<fs::path> out;
        for (const fs::path& folder : {dir.path(), app_data_dir() / "Recovery", dir / "fallback"}) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().filename().string().ends_with("_recovery.hmi")) out.push_back(it->path());
        }
        return out;
    }
};

// Every editor in the table has joined the window's registry: the registry is what each close
// and the signal ask, so an editor that holds work without joining it is missed.
TEST_F(EditorCloses, EveryEditorThatHoldsWorkReportsItToTheWindowsRegistry) {
    for (const Editor& e : non_modal_editors()) {
        studio();
        QWidget* win = e.open_and_edit(*w);
        ASSERT_NE(win, nullptr) << e.name;
        bool found = false;
        for (const UnsavedWorkEditor* r : w->_editors_work.editors()) found = found || r->work_window() == win;
        EXPECT_TRUE(found) << e.name << " is not in the registry";
        // The edit is seen: held by the editor (each close asks it), or in the project already
        // and shown so at once.
        EXPECT_TRUE(!w->_editors_work.holding().empty() || w->windowTitle().startsWith('*'))
            << e.name << " holds an edit that neither the registry nor the title shows";
        EXPECT_EQ(w->windowTitle().startsWith('*'), e.shows_at_once) << e.name;
        BoxAnswers none({});
        w.reset();
        EXPECT_TRUE(none.seen.empty()) << e.name;
    }
}

TEST_F(EditorCloses, EachCloseWithEachAnswerKeepsTheEditorsWorkOrDropsItAsChosen) {
    struct Answer {
        const char* button;  // the routine editor's answer; null for the editors that ask nothing
        bool keeps;          // the edit reaches the project file (or stays open to be saved)
    };
    for (const Editor& e : non_modal_editors())
        for (const Close how : {Close::Exit, Close::Window, Close::CloseProject, Close::Open, Close::New}) {
            const std::vector<Answer> answers = e.own_question
                                                    ? std::vector<Answer>{{"Save", true}, {"Discard", false}, {"Cancel", true}}
                                                    : std::vector<Answer>{{nullptr, true}};
            for (const Answer& a : answers) {
                // Open and New drop the project's work only on "Yes" to "Discard unsaved
                // changes?": both answers are tried after the editor's own one.
                const std::vector<const char*> discards =
                    how == Close::Open || how == Close::New ? std::vector<const char*>{"Yes", "No"}
                                                            : std::vector<const char*>{nullptr};
                for (const char* discard : discards) {
                    const std::string what = std::string(e.name) + ", " + close_name(how) +
                                             (a.button ? std::string(", ") + a.button : "") +
                                             (discard ? std::string(", discard ") + discard : "");
                    studio();
                    QWidget* win = e.open_and_edit(*w);
                    ASSERT_NE(win, nullptr) << what;
                    QPointer<QWidget> editor(win);
                    std::map<std::string, std::string> replies;
                    if (a.button) replies["Unsaved Changes"] = a.button;
                    if (discard) replies["Unsaved changes"] = discard;
                    BoxAnswers boxes(replies);
                    const bool cancelled = a.button && std::string(a.button) == "Cancel";
                    const bool went = run_close(how);
                    QApplication::processEvents();
                    // The editor's question came first, before anything of the close was done;
                    // the project's own question only while the project holds unsaved work.
                    const bool dropped_in_editor = a.button && std::string(a.button) == "Discard";
                    // Save to the editor's question is no answer that "Discard unsaved changes?"
                    // may follow: the project is saved first instead, as Close Project saves it.
                    const bool saved_in_editor = a.button && std::string(a.button) == "Save";
                    const bool project_box = discard && !cancelled && !dropped_in_editor && !saved_in_editor;
                    std::vector<std::string> expected;
                    if (a.button) expected.push_back("Unsaved Changes");
                    if (project_box) expected.push_back("Unsaved changes");
                    EXPECT_EQ(boxes.seen, expected) << what;
                    const bool project_dropped = project_box && std::string(discard) == "Yes";
                    EXPECT_EQ(went, !cancelled && (!project_box || project_dropped)) << what;
                    const Json on_disk = read_json_file(file);
                    if (cancelled) {
                        // Nothing closed: the editor is still open with the typed work.
                        ASSERT_TRUE(editor && editor->isVisible()) << what;
                        EXPECT_FALSE(e.holds_edit(on_disk)) << what;
                        EXPECT_FALSE(w->_editors_work.holding().empty()) << what;
                    } else if (how == Close::Open || how == Close::New) {
                        // Neither writes the project file unless the editor was told to save;
                        // kept work stays in the studio.
                        EXPECT_EQ(e.holds_edit(on_disk), saved_in_editor) << what;
                        if (project_box && !project_dropped) {
                            EXPECT_TRUE(w->_unsaved) << what;
                            w->store_canvas_into_project();
                            EXPECT_EQ(e.holds_edit(project_to_document(w->_project)), a.keeps) << what;
                        }
                    } else {
                        EXPECT_EQ(e.holds_edit(on_disk), a.keeps) << what;
                    }
                    w.reset();
                }
            }
        }
}

// Entering Run mode closes the designer's windows and runs the project as it stands: each editor
// with work asks its own question first (or puts its work into the project, asking nothing), and
// Cancel stays in Edit mode with the editor open and its work in it.
TEST_F(EditorCloses, EnteringRunModeAsksEachEditorOrKeepsItsWork) {
    struct Answer {
        const char* button;
        bool keeps;
    };
    for (const Editor& e : non_modal_editors()) {
        const std::vector<Answer> answers = e.own_question
                                                ? std::vector<Answer>{{"Save", true}, {"Discard", false}, {"Cancel", true}}
                                                : std::vector<Answer>{{nullptr, true}};
        for (const Answer& a : answers) {
            const std::string what = std::string(e.name) + (a.button ? std::string(", ") + a.button : "");
            studio();
            QWidget* win = e.open_and_edit(*w);
            ASSERT_NE(win, nullptr) << what;
            QPointer<QWidget> editor(win);
            std::map<std::string, std::string> replies;
            if (a.button) replies["Unsaved Changes"] = a.button;
            BoxAnswers boxes(replies);
            const std::string on_disk = read_file(file);
            w->_shell.act_edit->setChecked(true);
            QApplication::processEvents();
            EXPECT_EQ(boxes.seen, a.button ? std::vector<std::string>{"Unsaved Changes"} : std::vector<std::string>{})
                << what;
            const bool cancelled = a.button && std::string(a.button) == "Cancel";
            EXPECT_EQ(w->_modes.run_mode_active, !cancelled) << what;
            EXPECT_EQ(w->_shell.act_edit->isChecked(), !cancelled) << what;
            if (cancelled) {
                ASSERT_TRUE(editor && editor->isVisible()) << what;
                EXPECT_FALSE(w->_editors_work.holding().empty()) << what;
            } else {
                // The project has the edit as chosen, and shows it unsaved when it does.
                w->store_canvas_into_project();
                EXPECT_EQ(e.holds_edit(project_to_document(w->_project)), a.keeps) << what;
                if (a.keeps) {
                    EXPECT_TRUE(w->_unsaved) << what;
                }
                w->_shell.act_edit->setChecked(false);
                QApplication::processEvents();
            }
            EXPECT_EQ(read_file(file), on_disk) << what;
            w.reset();
        }
    }
}

// A signal with each editor open: the studio asks nothing, the recovery file holds the editor's
// work, and the project file is as it was.
TEST_F(EditorCloses, TheEndOnASignalAsksNothingAndKeepsEveryEditorsWork) {
    for (const Editor& e : non_modal_editors()) {
        for (const fs::path& f : recovery_files()) fs::remove(f);
        studio();
        const std::string before = read_file(file);
        ASSERT_NE(e.open_and_edit(*w), nullptr) << e.name;
        BoxAnswers boxes({});
        w->end_on_signal();
        // Then the windows close as the end of the event loops closes them.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top != w.get()) top->close();
        EXPECT_TRUE(w->close()) << e.name;
        QApplication::processEvents();
        EXPECT_TRUE(boxes.seen.empty()) << e.name << ": " << boxes.seen.front();
        EXPECT_EQ(read_file(file), before) << e.name;
        const std::vector<fs::path> kept = recovery_files();
        ASSERT_EQ(kept.size(), 1u) << e.name;
        EXPECT_TRUE(e.holds_edit(read_json_file(kept[0]))) << e.name;
        w.reset();
    }
    for (const ModalEditor& m : modal_editors()) {
        for (const fs::path& f : recovery_files()) fs::remove(f);
        studio();
        bool edited = false;
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            edited = m.edit(modal);
            w->end_on_signal();
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        });
        (w->_shell.*(m.action))->trigger();
        EXPECT_TRUE(edited) << m.name;
        const std::vector<fs::path> kept = recovery_files();
        ASSERT_EQ(kept.size(), 1u) << m.name;
        EXPECT_TRUE(m.holds_edit(read_json_file(kept[0]))) << m.name;
        w.reset();
    }
}

// Text typed into a field of the Property Editor is taken in when the field is left (Enter, a click
// elsewhere, a menu): a signal while the focus is still in it keeps the typing as well. Every text
// row named "Label:" the panel shows, for a button and for the Grid View (its own and its Cell
// Editor's).
TEST_F(EditorCloses, TextTypedIntoAPropertyFieldAndNotLeftIsKeptOnASignal) {
    const Json widgets[] = {
        Json{{"type", "PushButton"}, {"widget_id", "b0"}, {"x", 40}, {"y", 40}, {"w", 140}, {"h", 60}, {"label", "Start"}},
        Json{{"type", "GridView"}, {"widget_id", "g0"}, {"x", 40}, {"y", 40}, {"w", 300}, {"h", 200}},
    };
    int fields = 0;
    for (const Json& widget : widgets) {
        for (int field = 0;; ++field) {
            ProjectState s = blank_project_state(nullptr, Json::array());
            s.screens[0]["canvas"] = Json{{"widgets", Json::array({widget})}};
            write_json_file(file, project_to_document(s));
            for (const fs::path& f : recovery_files()) fs::remove(f);
            w = std::make_unique<MainWindow>();
            w->_root_dir = dir / "root";
            w->_data.side_file_fallback_dir = dir / "fallback";
            w->_files.open_project_path(file.string());
            w->show();
            w->activateWindow();
            w->_canvas->select_all();
            QApplication::processEvents();
            std::vector<QLineEdit*> labels;
            for (QFormLayout* form : w->_props->findChildren<QFormLayout*>())
                for (int r = 0; r < form->rowCount(); ++r) {
                    QLayoutItem* l = form->itemAt(r, QFormLayout::LabelRole);
                    QLayoutItem* f = form->itemAt(r, QFormLayout::FieldRole);
                    auto* label = l ? qobject_cast<QLabel*>(l->widget()) : nullptr;
                    auto* edit = f ? qobject_cast<QLineEdit*>(f->widget()) : nullptr;
                    if (label && edit && label->text() == QStringLiteral("Label:") && edit->isVisibleTo(w.get()))
                        labels.push_back(edit);
                }
            if (field >= static_cast<int>(labels.size())) {
                w.reset();
                break;
            }
            const std::string what = widget["type"].get<std::string>() + " Label field " + std::to_string(field);
            QLineEdit* edit = labels[static_cast<std::size_t>(field)];
            edit->setFocus();
            QApplication::processEvents();
            ASSERT_TRUE(edit->hasFocus()) << what;
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("Typed here"));
            const std::string before = read_file(file);
            BoxAnswers boxes({});
            w->end_on_signal();
            EXPECT_TRUE(boxes.seen.empty()) << what;
            EXPECT_EQ(read_file(file), before) << what;
            const std::vector<fs::path> kept = recovery_files();
            ASSERT_EQ(kept.size(), 1u) << what;
            EXPECT_NE(read_file(kept[0]).find("Typed here"), std::string::npos) << what;
            w.reset();
            ++fields;
        }
    }
    // The button's Label, the grid's and its first cell's.
    EXPECT_GE(fields, 2);
}

// Edit Alarms opened and closed with nothing changed, on a banner whose record lacks the keys the
// widget fills in by default (its list, its column widths): no "*", and a signal keeps nothing.
TEST_F(EditorCloses, EditAlarmsOpenedAndClosedUnchangedLeavesNoWork) {
    for (const bool with_its_close_button : {true, false}) {
        const std::string what = with_its_close_button ? "Close" : "the window's close";
        ProjectState s = blank_project_state(nullptr, Json::array());
        s.screens[0]["canvas"] = Json{{"widgets", Json::array({Json{{"type", "AlarmBannerWidget"}, {"widget_id", "ab"},
                                                                      {"x", 20}, {"y", 20}, {"w", 300}, {"h", 60}}})}};
        write_json_file(file, project_to_document(s));
        for (const fs::path& f : recovery_files()) fs::remove(f);
        const std::string before = read_file(file);
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
        w->_data.side_file_fallback_dir = dir / "fallback";
        w->_files.open_project_path(file.string());
        w->show();
        w->_canvas->select_all();
        QApplication::processEvents();
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8("Edit Alarms\u2026") && b->isVisible()) {
                b->click();
                break;
            }
        auto* ed = qobject_cast<AlarmListDialog*>(only_window(shown<AlarmListDialog>(*w)));
        ASSERT_NE(ed, nullptr) << what;
        QApplication::processEvents();
        if (with_its_close_button) ed->accept();
        else ed->close();
        QApplication::processEvents();
        EXPECT_FALSE(w->_unsaved) << what;
        EXPECT_FALSE(w->windowTitle().startsWith("*")) << what << ": " << to_std(w->windowTitle());
        w->end_on_signal();
        EXPECT_TRUE(recovery_files().empty()) << what;
        EXPECT_EQ(read_file(file), before) << what;
        w.reset();
    }
}

// ---- The forms of the tag panel ------------------------------------------------------------------

// Runs `steps` on the modal dialogs as each opens, in turn (the last may end the studio or close
// the project); the dialogs still open after it are closed unanswered. Each step runs on a timer of
// its own: a timer does not fire again inside the nested loop its own slot runs.
struct ModalSteps {
    std::vector<std::function<void(QDialog&)>> steps;
    std::size_t done = 0;
    bool finished = false;
    QTimer tick;
    explicit ModalSteps(std::vector<std::function<void(QDialog&)>> s) : steps(std::move(s)) {
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d || qobject_cast<QMessageBox*>(d)) return;
            if (done == steps.size() && finished) return d->reject();
            if (d->property("stepped").toBool()) return;
            d->setProperty("stepped", true);
            if (done == steps.size()) return d->reject();
            const std::size_t step = done++;
            QPointer<QDialog> dialog(d);
            QTimer::singleShot(0, [this, step, dialog] {
                if (dialog) steps[step](*dialog);
                if (step + 1 == steps.size()) finished = true;
            });
        });
        tick.start();
    }
};

QPushButton* button_of(QWidget& d, const QString& text) {
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}
void type_into(QWidget& d, const char* field, const QString& text) {
    if (auto* e = d.findChild<QLineEdit*>(QString::fromUtf8(field))) e->setText(text);
}

const Json* tag_in_list(const Json& tags, const std::string& name) {
    for (const Json& t : tags)
        if (t.value("name", "") == name) return &t;
    return nullptr;
}
const Json* tag_named(const Json& doc, const std::string& name) { return tag_in_list(doc["tags"], name); }

// One form the tag panel opens, with a draft typed into it.
struct PanelForm {
    const char* name;
    // Opens it as a user does; the steps before the last reach it through the forms on the way.
    std::function<void(MainWindow&)> open;
    std::vector<std::function<void(QDialog&)>> reach;
    std::function<void(QDialog&)> type_draft;
    // The document holds the draft as kept.
    std::function<bool(const Json&)> holds_draft;
};

// Pastes `text` over the field's text, as Ctrl+V over a selection does.
void paste_into(QDialog& d, const char* field, const QString& text) {
    auto* e = d.findChild<QLineEdit*>(QString::fromLatin1(field));
    ASSERT_NE(e, nullptr) << field;
    QApplication::clipboard()->setText(text);
    e->selectAll();
    e->paste();
}

void double_click_row(MainWindow& w, const std::string& name, bool group = false) {
    TagBrowserPanel* panel = w._tag_panel();
    const QModelIndex row = group ? panel->_model->group_row(name) : panel->_item_for(name);
    panel->_on_tag_double_clicked(row, 0);
}

std::vector<PanelForm> panel_forms() {
    const auto open_add = [](MainWindow& w) { w._tag_panel()->_btn_add->click(); };
    const auto to_types_manager = [](QDialog& d) { button_of(d, QStringLiteral("UDT Types\u2026"))->click(); };
    const auto new_type = [](QDialog& d) { button_of(d, QStringLiteral("+ New Type"))->click(); };
    return {
        {"Add Tag", open_add, {},
         [](QDialog& d) {
             type_into(d, "e_name", QStringLiteral("Level"));
             type_into(d, "e_addr", QStringLiteral("HR:7"));
         },
         [](const Json& doc) {
             const Json* t = tag_named(doc, "Level");
             return t && (*t)["plc_address"] == "HR:7";
         }},
        // A name that is taken: OK would refuse it; kept, the new tag takes a free name.
        {"Add Tag, a taken name", open_add, {},
         [](QDialog& d) {
             type_into(d, "e_name", QStringLiteral("Taken"));
             type_into(d, "e_desc", QStringLiteral("typed"));
         },
         [](const Json& doc) {
             const Json* t = tag_named(doc, "Taken_Copy");
             const Json* old = tag_named(doc, "Taken");
             // No address typed: the new tag's address is made from its own name, not the taken one.
             return t && (*t)["description"] == "typed" && (*t)["plc_address"] == "Taken_Copy" && old &&
                    (*old)["plc_address"] == "HR:2";
         }},
        {"Edit Tag", [](MainWindow& w) { double_click_row(w, "Speed"); }, {},
         [](QDialog& d) {
             type_into(d, "e_desc", QStringLiteral("typed"));
             type_into(d, "e_addr", QStringLiteral("HR:9"));
         },
         [](const Json& doc) {
             const Json* t = tag_named(doc, "Speed");
             return t && (*t)["description"] == "typed" && (*t)["plc_address"] == "HR:9";
         }},
        // A name that is taken keeps the stored one; the other fields are kept.
        {"Edit Tag, a taken name", [](MainWindow& w) { double_click_row(w, "Speed"); }, {},
         [](QDialog& d) {
             type_into(d, "e_name", QStringLiteral("Taken"));
             type_into(d, "e_desc", QStringLiteral("typed"));
             type_into(d, "e_addr", QString());
         },
         [](const Json& doc) {
             // The address left empty is made from the kept name, as OK makes it, never the refused one.
             const Json* t = tag_named(doc, "Speed");
             return t && (*t)["description"] == "typed" && (*t)["plc_address"] == "Speed" && doc["tags"].size() == 3;
         }},
        // An Initial Value pasted longer than a tag takes: OK would refuse it; kept, the tag keeps
        // the start value it had (a new one none), and the other fields are kept.
        {"Add Tag, an Initial Value too long for a tag", open_add, {},
         [](QDialog& d) {
             type_into(d, "e_name", QStringLiteral("Level"));
             type_into(d, "e_desc", QStringLiteral("typed"));
             paste_into(d, "e_init", QString(static_cast<qsizetype>(MAX_WRITTEN_TEXT_BYTES) + 1, QLatin1Char('7')));
         },
         [](const Json& doc) {
             const Json* t = tag_named(doc, "Level");
             return t && (*t)["description"] == "typed" && (*t)["initial_value"] == "";
         }},
        {"Edit Tag, an Initial Value too long for a tag", [](MainWindow& w) { double_click_row(w, "Speed"); }, {},
         [](QDialog& d) {
             type_into(d, "e_desc", QStringLiteral("typed"));
             paste_into(d, "e_init", QString(static_cast<qsizetype>(MAX_WRITTEN_TEXT_BYTES) + 1, QLatin1Char('7')));
         },
         [](const Json& doc) {
             const Json* t = tag_named(doc, "Speed");
             return t && (*t)["description"] == "typed" && (!t->contains("initial_value") || (*t)["initial_value"] == "");
         }},
        {"Rename UDT Instance", [](MainWindow& w) { double_click_row(w, "M1", true); }, {},
         [](QDialog& d) { type_into(d, "e_new_name", QStringLiteral("M2")); },
         [](const Json& doc) { return tag_named(doc, "M2.Run") && !tag_named(doc, "M1.Run"); }},
        // The UDT editor of a new type, reached from Add Tag's "UDT Types…": its name typed.
        {"UDT editor, a new type", open_add, {to_types_manager, new_type},
         [](QDialog& d) {
             type_into(d, "e_type_name", QStringLiteral("Valve"));
         },
         [](const Json& doc) {
             for (const Json& def : doc["logic_udt_defs"])
                 if (def.value("name", "") == "Valve") return true;
             return false;
         }},
        // The UDT editor of the project's type: an element added and named.
        {"UDT editor, an element added",
         open_add,
         {to_types_manager,
          [](QDialog& d) {
              auto* table = d.findChild<QTableWidget*>();
              table->selectRow(0);
              button_of(d, QStringLiteral("Edit\u2026"))->click();
          }},
         [](QDialog& d) {
             button_of(d, QStringLiteral("+ Add Element"))->click();
             auto* table = d.findChild<QTableWidget*>();
             table->item(table->rowCount() - 1, 0)->setText(QStringLiteral("Fault"));
         },
         [](const Json& doc) {
             const Json& def = doc["logic_udt_defs"][0];
             return def.value("name", "") == "Motor" && def.value("source", "").find("Fault") != std::string::npos;
         }},
        // The UDT editor's "Edit as Text…" form: an element typed into the text reaches the type
        // through the editor that opened it.
        {"UDT editor's Edit as Text",
         open_add,
         {to_types_manager,
          [](QDialog& d) {
              d.findChild<QTableWidget*>()->selectRow(0);
              button_of(d, QStringLiteral("Edit…"))->click();
          },
          [](QDialog& d) { button_of(d, QStringLiteral("Edit as Text…"))->click(); }},
         [](QDialog& d) {
             auto* text = d.findChild<QPlainTextEdit*>();
             text->setPlainText(text->toPlainText().replace(QStringLiteral("END_STRUCT"),
                                                            QStringLiteral("    Jammed : BOOL;\nEND_STRUCT")));
         },
         [](const Json& doc) {
             const Json& def = doc["logic_udt_defs"][0];
             return def.value("name", "") == "Motor" && def.value("source", "").find("Jammed") != std::string::npos;
         }},
    };
}

// The draft typed into each form the tag panel opens is the user's work: a signal keeps it in the
// recovery file (the project file untouched, nothing asked), and every close of the project with
// the form open keeps it in the project as OK would.
TEST_F(EditorCloses, ATagPanelFormsDraftIsKeptAtEveryCloseAndOnASignal) {
    set_udt_services(std::make_shared<UdtEditorService>());
    enum class End { Signal, Exit, Window, CloseProject };
    for (const PanelForm& f : panel_forms())
        for (const End end : {End::Signal, End::Exit, End::Window, End::CloseProject}) {
            const std::string what = std::string(f.name) + ", " +
                                     (end == End::Signal         ? "signal"
                                      : end == End::Exit         ? "File > Exit"
                                      : end == End::Window       ? "window close"
                                                                 : "Close Project");
            for (const fs::path& p : recovery_files()) fs::remove(p);
            studio();
            const std::string before = read_file(file);
            BoxAnswers boxes({});
            std::vector<std::string> seen_at_end;
            bool typed = false;
            std::vector<std::function<void(QDialog&)>> steps = f.reach;
            steps.push_back([&](QDialog& d) {
                f.type_draft(d);
                typed = true;
                QApplication::processEvents();
                EXPECT_FALSE(w->_editors_work.holding().empty()) << what << ": the draft is held by no one";
                switch (end) {
                case End::Signal: w->end_on_signal(); break;
                case End::Exit: w->_shell.act_exit->trigger(); break;
                case End::Window: w->close(); break;
                case End::CloseProject: w->_shell.act_close_project->trigger(); break;
                }
                // What comes after is the openers' own end; on a signal the end of the event loops
                // makes any box of theirs return at once.
                seen_at_end = boxes.seen;
            });
            ModalSteps driver(std::move(steps));
            f.open(*w);
            ASSERT_TRUE(typed) << what << ": the form did not open";
            EXPECT_TRUE(seen_at_end.empty()) << what << ": " << seen_at_end.front();
            if (end == End::Signal) {
                EXPECT_EQ(read_file(file), before) << what;
                const std::vector<fs::path> kept = recovery_files();
                ASSERT_EQ(kept.size(), 1u) << what;
                EXPECT_TRUE(f.holds_draft(read_json_file(kept[0]))) << what;
            } else {
                EXPECT_TRUE(f.holds_draft(read_json_file(file))) << what;
            }
            w.reset();
        }
    set_udt_services(nullptr);
}

// A new tag kept under a free name because the typed one was taken says so: a line in the log at
// every end, and on the status bar where the window stays (Close Project).
TEST_F(EditorCloses, ANewTagKeptUnderAFreeNameSaysWhichNameItGot) {
    set_udt_services(std::make_shared<UdtEditorService>());
    for (const bool signal : {true, false}) {
        const std::string what = signal ? "signal" : "Close Project";
        for (const fs::path& p : recovery_files()) fs::remove(p);
        studio();
        velquor::test::LogCapture log;
        BoxAnswers boxes({});
        ModalSteps driver({[&](QDialog& d) {
            type_into(d, "e_name", QStringLiteral("Taken"));
            QApplication::processEvents();
            if (signal) w->end_on_signal();
            else w->_shell.act_close_project->trigger();
        }});
        w->_tag_panel()->_btn_add->click();
        QApplication::processEvents();
        EXPECT_EQ(log.count("velquor.tag_panel", "WARNING",
                            "A tag named \"Taken\" already exists: the new tag was kept as \"Taken_Copy\""),
                  1)
            << what << log.text();
        if (!signal) {
            EXPECT_EQ(w->statusBar()->currentMessage(),
                      QStringLiteral("A tag named \"Taken\" already exists: the new tag was kept as \"Taken_Copy\""))
                << what;
        }
        w.reset();
    }
    set_udt_services(nullptr);
}

// Add Tag and Edit Tag check a name after OK has closed the form: "Duplicate Tag" is said with the
// form closed, then the form opens again with every field as typed and the name selected, so the
// user mends the name and OKs again. A signal while that box is open keeps the typed form as a
// signal keeps an open one (a free name for a new tag, the stored name for an edit).
TEST_F(EditorCloses, ARefusedTagNameOpensTheFormAgainAsTypedAndASignalMeanwhileKeepsIt) {
    set_udt_services(std::make_shared<UdtEditorService>());
    struct Row {
        const char* form;
        std::function<void(MainWindow&)> open;
        const char* mended;  // the free name typed on the second opening
        const char* kept;    // the tag that holds the fields once kept on a signal
    };
    const std::vector<Row> rows = {
        {"Add Tag", [](MainWindow& w) { w._tag_panel()->_btn_add->click(); }, "Level", "Taken_Copy"},
        {"Edit Tag", [](MainWindow& w) { double_click_row(w, "Speed"); }, "Speed2", "Speed"},
    };
    for (const Row& row : rows)
        for (const bool signal : {false, true}) {
            const std::string what = std::string(row.form) + (signal ? ", a signal at the box" : ", mended");
            for (const fs::path& p : recovery_files()) fs::remove(p);
            studio();
            const std::string before = read_file(file);
            velquor::test::LogCapture log;
            int openings = 0;
            std::vector<std::string> boxes;
            QString name_on_reopen, selected_on_reopen, desc_on_reopen, addr_on_reopen, init_on_reopen;
            bool name_focused = false;
            QPointer<QDialog> form;
            QTimer tick;
            tick.setInterval(10);
            QObject::connect(&tick, &QTimer::timeout, [&] {
                QWidget* top = QApplication::activeModalWidget();
                if (auto* box = qobject_cast<QMessageBox*>(top)) {
                    if (box->property("answered").toBool()) return;
                    box->setProperty("answered", true);
                    boxes.push_back(to_std(box->windowTitle()));
                    if (form) form->setProperty("typed", false);
                    if (signal) w->end_on_signal();
                    box->reject();
                    return;
                }
                auto* d = qobject_cast<QDialog*>(top);
                if (!d || d->windowTitle() != QString::fromUtf8(row.form) || d->property("typed").toBool()) return;
                d->setProperty("typed", true);
                form = d;
                auto* e_name = d->findChild<QLineEdit*>(QStringLiteral("e_name"));
                if (++openings == 1) {
                    e_name->setText(QStringLiteral("Taken"));
                    type_into(*d, "e_desc", QStringLiteral("typed by hand"));
                    type_into(*d, "e_addr", QStringLiteral("HR:7"));
                    type_into(*d, "e_init", QStringLiteral("42"));
                    QTimer::singleShot(0, d, &QDialog::accept);
                    return;
                }
                name_on_reopen = e_name->text();
                selected_on_reopen = e_name->selectedText();
                name_focused = d->focusWidget() == e_name;
                desc_on_reopen = d->findChild<QLineEdit*>(QStringLiteral("e_desc"))->text();
                addr_on_reopen = d->findChild<QLineEdit*>(QStringLiteral("e_addr"))->text();
                init_on_reopen = d->findChild<QLineEdit*>(QStringLiteral("e_init"))->text();
                e_name->setText(QString::fromUtf8(row.mended));
                QTimer::singleShot(0, d, &QDialog::accept);
            });
            tick.start();
            row.open(*w);
            tick.stop();
            EXPECT_EQ(boxes, std::vector<std::string>{"Duplicate Tag"}) << what;
            const Json* taken = tag_in_list(w->_project.tags, "Taken");
            ASSERT_NE(taken, nullptr) << what;
            EXPECT_EQ((*taken)["plc_address"], "HR:2") << what << ": the refused name touched the tag that has it";
            if (!signal) {
                ASSERT_EQ(openings, 2) << what << ": the form did not open again after the refusal";
                EXPECT_EQ(name_on_reopen, QStringLiteral("Taken")) << what;
                EXPECT_EQ(selected_on_reopen, QStringLiteral("Taken")) << what;
                EXPECT_TRUE(name_focused) << what;
                EXPECT_EQ(desc_on_reopen, QStringLiteral("typed by hand")) << what;
                EXPECT_EQ(addr_on_reopen, QStringLiteral("HR:7")) << what;
                EXPECT_EQ(init_on_reopen, QStringLiteral("42")) << what;
                const Json* t = tag_in_list(w->_project.tags, row.mended);
                ASSERT_NE(t, nullptr) << what;
                EXPECT_EQ((*t)["description"], "typed by hand") << what;
                EXPECT_EQ((*t)["plc_address"], "HR:7") << what;
                EXPECT_EQ((*t)["initial_value"], "42") << what;
                EXPECT_EQ(tag_in_list(w->_project.tags, "Speed") == nullptr, std::string(row.form) == "Edit Tag") << what;
            } else {
                EXPECT_EQ(openings, 1) << what << ": the form opened again on a studio being ended";
                EXPECT_EQ(read_file(file), before) << what;
                const std::vector<fs::path> kept = recovery_files();
                ASSERT_EQ(kept.size(), 1u) << what << ": the typed form was not kept";
                const Json doc = read_json_file(kept[0]);
                const Json* t = tag_named(doc, row.kept);
                ASSERT_NE(t, nullptr) << what << ": " << doc["tags"].dump();
                EXPECT_EQ((*t)["description"], "typed by hand") << what;
                EXPECT_EQ((*t)["plc_address"], "HR:7") << what;
                EXPECT_EQ((*t)["initial_value"], "42") << what;
                EXPECT_EQ((*tag_named(doc, "Taken"))["plc_address"], "HR:2") << what;
                // The log says where the form went, never that a kept form was lost.
                const std::string said = log.text();
                EXPECT_EQ(said.find("(not kept)"), std::string::npos) << what << ": " << said;
                EXPECT_NE(said.find(std::string("\"") + row.kept + "\""), std::string::npos) << what << ": " << said;
            }
            w.reset();
        }
    set_udt_services(nullptr);
}

// A routine opened from the Logic Editor's list stays a window of the list after it closes. Text
// thrown away in it (its Cancel, Discard to its question at its own close or at File > Open) is
// gone at once: a signal while the list is still open keeps the list's work, never that text.
TEST_F(EditorCloses, RoutineTextThrownAwayWhileTheLogicEditorStaysOpenIsNotKeptOnASignal) {
    struct Row {
        const char* how;
        std::map<std::string, std::string> replies;
        std::vector<std::string> boxes;
        std::function<void(EditorCloses&, LogicRoutineEditorDialog&)> throw_away;
    };
    const std::vector<Row> rows = {
        {"its Cancel", {}, {}, [](EditorCloses&, LogicRoutineEditorDialog& ed) {
             button_of(ed, QStringLiteral("Cancel"))->click();
         }},
        {"its close, Discard", {{"Unsaved Changes", "Discard"}}, {"Unsaved Changes"},
         [](EditorCloses&, LogicRoutineEditorDialog& ed) { ed.close(); }},
        {"File > Open, Discard, then No", {{"Unsaved Changes", "Discard"}, {"Unsaved changes", "No"}},
         {"Unsaved Changes", "Unsaved changes"},
         [](EditorCloses& t, LogicRoutineEditorDialog&) { EXPECT_FALSE(t.run_close(Close::Open)); }},
    };
    for (const Row& row : rows) {
        for (const fs::path& f : recovery_files()) fs::remove(f);
        studio();
        w->_shell.act_logic_editor->trigger();
        QPointer<LogicEditorDialog> list(qobject_cast<LogicEditorDialog*>(w->_items._logic_editor.data()));
        ASSERT_TRUE(list) << row.how;
        // Work of the list's own, which the signal keeps.
        list->_spin_scan->setValue(250);
        list->_open_routine_editor(0);
        ASSERT_EQ(list->_open_routine_editors.size(), 1u) << row.how;
        QPointer<LogicRoutineEditorDialog> ed(
            qobject_cast<LogicRoutineEditorDialog*>(list->_open_routine_editors[0].second.data()));
        ASSERT_TRUE(ed) << row.how;
        ed->editor()->setPlainText(QString::fromUtf8(TYPED));
        {
            BoxAnswers boxes(row.replies);
            row.throw_away(*this, *ed);
            QApplication::processEvents();
            EXPECT_EQ(boxes.seen, row.boxes) << row.how;
        }
        ASSERT_TRUE(list && list->isVisible()) << row.how << ": the Logic Editor closed";
        EXPECT_FALSE(ed && ed->isVisible()) << row.how << ": the routine stayed open";
        for (const UnsavedWorkEditor* e : w->_editors_work.holding())
            EXPECT_FALSE(dynamic_cast<const LogicRoutineEditorDialog*>(e)) << row.how << ": the thrown-away text is held";
        BoxAnswers none({});
        w->end_on_signal();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top != w.get()) top->close();
        EXPECT_TRUE(w->close()) << row.how;
        QApplication::processEvents();
        EXPECT_TRUE(none.seen.empty()) << row.how;
        const std::vector<fs::path> kept = recovery_files();
        ASSERT_EQ(kept.size(), 1u) << row.how << ": the list's work was not kept";
        const Json doc = read_json_file(kept[0]);
        EXPECT_EQ(doc["logic_scan_ms"], 250) << row.how;
        for (const Json& r : doc["logic_routines"])
            EXPECT_NE(r.value("source", ""), TYPED) << row.how << ": the thrown-away text came back";
        w.reset();
    }
}

// Alarms typed into Auto Alarms reach the project only by "Generate & Save". When the window goes
// with the studio (a signal, Exit, Close Project) asking nothing, what was typed is named in the
// log, never dropped silently; an untouched window logs nothing.
TEST_F(EditorCloses, AutoAlarmsTypedButNeverGeneratedAreNamedInTheLogWhenTheWindowGoes) {
    for (const bool typed : {true, false})
        for (const char* how : {"a signal", "File > Exit", "Close Project"}) {
            const std::string what = std::string(how) + (typed ? ", typed" : ", untouched");
            studio();
            velquor::test::LogCapture log;
            w->_shell.act_auto_alarms->trigger();
            QPointer<AutoAlarmDialog> dlg = w->_generators.auto_alarm_dialog;
            ASSERT_TRUE(dlg) << what;
            bool joined = false;
            for (const UnsavedWorkEditor* e : w->_editors_work.editors()) joined = joined || e->work_window() == dlg;
            EXPECT_TRUE(joined) << what;
            ASSERT_GT(dlg->_table->rowCount(), 0) << what;
            if (typed) dlg->_table->item(0, 1)->setText(QStringLiteral("AutoMsgTyped"));
            EXPECT_EQ(w->_editors_work.holding().empty(), !typed) << what;
            BoxAnswers none({});
            if (std::string(how) == "a signal") {
                w->end_on_signal();
            } else {
                EXPECT_TRUE(run_close(std::string(how) == "File > Exit" ? Close::Exit : Close::CloseProject)) << what;
            }
            QApplication::processEvents();
            EXPECT_TRUE(none.seen.empty()) << what << ": " << ::testing::PrintToString(none.seen);
            const std::string said = log.text();
            EXPECT_EQ(said.find("AutoMsgTyped") != std::string::npos, typed) << what << ": " << said;
            EXPECT_EQ(said.find("never generated") != std::string::npos, typed) << what << ": " << said;
            w.reset();
        }
}

// Edit Tag of an array element with a smaller Array Dim asks "Resize Array" with the form closed.
// No opens the form again as typed, on Array Dim, with the array untouched; a signal at the
// question keeps the typed fields and the array's size.
TEST_F(EditorCloses, ResizeArrayAnsweredNoOpensTheFormAgainAsTypedAndASignalMeanwhileKeepsIt) {
    for (const bool signal : {false, true}) {
        const std::string what = signal ? "a signal at the question" : "No";
        for (const fs::path& p : recovery_files()) fs::remove(p);
        write_project();
        Json doc = read_json_file(file);
        for (int i = 0; i < 4; ++i)
            doc["tags"].push_back(Json{{"name", "Arr[" + std::to_string(i) + "]"}, {"data_type", "INT"},
                                       {"plc_address", "HR:" + std::to_string(10 + i)}, {"array_dim", 4}});
        write_json_file(file, doc);
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
        w->_data.side_file_fallback_dir = dir / "fallback";
        w->_files.open_project_path(file.string());
        w->show();
        const std::string before = read_file(file);
        int openings = 0;
        std::vector<std::string> boxes;
        int dim_on_reopen = 0;
        QString desc_on_reopen;
        bool dim_focused = false;
        QPointer<QDialog> form;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            QWidget* top = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(top)) {
                if (box->property("answered").toBool()) return;
                box->setProperty("answered", true);
                boxes.push_back(to_std(box->windowTitle()));
                if (form) form->setProperty("typed", false);
                if (signal) w->end_on_signal();
                box->button(QMessageBox::No)->click();
                return;
            }
            auto* d = qobject_cast<QDialog*>(top);
            if (!d || d->windowTitle() != QStringLiteral("Edit Tag") || d->property("typed").toBool()) return;
            d->setProperty("typed", true);
            form = d;
            auto* dim = d->findChild<QSpinBox*>(QStringLiteral("s_dim"));
            if (++openings == 1) {
                dim->setValue(2);
                type_into(*d, "e_desc", QStringLiteral("typed by hand"));
                QTimer::singleShot(0, d, &QDialog::accept);
                return;
            }
            dim_on_reopen = dim->value();
            desc_on_reopen = d->findChild<QLineEdit*>(QStringLiteral("e_desc"))->text();
            dim_focused = d->focusWidget() == dim || dim->isAncestorOf(d->focusWidget());
            dim->setValue(4);
            QTimer::singleShot(0, d, &QDialog::accept);
        });
        tick.start();
        double_click_row(*w, "Arr[0]");
        tick.stop();
        EXPECT_EQ(boxes, std::vector<std::string>{"Resize Array"}) << what;
        if (!signal) {
            ASSERT_EQ(openings, 2) << what << ": the form did not open again after No";
            EXPECT_EQ(dim_on_reopen, 2) << what;
            EXPECT_EQ(desc_on_reopen, QStringLiteral("typed by hand")) << what;
            EXPECT_TRUE(dim_focused) << what;
            const Json* t = tag_in_list(w->_project.tags, "Arr[0]");
            ASSERT_NE(t, nullptr) << what;
            EXPECT_EQ((*t)["description"], "typed by hand") << what;
            EXPECT_NE(tag_in_list(w->_project.tags, "Arr[3]"), nullptr) << what << ": No removed elements";
        } else {
            EXPECT_EQ(openings, 1) << what << ": the form opened again on a studio being ended";
            EXPECT_EQ(read_file(file), before) << what;
            const std::vector<fs::path> kept = recovery_files();
            ASSERT_EQ(kept.size(), 1u) << what << ": the typed form was not kept";
            const Json got = read_json_file(kept[0]);
            const Json* t = tag_named(got, "Arr[0]");
            ASSERT_NE(t, nullptr) << what;
            EXPECT_EQ((*t)["description"], "typed by hand") << what;
            EXPECT_NE(tag_named(got, "Arr[3]"), nullptr) << what << ": the kept form resized the array";
        }
        w.reset();
    }
}

// Screen Settings with nothing changed but a screen's allowed groups, picked in its group picker: a
// signal keeps the pick in the recovery file, whether the picker was OK'd or is still open with
// its boxes ticked, and the next start offers it back.
TEST_F(EditorCloses, ScreenSettingsGroupPicksAreKeptOnASignalAndOfferedAtTheNextStart) {
    for (const bool picker_open : {false, true}) {
        const std::string what = picker_open ? "the picker open" : "the picker OK'd";
        for (const fs::path& p : recovery_files()) fs::remove(p);
        write_project();
        Json doc = read_json_file(file);
        doc["security"]["groups"] = Json::array({"Operators", "Engineers"});
        write_json_file(file, doc);
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
        w->_data.side_file_fallback_dir = dir / "fallback";
        w->_files.open_project_path(file.string());
        w->show();
        const std::string before = read_file(file);
        auto boxes = std::make_unique<BoxAnswers>(std::map<std::string, std::string>{});
        bool ticked = false;
        const auto tick_engineers = [&](QDialog& picker) {
            for (QCheckBox* box : picker.findChildren<QCheckBox*>())
                if (box->text() == QStringLiteral("Engineers")) box->setChecked(true);
            ticked = true;
        };
        // The double-click runs the picker; once it has returned (OK'd) the signal comes.
        std::vector<std::function<void(QDialog&)>> steps{[&](QDialog& settings) {
            auto* table = settings.findChild<QTableWidget*>();
            emit table->cellDoubleClicked(0, ScreenSettingsDialog::COL_GROUPS);
            if (!picker_open) w->end_on_signal();
        }};
        steps.push_back([&](QDialog& picker) {
            tick_engineers(picker);
            if (picker_open) w->end_on_signal();
            else if (auto* groups = qobject_cast<GroupPickerDialog*>(&picker)) groups->_on_ok();
        });
        {
            ModalSteps driver(std::move(steps));
            w->_shell.act_screens->trigger();
        }
        ASSERT_TRUE(ticked) << what << ": the picker did not open";
        EXPECT_TRUE(boxes->seen.empty()) << what << ": " << boxes->seen.front();
        boxes.reset();
        EXPECT_EQ(read_file(file), before) << what;
        const std::vector<fs::path> kept = recovery_files();
        ASSERT_EQ(kept.size(), 1u) << what;
        EXPECT_EQ(read_json_file(kept[0])["screens"][0]["allowed_groups"], Json::array({"Engineers"})) << what;
        w.reset();
        // The next start offers the work; Open brings the pick back, unsaved.
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
        w->_data.side_file_fallback_dir = dir / "fallback";
        SeenDialog seen;
        {
            auto open = answer_box_text("Open", &seen);
            w->_files.offer_recovery({file.string()});
        }
        EXPECT_EQ(to_std(seen.title), "Recover Unsaved Work") << what;
        EXPECT_EQ(w->_project.screens[0]["allowed_groups"], Json::array({"Engineers"})) << what;
        EXPECT_TRUE(w->_unsaved) << what;
        w.reset();
    }
}

// Every window the tag panel opens (its buttons, a double-click on a tag and on an instance, its
// context menu, and the "…" and "+" buttons of the forms they open) joins the registry or is one
// that holds no work: a form added later in neither fails here.
TEST_F(EditorCloses, EveryWindowTheTagPanelOpensJoinsTheRegistryOrHoldsNoWork) {
    set_udt_services(std::make_shared<UdtEditorService>());
    static const std::set<std::string> holds_no_work = {"QMessageBox", "QMenu", "velquor::CrossReferenceDialog"};
    studio();
    TagBrowserPanel* panel = w->_tag_panel();
    std::vector<std::string> missed;
    std::set<std::string> seen;
    // Each window as it opens: checked, then (on a timer of its own, as a user's click) the "…" and
    // "+" buttons of a form the panel itself opened, then closed. A menu's entries are each taken.
    QTimer tick;
    const auto check = [&](QWidget* t) {
        std::string name = t->metaObject()->className();
        if (name == "QDialog") name += "#" + to_std(t->windowTitle());
        seen.insert(name);
        bool joined = false;
        for (const UnsavedWorkEditor* e : w->_editors_work.editors()) joined = joined || e->work_window() == t;
        if (!joined && !holds_no_work.count(name)) missed.push_back(name);
    };
    const auto handle = [&] {
        QWidget* t = QApplication::activePopupWidget();
        if (!t) t = QApplication::activeModalWidget();
        if (!t || t->property("swept").toBool()) return;
        t->setProperty("swept", true);
        check(t);
        QPointer<QWidget> win(t);
        QTimer::singleShot(0, [win] {
            if (!win) return;
            if (auto* menu = qobject_cast<QMenu*>(win.data())) {
                std::vector<QAction*> acts;
                for (QAction* a : menu->actions())
                    if (!a->isSeparator() && a->isEnabled()) acts.push_back(a);
                menu->hide();
                for (QAction* a : acts) a->trigger();
                menu->close();
                return;
            }
            auto* d = qobject_cast<QDialog*>(win.data());
            if (!d) return;
            // Forms of the panel's own and the windows their buttons open (the UDT types manager
            // opens as the panel's, its editor as the manager's).
            int depth = 0;
            for (QWidget* p = d->parentWidget(); p; p = p->parentWidget())
                if (p->isWindow() && qobject_cast<QDialog*>(p)) ++depth;
            if (!qobject_cast<QMessageBox*>(d) && depth < 1)
                for (QPushButton* b : d->findChildren<QPushButton*>()) {
                    if (!win || !d->isVisible()) break;
                    const QString text = b->text();
                    if (b->isEnabled() && (text.endsWith(QChar(0x2026)) || text.startsWith(QStringLiteral("+ "))))
                        b->click();
                }
            if (win) d->QDialog::done(QDialog::Rejected);
        });
    };
    QObject::connect(&tick, &QTimer::timeout, handle);
    tick.setInterval(10);
    tick.start();
    const auto settle = [] {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    // Its buttons, with a tag selected so that each is on.
    panel->_select_tags_by_name({"Speed"});
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->isEnabled()) {
            b->click();
            settle();
        }
    double_click_row(*w, "Speed");
    settle();
    double_click_row(*w, "M1", true);
    settle();
    double_click_row(*w, "M1.Run");
    settle();
    // The context menu of a tag that is an instance's element offers everything there is.
    panel->_on_tree_context_menu(panel->_tree->visualRect(panel->_item_for("M1.Run")).center());
    settle();
    tick.stop();
    // A window told by its title: the UDT editor's names its type.
    for (const std::string& name : std::vector<std::string>(seen.begin(), seen.end()))
        if (name.starts_with("QDialog#UDT \u2014 ")) seen.insert("QDialog#UDT \u2014 (a type)");
    for (const char* expected : {"QDialog#UDT Types", "QDialog#UDT \u2014 (a type)", "QDialog#Add Tag",
                                 "QDialog#Edit Tag", "QDialog#Rename UDT Instance"})
        EXPECT_TRUE(seen.count(expected)) << expected << " was not reached; reached: "
                                          << ::testing::PrintToString(seen);
    EXPECT_THAT(missed, ::testing::IsEmpty());
    set_udt_services(nullptr);
}

// The modal forms the menus open whose OK stores an edit of the project: each joins the registry
// (every close and a signal apply what is typed into it, as OK).
const std::set<std::string> kFormsKeptAsDrafts{"velquor::GridDialog", "velquor::ScreenSettingsDialog"};

// The modal forms the menus open whose OK runs a command rather than storing an edit: a draft is
// only the command's arguments, and is dropped by a close or a signal, as by Cancel.
const std::map<std::string, std::string> kCommandForms{
    {"velquor::AutoSettingsScreenDialog", "generates a settings screen"},
    {"velquor::AutoDataLoggingDialog", "generates data logging configurations"},
    {"velquor::AutoOutputLadderDialog", "generates output rungs"},
    {"velquor::AutoAnalogScaleDialog", "generates scaling routines"},
};

// The entries that close or replace the project (the table above runs them), or open no window.
const std::set<QString> kNotAWindow{
    QStringLiteral("New"), QStringLiteral("Open\u2026"), QStringLiteral("Close Project"), QStringLiteral("Exit"),
    QStringLiteral("Save"), QStringLiteral("Save As\u2026"), QStringLiteral("Undo"), QStringLiteral("Redo"),
    QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Duplicate"),
    QStringLiteral("Select All"), QStringLiteral("Group"), QStringLiteral("Ungroup"), QStringLiteral("Delete"),
    QStringLiteral("Disconnect"), QStringLiteral("Vornel\u2026"),
    QStringLiteral("User Manual (PDF)"), QStringLiteral("Open Demo Project\u2026"),
    QStringLiteral("\U0001F4DD  Project Brief Builder\u2026"), QStringLiteral("Clear Label Print Setup"),
};

// The entries of the studio's menus that open a window (switches open none).
std::vector<QAction*> window_entries_of(QMainWindow& studio) {
    std::vector<QAction*> entries;
    for (QAction* top : studio.menuBar()->actions())
        if (top->menu()) collect_menu_entries(top->menu(), kNotAWindow, entries);
    std::erase_if(entries, [](const QAction* a) { return a->isCheckable(); });
    return entries;
}

// Triggers `entry`: each dialog it opens (a modal one while it runs) goes to `answer`, and is
// accepted where that returns true, else closed unanswered; any window still open after is closed.
void trigger_answering(QWidget& studio, QAction* entry, const std::function<bool(QDialog&)>& answer) {
    const auto handle = [&] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QDialog*>(t);
            if (!d || !d->isVisible() || d->property("handled").toBool()) continue;
            d->setProperty("handled", true);
            if (answer(*d)) d->accept();
            else d->QDialog::done(QDialog::Rejected);
        }
    };
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, handle);
    tick.start();
    entry->trigger();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
    handle();
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t != &studio && t->isVisible()) t->close();
}

// Every window a menu entry opens either joins the window's registry of unsaved work (every
// close asks it, a signal keeps its work) or is one that holds no work of the project (a viewer,
// a picker, a question): a window added later in neither fails here.
// The windows that hold nothing the project lacks: they show, pick, ask or build; or they are a form
// whose OK runs a command (`kCommandForms`). A form whose OK stores an edit joins, as a `FormDraft`.
const std::set<std::string> kHoldsNoWork = {
    "QMessageBox", "QFileDialog", "QInputDialog", "QColorDialog", "QMenu",
    // Views of the running logic and the devices, the help, and the choice of what to build.
    "velquor::IODiagnosisDialog", "velquor::LogicDiagnosisDialog", "QDialog#help", "QDialog#build_targets",
    // The tag picker the Property Editor's tag rows open: its filter finds, its pick goes into the row.
    "velquor::TagBrowserDialog",
};

// A window's name in the tables: its class, and for a plain dialog or window its object name, so
// that one added later is named in a table before it can pass.
std::string window_name(const QWidget* t) {
    std::string name = t->metaObject()->className();
    if (name == "QDialog" || name == "QWidget" || name == "QMainWindow") name += "#" + to_std(t->objectName());
    return name;
}

TEST_F(EditorCloses, EveryWindowTheMenusOpenJoinsTheRegistryOrHoldsNoWork) {
    const std::set<std::string>& holds_no_work = kHoldsNoWork;
    studio();
    const std::vector<QAction*> entries = window_entries_of(*w);
    ASSERT_GT(entries.size(), 20u);
    struct Seen {
        std::string entry, window;
        bool joined;
    };
    std::vector<Seen> seen;
    QString current;
    const auto pass = [&] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (t == w.get() || !t->isVisible() || t->property("seen_by_sweep").toBool()) continue;
            if (!(qobject_cast<QMenu*>(t) || t->windowType() == Qt::Dialog || t->windowType() == Qt::Window)) continue;
            t->setProperty("seen_by_sweep", true);
            bool joined = false;
            for (const UnsavedWorkEditor* e : w->_editors_work.editors()) joined = joined || e->work_window() == t;
            seen.push_back({to_std(current), window_name(t), joined});
            // Closed without its own close handling, which may ask about edits.
            if (auto* d = qobject_cast<QDialog*>(t)) d->QDialog::done(QDialog::Rejected);
            else t->close();
        }
    };
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, pass);
    tick.start();
    for (QAction* entry : entries) {
        current = entry->text();
        entry->trigger();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 200) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            pass();
        }
    }
    tick.stop();
    EXPECT_GT(seen.size(), 15u);
    std::vector<std::string> missed;
    for (const Seen& s : seen)
        if (!s.joined && !holds_no_work.count(s.window) && !kCommandForms.count(s.window))
            missed.push_back(s.entry + " > " + s.window);
    EXPECT_THAT(missed, ::testing::IsEmpty());
    // A form named a command does not join as well: the two are one decision.
    std::vector<std::string> both;
    for (const Seen& s : seen)
        if (s.joined && kCommandForms.count(s.window)) both.push_back(s.window);
    EXPECT_THAT(both, ::testing::IsEmpty());
}

// ---- What is typed into every field of every window, on a signal ------------------------------

// One field typed into, and what it was given.
struct TypedField {
    std::string name;
    // The text looked for in the recovery file.
    std::string mark;
    // Its place among the fields typed into.
    int place = 0;
};

// The field's name in the table: its object name, else the text of the form row it is in, else its
// placeholder, else its class and place among the window's fields.
std::string field_name(QWidget* f, QWidget* win, int index) {
    if (!f->objectName().isEmpty() && !f->objectName().startsWith(QStringLiteral("qt_"))) return to_std(f->objectName());
    for (QWidget* at = f; at && at != win; at = at->parentWidget())
        for (QFormLayout* form : win->findChildren<QFormLayout*>())
            if (auto* label = qobject_cast<QLabel*>(form->labelForField(at)); label && !label->text().isEmpty())
                return to_std(label->text());
    if (auto* e = qobject_cast<QLineEdit*>(f); e && !e->placeholderText().isEmpty())
        return "[" + to_std(e->placeholderText()) + "]";
    return std::string(f->metaObject()->className()) + "#" + std::to_string(index);
}

// A value for a spin box that its range holds, that it does not show now and that the project
// file does not hold: found in a recovery file, it is the one typed.
std::optional<long long> free_number(long long lo, long long hi, long long now, const std::string& file_text, int n) {
    for (long long v : {4137LL + 11 * n, 613LL + 7 * n, 97LL + 3 * n, 29LL + n, 7LL + n})
        if (v >= lo && v <= hi && v != now && file_text.find(std::to_string(v)) == std::string::npos) return v;
    return std::nullopt;
}

// Types into every field of `win` a user can type in (only the one at `only`, when given), as a
// user types, and leaves each as typed: no Enter, no leaving it. A table gets one cell typed
// into, its editor left open.
std::vector<TypedField> type_into_every_field(QWidget* win, const std::string& file_text, int only = -1) {
    std::vector<TypedField> typed;
    int n = 0;
    for (QWidget* f : win->findChildren<QWidget*>()) {
        if (!f->isVisibleTo(win) || !f->isEnabled()) continue;
        const int index = n;
        if (only >= 0 && index != only) {
            // Counted as typed into, so that the places stay those of a run over every field.
            if (auto* e = qobject_cast<QLineEdit*>(f)) {
                if (!e->isReadOnly() && !qobject_cast<QAbstractSpinBox*>(e->parent()) && !qobject_cast<QComboBox*>(e->parent()) &&
                    !(e->parentWidget() && qobject_cast<QAbstractItemView*>(e->parentWidget()->parentWidget())))
                    ++n;
            } else if (auto* sb = qobject_cast<QSpinBox*>(f)) {
                if (free_number(sb->minimum(), sb->maximum(), sb->value(), file_text, n + 1)) ++n;
            } else if (auto* db = qobject_cast<QDoubleSpinBox*>(f)) {
                if (free_number(static_cast<long long>(std::ceil(db->minimum())), static_cast<long long>(std::floor(db->maximum())),
                                static_cast<long long>(db->value()), file_text, n + 1))
                    ++n;
            } else if (auto* pt = qobject_cast<QPlainTextEdit*>(f)) {
                if (!pt->isReadOnly()) ++n;
            } else if (auto* t = qobject_cast<QTableWidget*>(f)) {
                if (t->editTriggers() != QAbstractItemView::NoEditTriggers)
                    for (int r = 0; r < t->rowCount() && index == n; ++r)
                        for (int c = 0; c < t->columnCount(); ++c)
                            if (QTableWidgetItem* item = t->item(r, c);
                                item && (item->flags() & Qt::ItemIsEditable) && !t->cellWidget(r, c)) {
                                ++n;
                                break;
                            }
            }
            continue;
        }
        if (auto* e = qobject_cast<QLineEdit*>(f)) {
            if (e->isReadOnly() || qobject_cast<QAbstractSpinBox*>(e->parent()) || qobject_cast<QComboBox*>(e->parent()))
                continue;
            // A cell's editor is typed into as its table's.
            if (e->parentWidget() && qobject_cast<QAbstractItemView*>(e->parentWidget()->parentWidget())) continue;
            const std::string mark = "Zq" + std::to_string(++n) + "v";
            e->setFocus();
            e->end(false);
            QTest::keyClicks(e, to_qstring(mark));
            typed.push_back({field_name(f, win, index), mark, index});
        } else if (auto* sb = qobject_cast<QSpinBox*>(f)) {
            const std::optional<long long> v = free_number(sb->minimum(), sb->maximum(), sb->value(), file_text, ++n);
            if (!v) continue;
            sb->setFocus();
            sb->selectAll();
            QTest::keyClicks(sb, QString::number(*v));
            typed.push_back({field_name(f, win, index), std::to_string(*v), index});
        } else if (auto* db = qobject_cast<QDoubleSpinBox*>(f)) {
            const std::optional<long long> v = free_number(static_cast<long long>(std::ceil(db->minimum())),
                                                           static_cast<long long>(std::floor(db->maximum())),
                                                           static_cast<long long>(db->value()), file_text, ++n);
            if (!v) continue;
            db->setFocus();
            db->selectAll();
            QTest::keyClicks(db, QString::number(*v));
            typed.push_back({field_name(f, win, index), std::to_string(*v), index});
        } else if (auto* pt = qobject_cast<QPlainTextEdit*>(f)) {
            if (pt->isReadOnly()) continue;
            const std::string mark = "Zq" + std::to_string(++n) + "v";
            pt->setFocus();
            pt->moveCursor(QTextCursor::End);
            QTest::keyClicks(pt, to_qstring(mark));
            typed.push_back({field_name(f, win, index), mark, index});
        } else if (auto* t = qobject_cast<QTableWidget*>(f)) {
            if (t->editTriggers() == QAbstractItemView::NoEditTriggers) continue;
            for (int r = 0; r < t->rowCount(); ++r)
                for (int c = 0; c < t->columnCount(); ++c) {
                    QTableWidgetItem* item = t->item(r, c);
                    if (!item || !(item->flags() & Qt::ItemIsEditable) || t->cellWidget(r, c)) continue;
                    t->setCurrentCell(r, c);
                    t->editItem(item);
                    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
                    if (!editor) continue;
                    // A cell that holds a number takes a number; any other, a text.
                    bool number = false;
                    const long long now = item->text().toLongLong(&number);
                    ++n;
                    const std::optional<long long> v =
                        number ? free_number(0, 1000000, now, file_text, n) : std::optional<long long>();
                    const std::string mark = v ? std::to_string(*v) : "Zq" + std::to_string(n) + "v";
                    if (v) editor->clear();
                    editor->end(false);
                    QTest::keyClicks(editor, to_qstring(mark));
                    typed.push_back(
                        {field_name(f, win, index) + " cell " + std::to_string(r) + "," + std::to_string(c), mark, index});
                    r = t->rowCount();
                    break;
                }
        }
    }
    return typed;
}

// The fields whose typing a signal does not keep, each with the reason: what they hold is no work
// of the project (a search, a filter) or is given up at that close by the window's own rule.
const std::map<std::pair<std::string, std::string>, std::string> kTypingNotKept{
    // Its alarms reach the project only by Generate & Save; every other close applies nothing, and
    // error.log names the alarms it held as typed.
    {{"velquor::AutoAlarmDialog", "*"}, "applied only by Generate & Save"},
    // A calculator: the panel's size is no setting of the project; the Columns and Rows it fits
    // are, and they are kept.
    {{"velquor::GridDialog", "Device width (px):"}, "sets Columns and Rows, not stored itself"},
    {{"velquor::GridDialog", "Device height (px):"}, "sets Columns and Rows, not stored itself"},
};

bool typing_not_kept(const std::string& window, const std::string& field) {
    return kTypingNotKept.count({window, field}) || kTypingNotKept.count({window, "*"});
}

// Every window the menus open (as the window sweep finds them), with every field typed into and not
// left, then a signal: what was typed is in the recovery file, or the table above names the field
// and why. A window added later with a field is typed into here without a line for it.
// One window opened, typed into and then the signal: its name, the fields typed, the recovery
// files' text and the boxes that came up.
struct TypedRun {
    std::string window;
    std::vector<TypedField> typed;
    std::string kept;
    std::vector<std::string> boxes;
};

// A studio opened by `start` (on a project from its file), then `open` opens one window: every
// field of the first window it shows that may hold work is typed into (the one at `only`, when
// given), then the signal, as the end of the event loops then closes the windows.
TypedRun EditorCloses::signal_with_typing(const std::function<void()>& start, const std::function<void()>& open, int only) {
    TypedRun out;
    for (const fs::path& f : recovery_files()) fs::remove(f);
    start();
    const std::string file_text = read_file(file);
    bool signalled = false;
    const auto pass = [&] {
        if (signalled) return;
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (t == w.get() || !t->isVisible()) continue;
            if (!(t->windowType() == Qt::Dialog || t->windowType() == Qt::Window)) continue;
            const std::string name = window_name(t);
            if (kHoldsNoWork.count(name) || kCommandForms.count(name)) {
                if (auto* d = qobject_cast<QDialog*>(t)) d->QDialog::done(QDialog::Rejected);
                else t->close();
                continue;
            }
            signalled = true;
            out.window = name;
            t->activateWindow();
            QApplication::processEvents();
            out.typed = type_into_every_field(t, file_text, only);
            w->end_on_signal();
            for (QWidget* o : QApplication::topLevelWidgets())
                if (o != w.get() && o->isVisible()) {
                    if (auto* d = qobject_cast<QDialog*>(o)) d->QDialog::done(QDialog::Rejected);
                    else o->close();
                }
            return;
        }
    };
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, pass);
    tick.start();
    BoxAnswers boxes({});
    open();
    QElapsedTimer waited;
    waited.start();
    while (!signalled && waited.elapsed() < 400) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        pass();
    }
    tick.stop();
    for (const fs::path& f : recovery_files()) out.kept += read_file(f);
    out.boxes = boxes.seen;
    w.reset();
    return out;
}

// Each window `open(i)` opens, for every `i` below `count`, typed into and signalled: the fields
// whose typing is in no recovery file, unless the table names them (a field is tried again alone
// before it counts: fields of one window may follow one another, a size computed from two others).
std::vector<std::string> EditorCloses::typing_lost(std::size_t count, const std::function<void()>& start,
                                                   const std::function<void(std::size_t)>& open, int& windows,
                                                   int& fields) {
    std::vector<std::string> missed;
    for (std::size_t i = 0; i < count; ++i) {
        const auto opener = [&] { open(i); };
        const TypedRun all = signal_with_typing(start, opener, -1);
        if (all.window.empty()) continue;
        ++windows;
        EXPECT_THAT(all.boxes, ::testing::IsEmpty()) << all.window;
        for (const TypedField& t : all.typed) {
            ++fields;
            if (all.kept.find(t.mark) != std::string::npos || typing_not_kept(all.window, t.name)) continue;
            const TypedRun alone = signal_with_typing(start, opener, t.place);
            const bool kept = alone.typed.size() == 1 && alone.kept.find(alone.typed[0].mark) != std::string::npos;
            if (!kept) missed.push_back(all.window + " > " + t.name);
        }
    }
    return missed;
}

// Every window the menus open (as the window sweep finds them), with every field typed into and not
// left, then a signal: what was typed is in the recovery file, or the table above names the field
// and why. A window added later with a field is typed into here without a line for it.
TEST_F(EditorCloses, WhatIsTypedIntoEveryFieldOfEveryWindowTheMenusOpenIsKeptOnASignal) {
    studio();
    const std::size_t count = window_entries_of(*w).size();
    ASSERT_GT(count, 20u);
    w.reset();
    int windows = 0, fields = 0;
    const std::vector<std::string> missed = typing_lost(
        count, [this] { studio(); },
        [this, count](std::size_t i) {
            const std::vector<QAction*> entries = window_entries_of(*w);
            ASSERT_EQ(entries.size(), count);
            entries[i]->trigger();
        },
        windows, fields);
    EXPECT_GT(windows, 10);
    EXPECT_GT(fields, 20);
    EXPECT_THAT(missed, ::testing::IsEmpty());
}

// The studio's own closes with each window the menus open that stays open beside the studio (a
// modal one lets nothing else of the studio be reached while it is open: only a signal ends it),
// every field typed into and not left, each window's own question answered Save: File > Exit, the
// window's close and Close Project save the typing into the project file; Open of another project
// (No to dropping the changes) and Run mode keep it in the project or its file.
TEST_F(EditorCloses, WhatIsTypedIntoEveryFieldOfEveryWindowBesideTheStudioIsKeptAtEveryClose) {
    studio();
    const std::size_t count = window_entries_of(*w).size();
    w.reset();
    enum class How { Exit, Window, CloseProject, Open, RunMode };
    const std::pair<How, const char*> closes[] = {{How::Exit, "File > Exit"}, {How::Window, "window close"},
                                                  {How::CloseProject, "Close Project"}, {How::Open, "Open"},
                                                  {How::RunMode, "Run mode"}};
    std::vector<std::string> missed;
    int windows = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (const auto& [how, how_name] : closes) {
            studio();
            const std::string file_text = read_file(file);
            QAction* entry = window_entries_of(*w).at(i);
            // Modal windows are closed unanswered as they come.
            QTimer shut;
            shut.setInterval(20);
            QObject::connect(&shut, &QTimer::timeout, [] {
                if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->QDialog::done(QDialog::Rejected);
            });
            shut.start();
            entry->trigger();
            QApplication::processEvents();
            shut.stop();
            QWidget* win = nullptr;
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t != w.get() && t->isVisible() && (t->windowType() == Qt::Dialog || t->windowType() == Qt::Window) &&
                    !kHoldsNoWork.count(window_name(t)) && !kCommandForms.count(window_name(t)))
                    win = t;
            if (!win) {
                w.reset();
                break;
            }
            if (how == How::Exit) ++windows;
            const std::string name = window_name(win);
            const std::vector<TypedField> typed = type_into_every_field(win, file_text);
            BoxAnswers boxes({{"Unsaved Changes", "Save"}, {"Unsaved changes", "No"}});
            std::string kept;
            switch (how) {
            case How::Exit: w->_shell.act_exit->trigger(); break;
            case How::Window: w->close(); break;
            case How::CloseProject: w->_shell.act_close_project->trigger(); break;
            case How::Open: {
                SeenDialog seen;
                auto pick = answer_file_dialog(other.string(), &seen);
                w->_shell.act_open->trigger();
                break;
            }
            case How::RunMode: w->_shell.act_edit->setChecked(true); break;
            }
            QApplication::processEvents();
            // Save to an editor's own question saves the project first, so Open finds it in the file.
            kept = read_file(file);
            if (how == How::Open || how == How::RunMode) {
                w->store_canvas_into_project();
                kept += project_to_document(w->_project).dump();
                if (how == How::RunMode) {
                    w->_shell.act_edit->setChecked(false);
                    QApplication::processEvents();
                }
            }
            for (const TypedField& t : typed)
                if (kept.find(t.mark) == std::string::npos &&
                    !typing_not_kept(name, t.name))
                    missed.push_back(std::string(how_name) + ": " + name + " > " + t.name);
            w.reset();
        }
    }
    EXPECT_GT(windows, 3);
    EXPECT_THAT(missed, ::testing::IsEmpty());
}

// The same for every window the Property Editor opens, from the buttons ending in "…" of each
// widget type the palette offers, on a screen holding one widget of that type. The types are dealt
// in turn to three tests, as all of them take a while.
struct EditorClosesPropertyWindows : EditorCloses, ::testing::WithParamInterface<int> {
    static constexpr int SHARDS = 3;
};

TEST_P(EditorClosesPropertyWindows, WhatIsTypedIntoEveryFieldOfEveryWindowThePropertyEditorOpensIsKeptOnASignal) {
    std::vector<std::string> all;
    for (const PaletteCategory& c : PALETTE_CATEGORIES)
        for (const PaletteEntry& e : c.entries)
            if (!is_palette_action(e.class_name)) all.push_back(e.class_name);
    ASSERT_GT(all.size(), 20u);
    std::vector<std::string> types;
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < all.size(); k += SHARDS) types.push_back(all[k]);
    std::string type;
    const auto start = [&] {
        ProjectState st = blank_project_state(nullptr, Json::array());
        st.tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}, {"plc_address", "HR:1"}, {"array_dim", 1}}});
        st.screens[0]["canvas"] = Json{{"widgets", Json::array({Json{{"type", type}, {"widget_id", "w0"}, {"x", 40},
                                                                     {"y", 40}, {"w", 300}, {"h", 200}}})}};
        write_json_file(file, project_to_document(st));
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
        w->_data.side_file_fallback_dir = dir / "fallback";
        w->_files.open_project_path(file.string());
        w->show();
        w->_canvas->select_all();
        QApplication::processEvents();
    };
    // The panel's buttons that open a window, in the order the panel shows them.
    const auto openers = [this] {
        std::vector<QPushButton*> out;
        for (QPushButton* b : w->_props->findChildren<QPushButton*>())
            if (b->isVisibleTo(w->_props) && b->isEnabled() && b->text().endsWith(QChar(0x2026))) out.push_back(b);
        return out;
    };
    int windows = 0, fields = 0;
    std::vector<std::string> missed;
    for (const std::string& t : types) {
        type = t;
        start();
        const std::size_t count = openers().size();
        w.reset();
        for (const std::string& m : typing_lost(
                 count, start,
                 [&](std::size_t i) {
                     const std::vector<QPushButton*> buttons = openers();
                     ASSERT_EQ(buttons.size(), count) << type;
                     buttons[i]->click();
                 },
                 windows, fields))
            missed.push_back(type + ": " + m);
    }
    // Edit Alarms… of the banner at least (the tag pickers hold no work), where the banner is.
    if (std::find(types.begin(), types.end(), "AlarmBannerWidget") != types.end()) {
        EXPECT_GE(windows, 1);
    }
    EXPECT_THAT(missed, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EditorCloses, EditorClosesPropertyWindows, ::testing::Range(0, EditorClosesPropertyWindows::SHARDS));

// A form the menus open whose OK stores an edit, accepted as it opened, leaves a project opened
// from its file saved: no mark, and a save writes the file it was opened from, byte for byte. The
// forms are found through the menus as the ones that join the registry as a draft, so a form added
// later is tried as well.
TEST_F(EditorCloses, AnOkOfAFormTheMenusOpenThatChangesNothingLeavesTheProjectSaved) {
    const auto menu_entries = [this] { return window_entries_of(*w); };
    const auto is_form = [this](const QDialog& d) {
        for (const UnsavedWorkEditor* e : w->_editors_work.editors())
            if (e->work_window() == &d && dynamic_cast<const FormDraft*>(e)) return true;
        return false;
    };
    // Triggers `entry`: each form it opens is accepted as it opened (while it runs, as a modal
    // one does), every other window closed unanswered; the class names of the forms accepted.
    const auto accept_forms = [&](QAction* entry) {
        std::set<std::string> accepted;
        trigger_answering(*w, entry, [&](QDialog& d) {
            if (!is_form(d)) return false;
            accepted.insert(d.metaObject()->className());
            return true;
        });
        return accepted;
    };
    // Which entry opens which form.
    std::map<std::string, QString> form_entries;
    studio();
    for (QAction* entry : menu_entries())
        for (const std::string& form : accept_forms(entry)) form_entries.emplace(form, entry->text());
    w.reset();
    std::vector<std::string> forms;
    for (const auto& [form, unused] : form_entries) forms.push_back(form);
    for (const std::string& listed : kFormsKeptAsDrafts) EXPECT_THAT(forms, ::testing::Contains(listed));
    for (const auto& [form, entry_text] : form_entries) {
        SCOPED_TRACE(form);
        studio();
        // The file as the studio writes it.
        w->_files.save_project(file.string());
        const std::string saved = read_file(file);
        ASSERT_FALSE(w->_unsaved);
        BoxAnswers boxes({});
        std::set<std::string> accepted;
        for (QAction* entry : menu_entries())
            if (entry->text() == entry_text) accepted = accept_forms(entry);
        EXPECT_TRUE(accepted.count(form));
        EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front();
        EXPECT_FALSE(w->_unsaved);
        EXPECT_FALSE(w->windowTitle().contains(QLatin1Char('*'))) << to_std(w->windowTitle());
        const fs::path again = dir / "again.hmi";
        w->_files.save_project(again.string());
        EXPECT_EQ(read_file(again), saved);
        w.reset();
    }
}

// A signal while a form is open asks nothing and keeps what was applied before it opened; the
// draft typed into a form whose OK stores an edit is in the recovery file too (the project file
// untouched), and the arguments typed into a command's form are dropped, as by Cancel. Every form
// the menus open is tried, each with a draft typed into its fields.
TEST_F(EditorCloses, ASignalWhileAFormIsOpenKeepsWhatWasAppliedAndTheDraftOfAnEdit) {
    const auto menu_entries = [this] { return window_entries_of(*w); };
    // Triggers `entry`; `on_window` gets each dialog it opens (a modal one while it runs), then it
    // is closed unanswered.
    const auto open_each = [this](QAction* entry, const std::function<void(QDialog&)>& on_window) {
        trigger_answering(*w, entry, [&](QDialog& d) {
            on_window(d);
            return false;
        });
    };
    // Which entry opens which form.
    std::map<std::string, QString> form_entries;
    studio();
    for (QAction* entry : menu_entries())
        open_each(entry, [&](QDialog& d) {
            const std::string name = d.metaObject()->className();
            if (kFormsKeptAsDrafts.count(name) || kCommandForms.count(name))
                form_entries.emplace(d.metaObject()->className(), entry->text());
        });
    w.reset();
    std::vector<std::string> forms;
    for (const auto& [form, unused] : form_entries) forms.push_back(form);
    std::set<std::string> expected = kFormsKeptAsDrafts;
    for (const auto& [form, unused] : kCommandForms) expected.insert(form);
    EXPECT_THAT(forms, ::testing::UnorderedElementsAreArray(expected));
    for (const auto& [form, entry_text] : form_entries) {
        for (const fs::path& f : recovery_files()) fs::remove(f);
        studio();
        // Applied before the form opens.
        w->_project.logic_scan_ms = 250;
        w->_mark_unsaved();
        w->store_canvas_into_project();
        const Json applied = project_to_document(w->_project);
        const std::string before = read_file(file);
        BoxAnswers boxes({});
        bool drafted = false;
        for (QAction* entry : menu_entries())
            if (entry->text() == entry_text)
                open_each(entry, [&](QDialog& d) {
                    if (d.metaObject()->className() != form) return;
                    // A draft in every field a user types into.
                    for (QSpinBox* sb : d.findChildren<QSpinBox*>())
                        sb->setValue(sb->value() == sb->maximum() ? sb->minimum() : sb->value() + 1);
                    for (QLineEdit* le : d.findChildren<QLineEdit*>())
                        if (!le->isReadOnly() && !qobject_cast<QAbstractSpinBox*>(le->parent()))
                            le->setText(QStringLiteral("Draft"));
                    drafted = true;
                    w->end_on_signal();
                });
        ASSERT_TRUE(drafted) << form;
        EXPECT_TRUE(boxes.seen.empty()) << form << ": " << boxes.seen.front();
        const std::vector<fs::path> kept = recovery_files();
        ASSERT_EQ(kept.size(), 1u) << form;
        Json recovered = read_json_file(kept[0]);
        recovered.erase("recovery_of");
        recovered.erase("recovery_of_stamp");
        EXPECT_EQ(recovered["logic_scan_ms"], 250) << form;
        EXPECT_EQ(read_file(file), before) << form;
        // Where each kept draft shows: the typed field, and nothing of the command forms'.
        const std::map<std::string, std::function<bool(const Json&)>> holds_draft{
            {"velquor::GridDialog",
             [&applied](const Json& doc) { return doc.value("screen_grid", Json::object()) != applied.value("screen_grid", Json::object()); }},
            {"velquor::ScreenSettingsDialog", [](const Json& doc) { return doc["screen_nav_tag"] == "Draft"; }},
        };
        if (kFormsKeptAsDrafts.count(form)) {
            ASSERT_TRUE(holds_draft.count(form)) << form << " has no row saying where its draft shows";
            EXPECT_TRUE(holds_draft.at(form)(recovered)) << form << ": the recovery file lacks the form's draft";
        } else
            EXPECT_TRUE(records_equal(recovered, applied)) << form << ": the recovery file holds a command's arguments";
        w.reset();
    }
}

}  // namespace

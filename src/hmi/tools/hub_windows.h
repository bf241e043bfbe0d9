#pragma once
// The windows the main window opens for one project item, or once, whose own parts of the studio
// build them: the sequence designer (editor and live view), the ladder manager and designer, the
// hidden manager behind the auto output program, Logic Diagnosis, the routine live view and IO
// Diagnosis. Each arrives through a factory; while a factory is unset the window cannot be opened
// and the command that opens it stays disabled.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QStringList>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/tags/editor_hooks.h"
#include "hmi/tools/window_registry.h"

namespace velquor {

// The callables a window reaches the project through. Each looks the main window's objects up
// at the moment of the call; a window gets only the ones its kind is given, the rest stay empty.
struct WindowHooks {
    // The project tags, the System Data tags and the device status tags: a new list per call.
    std::function<Json()> tag_source;
    std::function<std::vector<std::string>(const Json& entries)> add_tags;
    std::function<int(const std::vector<std::string>& names)> remove_tags;
    std::function<int(const TagRenamePairs& mapping)> rename_tags;
    std::function<bool(const std::string& name, const Json& value)> set_tag_initial_value;
    // The last value of a tag; null when it has none.
    std::function<Json(const std::string& name)> live_tag_value;
    // A tag's reference rows across the project (the rows as maps).
    std::function<Json(const std::string& tag)> find_tag_references;
    // Go To one reference target.
    std::function<void(const Json& target)> jump_to_tag_reference;
    std::function<std::vector<std::string>(const Json& type_renames, const Json& member_renames)> udt_renamed;
    // The project's own lists, current at the call.
    std::function<Json&()> device_source;
    std::function<Json&()> function_blocks;
};

// A reference target's line or step number: a whole number that fits an int; none otherwise.
std::optional<int> target_number(const Json& target, const char* key);

// The live record a window shows, looked up again at every use (a list insertion moves records);
// null once the record is gone.
using RecordLocator = std::function<Json*()>;

// ---- Sequence designer ----------------------------------------------------------------------------
class SequenceDesignerWindow : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // Selects the step card of that number and scrolls it into view; nothing for an unknown step.
    virtual void select_step(int step_number) = 0;
    // A live view shows the executing step of one logic snapshot (ST variable name to value).
    virtual void refresh_live(const Json& snapshot) = 0;
};

struct SequenceDesignerRequest {
    RecordLocator sequence;
    // The list the record lives in, the tag hooks an editing designer works with, and the
    // project's unsaved mark, which it calls after every edit. The lists here are sections of
    // the project (members of the main window's state): they never move.
    Json* sequences = nullptr;
    EditorHooks editor_hooks;
    std::function<void()> mark_changed;
    Json* routines = nullptr;
    Json* udt_defs = nullptr;
    WindowHooks hooks;
    bool read_only = false;  // true: the live view, where nothing can be edited
    QWidget* parent = nullptr;
};
using SequenceDesignerFactory = std::function<SequenceDesignerWindow*(const SequenceDesignerRequest&)>;
void set_sequence_designer_factory(SequenceDesignerFactory factory);
const SequenceDesignerFactory& sequence_designer_factory();

// ---- Ladder designer and manager ----------------------------------------------------------------
class LadderDesignerWindow : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    virtual void refresh_live(const Json& snapshot) = 0;
    // Set whenever the designer renamed its ladder routine or wrote its generated ST routine.
    bool changed = false;
};

struct LadderDesignerRequest {
    RecordLocator ladder;
    // Sections of the project (members of the main window's state): they never move.
    Json* routines = nullptr;
    Json* udt_defs = nullptr;
    WindowHooks hooks;
    // The project's unsaved mark; an editing designer calls it after every change it makes.
    std::function<void()> mark_changed;
    bool read_only = false;
    QWidget* parent = nullptr;
};
using LadderDesignerFactory = std::function<LadderDesignerWindow*(const LadderDesignerRequest&)>;
void set_ladder_designer_factory(LadderDesignerFactory factory);
const LadderDesignerFactory& ladder_designer_factory();

class LadderManagerWindow : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // Opens the Auto-Generate Output Program dialog non-modally (or raises the open one).
    virtual void auto_generate() = 0;
    // That dialog while it is open, else null.
    virtual QDialog* auto_output_dialog() const = 0;
    // Set when a ladder routine was added, deleted, imported, generated or edited.
    bool changed = false;

signals:
    // Once whenever the Auto-Generate dialog closes, whether or not it generated a routine.
    void auto_generate_finished();
};

// The open ladder windows of one project by ladder_id: designers and live monitors. The main
// window and every ladder manager share it, so a routine has one designer however it is opened.
struct LadderWindows {
    WindowRegistry<LadderDesignerWindow> editors;
    WindowRegistry<LadderDesignerWindow> views;
    // Closes every window of that routine (a deleted routine keeps none open).
    void close_routine(const Json& ladder_id) {
        for (WindowRegistry<LadderDesignerWindow>* registry : {&editors, &views})
            if (LadderDesignerWindow* w = registry->find(ladder_id)) w->close();
    }
};

struct LadderManagerRequest {
    // Sections of the project (members of the main window's state): they never move.
    Json* ladder_routines = nullptr;
    Json* routines = nullptr;
    Json* udt_defs = nullptr;
    Json* sequences = nullptr;
    WindowHooks hooks;
    // Shared with the main window; a manager without one keeps its own.
    LadderWindows* windows = nullptr;
    // The project's unsaved mark, handed on to the designers the manager opens.
    std::function<void()> mark_changed;
    QWidget* parent = nullptr;
};
using LadderManagerFactory = std::function<LadderManagerWindow*(const LadderManagerRequest&)>;
void set_ladder_manager_factory(LadderManagerFactory factory);
const LadderManagerFactory& ladder_manager_factory();
// Whether the installed managers can run Auto-Generate Output Program; the command is offered
// only then.
void set_ladder_auto_output_available(bool available);
bool ladder_auto_output_available();

// ---- Logic Diagnosis and the routine live view ----------------------------------------------------
class LogicDiagnosisWindow : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    virtual void refresh(const Json& snapshot, double scan_ms, const Json& errors) = 0;

signals:
    void view_sequence_requested(const velquor::Json& sequence);
    void view_routine_requested(const velquor::Json& routine);
    void view_ladder_requested(const velquor::Json& ladder_routine);
};

struct LogicDiagnosisRequest {
    Json snapshot = Json::object();
    double scan_ms = 0.0;
    Json errors = Json::object();
    // Sections of the project (members of the main window's state): they never move.
    Json* sequences = nullptr;
    Json* routines = nullptr;
    Json* ladder_routines = nullptr;
    QWidget* parent = nullptr;
};
using LogicDiagnosisFactory = std::function<LogicDiagnosisWindow*(const LogicDiagnosisRequest&)>;
void set_logic_diagnosis_factory(LogicDiagnosisFactory factory);
const LogicDiagnosisFactory& logic_diagnosis_factory();

// Refreshes itself from `live_tag_value` on its own timer.
class RoutineLiveViewWindow : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // Scrolls to that 1-based source line and highlights it; nothing for a line that does not exist.
    virtual void goto_line(int line) = 0;
};

struct RoutineLiveViewRequest {
    RecordLocator routine;
    WindowHooks hooks;
    QWidget* parent = nullptr;
};
using RoutineLiveViewFactory = std::function<RoutineLiveViewWindow*(const RoutineLiveViewRequest&)>;
void set_routine_live_view_factory(RoutineLiveViewFactory factory);
const RoutineLiveViewFactory& routine_live_view_factory();

// ---- IO Diagnosis --------------------------------------------------------------------------------
class IODiagnosisWindow : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // A fresh tag list; the filter text and the Watch Window stay as they are.
    virtual void set_tags(const Json& tags) = 0;
    virtual void update_tag(const std::string& name, const Json& value) = 0;
    virtual void set_cross_reference_finder(std::function<Json(const std::string&)> find,
                                            std::function<void(const Json&)> jump) = 0;

signals:
    void write_requested(const QString& tag_name, const velquor::Json& value);
    void watch_list_changed(const QStringList& tags);
};

struct IODiagnosisRequest {
    Json tags = Json::array();
    Json values = Json::object();  // a copy of the tag-value cache
    Json watch = Json::array();    // a copy of the project's watch list
    QWidget* parent = nullptr;
};
using IODiagnosisFactory = std::function<IODiagnosisWindow*(const IODiagnosisRequest&)>;
void set_io_diagnosis_factory(IODiagnosisFactory factory);
const IODiagnosisFactory& io_diagnosis_factory();

}  // namespace velquor

#pragma once
// The Logic Editor: the project's routine list with the engine switch and the scan rate, the
// entry to the routine editors, the Data Types and Function Blocks managers, and routine export
// and import. It edits the caller's lists in place; the caller reads scan_ms,
// logic_engine_enabled and changed back after `finished`.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "core/json.h"
#include "hmi/tags/editor_hooks.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/logic_ui/udt_manager.h"

class QCheckBox;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace velquor {

// What a routine editor is opened with. The editor writes the record (found in `routines` by
// `routine_id`, or at `index` for a record without one) when it is accepted.
struct RoutineEditorRequest {
    // Sections of the project (members of the main window's state): they never move.
    Json* routines = nullptr;
    Json routine_id;  // null for a record without one
    std::size_t index = 0;
    Json* udt_defs = nullptr;
    Json* function_blocks = nullptr;
    EditorHooks hooks;
    // Given by the main window's own openers, which offer every browsable tag and the project-wide
    // reference search; an empty tag_source falls back to hooks.tag_source.
    std::function<Json()> tag_source;
    std::function<Json(const std::string& tag)> find_tag_references;
    std::function<void(const Json& target)> jump_to_tag_reference;
    QWidget* parent = nullptr;
};
// Builds the (non-modal) routine editor; its finished(int) result tells whether it saved.
using RoutineEditorFactory = std::function<QDialog*(const RoutineEditorRequest&)>;

// The routine editor installs itself here; until it does, routines cannot be opened and the
// Logic Editor says so.
void set_routine_editor_factory(RoutineEditorFactory factory);
const RoutineEditorFactory& routine_editor_factory();

struct LogicEditorContext {
    EditorHooks hooks;
    UdtRenamedHook udt_renamed;
    UdtRenameTools udt_tools;
    // The Data Exchange devices (device_id, name, protocol).
    std::function<Json()> device_source;
    // The project's unsaved mark, for windows that edit the project after this dialog closed.
    std::function<void()> mark_changed;
    // Handed on to the routine editors it opens: every browsable tag, the project-wide reference
    // search and Go To (each optional).
    std::function<Json()> browsable_tags;
    std::function<Json(const std::string& tag)> find_tag_references;
    std::function<void(const Json& target)> jump_to_tag_reference;
};

class LogicEditorDialog : public QDialog {
    Q_OBJECT
public:
    LogicEditorDialog(Json& routines, Json& udt_defs, Json& function_blocks, int scan_ms, Json* sequences = nullptr,
                      bool logic_engine_enabled = true, LogicEditorContext context = {}, QWidget* parent = nullptr);

    int scan_ms;
    bool logic_engine_enabled;
    bool changed = false;

    void _refresh();
    std::optional<int> _selected_row() const;
    void _add();
    void _edit();
    void _delete();
    void _open_routine_editor(std::size_t index, bool is_new = false);
    Json _devices() const;
    void _open_udt_manager();
    void _open_fb_manager();
    void _save_and_close();
    void _export_routine();
    void _import_routine();
    // The sequence list, modal; the designers it opens stay open after it closes.
    void _open_sequence_manager();

    LogicPrompts prompts = LogicPrompts::standard();

    QCheckBox* _cb_engine_enabled = nullptr;
    QSpinBox* _spin_scan = nullptr;
    QTableWidget* _table = nullptr;
    QPushButton* _btn_add = nullptr;
    QPushButton* _btn_edit = nullptr;
    QPushButton* _btn_delete = nullptr;
    QPushButton* _btn_export = nullptr;
    QPushButton* _btn_import = nullptr;
    QPushButton* _btn_udts = nullptr;
    QPushButton* _btn_fbs = nullptr;
    QPushButton* _btn_sequences = nullptr;
    QPushButton* _btn_save = nullptr;

    // Routine id (null for none) -> its open editor, in opening order.
    std::vector<std::pair<Json, QPointer<QDialog>>> _open_routine_editors;

private:
    // `before`: the routine's record as its editor opened on it.
    void _on_closed(const Json& key, bool is_new, int result, const Json& before = Json());
    QDialog* _editor_for(const Json& key) const;
    Json _project_tags() const;

    // Sections of the project (members of the main window's state) or stand-ins: they never move.
    Json& _routines;
    Json& _udt_defs;
    Json& _function_blocks;
    Json _own_sequences = Json::array();
    Json* _sequences;
    LogicEditorContext _ctx;
};

}  // namespace velquor

#pragma once
// The list of the project's ladder routines ("Ladder Designer — Routines"): add, edit in a
// designer window, delete. It holds no copy of the project: it edits the main window's list in
// place and reports through `changed`; designers it opens live in the project's shared ladder
// window registry and outlive it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/tools/hub_windows.h"

class QTableWidget;

namespace velquor {

class AutoOutputLadderDialog;

class LadderManagerDialog : public LadderManagerWindow {
    Q_OBJECT
public:
    explicit LadderManagerDialog(const LadderManagerRequest& request);
    // Open designers stay open: they move to the manager's own parent.
    ~LadderManagerDialog() override;

    void auto_generate() override { _auto_generate(); }
    QDialog* auto_output_dialog() const override;

    void _refresh();
    std::optional<int> _selected_row() const;
    void _add();
    void _edit();
    void _delete();
    // Opens the designer of the routine at `row`, or raises the one already open.
    void _open_designer(std::size_t row);
    // One routine and its tags to a bundle file, a bundle back in as a new routine, and an RLL
    // routine of a Studio 5000 file as a new routine (ladder_manager_exchange.cpp).
    void _export();
    void _import();
    void _import_l5x();
    // Auto-Generate Output Program (ladder_manager_auto_output.cpp): opens the one dialog of this
    // manager, on the selected routine's saved inputs when it is a generated one; the finish stores
    // its result as a routine and emits auto_generate_finished, whatever the outcome.
    void _auto_generate();
    void _finish_auto_generate(AutoOutputLadderDialog* dialog, int code);

    // Boxes and the name prompt; tests replace them.
    LogicPrompts prompts = LogicPrompts::standard();
    QTableWidget* _table = nullptr;
    // The designers this manager opened, by ladder_id.
    std::vector<std::pair<Json, QPointer<LadderDesignerWindow>>> _open_designers;
    QPointer<AutoOutputLadderDialog> _auto_output_dlg;

private:
    // An imported routine as it joined the list: its final name and the tags created for it.
    struct Placed {
        std::string name;
        std::vector<std::string> created;
    };
    // Names the record (asking when its name is taken), gives it the next free id, creates the
    // tags the project lacks and appends it. Nothing changes when the naming ends the import.
    std::optional<Placed> _place_imported(Json record, const Json& tags, const QString& title);

    LadderWindows _own_windows;
    Json _own_list = Json::array();
    Json _own_routines = Json::array();
    Json _own_udts = Json::array();
    Json _own_sequences = Json::array();
    // Sections of the project (members of the main window's state) or stand-ins: they never move.
    Json& _ladder_routines;
    Json& _logic_routines;
    Json& _logic_udt_defs;
    Json& _sequences;
    WindowHooks _hooks;
    LadderWindows& _windows;
    std::function<void()> _mark_changed;
};

// The ladder manager factory of the window hub.
LadderManagerWindow* open_ladder_manager(const LadderManagerRequest& request);

}  // namespace velquor

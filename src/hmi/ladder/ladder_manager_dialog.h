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

class LadderManagerDialog : public LadderManagerWindow {
    Q_OBJECT
public:
    explicit LadderManagerDialog(const LadderManagerRequest& request);
    // Open designers stay open: they move to the manager's own parent.
    ~LadderManagerDialog() override;

    // Auto-Generate Output Program is not built in: the main window keeps the command disabled.
    void auto_generate() override {}
    QDialog* auto_output_dialog() const override { return nullptr; }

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

    // Boxes and the name prompt; tests replace them.
    LogicPrompts prompts = LogicPrompts::standard();
    QTableWidget* _table = nullptr;
    // The designers this manager opened, by ladder_id.
    std::vector<std::pair<Json, QPointer<LadderDesignerWindow>>> _open_designers;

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
    Json& _ladder_routines;
    Json& _logic_routines;
    Json& _logic_udt_defs;
    WindowHooks _hooks;
    LadderWindows& _windows;
    std::function<void()> _mark_changed;
};

// The ladder manager factory of the window hub.
LadderManagerWindow* open_ladder_manager(const LadderManagerRequest& request);

}  // namespace velquor

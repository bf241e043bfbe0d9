#pragma once
// MasterManagerDialog ("Master Templates"): the project's master templates (the "masters" list
// of {"master_id", "name", "canvas"} maps), changed in place: add, delete, export and import one
// master through the caller's callbacks, and choose one to edit on the main canvas (`result`).
// It edits no widgets itself.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QTableWidget;

namespace velquor {

// The smallest positive id no master uses; a record without an id counts as 0.
std::int64_t next_master_id(const Json& masters);

class MasterManagerDialog : public QDialog {
    Q_OBJECT
public:
    using IdCallback = std::function<void(const Json& master_id)>;
    using ImportCallback = std::function<void()>;

    // masters: the project's live list; it must outlive the dialog.
    MasterManagerDialog(Json& masters, IdCallback export_master_cb = {}, ImportCallback import_master_cb = {},
                        std::string current_screen_name = {}, bool current_screen_has_master = true,
                        IdCallback assign_to_current_cb = {}, QWidget* parent = nullptr);

    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    Json& _masters;
    IdCallback _export_master_cb;
    ImportCallback _import_master_cb;
    IdCallback _assign_to_current_cb;
    std::string _current_screen_name;
    bool _current_screen_has_master = true;
    // The master chosen with Edit… (null: none, or a record without an id).
    Json result;
    bool changed = false;
    // The ids of the masters deleted so far: a master added or imported later may take one of
    // them, and the caller must not store a layer loaded from the deleted one into it.
    std::vector<Json> deleted_ids;
    QTableWidget* _table = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

    void _refresh();
    // The one selected row, or -1.
    int _selected_row() const;
    void _add();
    void _edit();
    void _delete();
    void _export();
    void _import();
};

}  // namespace velquor

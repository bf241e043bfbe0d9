#pragma once
// The list of the project's step sequences, opened from the Logic Editor: add, open, delete. It
// changes the project's "sequences" list in place and keeps one designer window per sequence id
// open at a time; the designers outlive it and go on marking the project.
#include <optional>
#include <utility>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "core/json.h"
#include "core/json_ref.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/sequence/sequence_designer_dialog.h"

class QTableWidget;

namespace velquor {

class SequenceManagerDialog : public QDialog {
    Q_OBJECT

public:
    SequenceManagerDialog(Json& sequences, Json& logic_routines, Json& logic_udt_defs,
                          SequenceDesignerContext context = {}, QWidget* parent = nullptr);

    void _refresh();
    std::optional<int> _selected_row() const;
    void _add();
    void _edit();
    void _delete();
    // One sequence and the tags it depends on to a bundle file, and back in as a new sequence.
    void _export();
    void _import();
    // Opens (or brings to the front) the designer of the record `sequence` names.
    SequenceDesignerDialog* _open_designer(const JsonRef& sequence);
    SequenceDesignerDialog* designer_for(const Json& sequence_id) const;

    LogicPrompts prompts = LogicPrompts::standard();
    // Called with every designer this window builds, before it is shown (tests set its prompts).
    std::function<void(SequenceDesignerDialog*)> on_designer_opened;

    QTableWidget* _table = nullptr;
    // Sequence id -> its open designer, in opening order.
    std::vector<std::pair<Json, QPointer<SequenceDesignerDialog>>> _open_designers;

private:
    void _forget(const Json& key, const SequenceDesignerDialog* designer);

    // Sections of the project (members of the main window's state) or stand-ins: they never move.
    Json& _sequences;
    Json& _logic_routines;
    Json& _logic_udt_defs;
    SequenceDesignerContext _ctx;
};

}  // namespace velquor

#pragma once
// The project's list of data logs: ID and Name, rename in place, Add, Delete, and hand one log to
// the configuration dialog or the viewer through the callables the host gives. Edits go straight
// into the caller's live list; `changed` tells the host whether to mark the project unsaved.
#include <functional>
#include <vector>

#include <QDialog>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QTableWidget;
class QTableWidgetItem;

namespace velquor {

class DataLoggingManagerDialog : public QDialog {
    Q_OBJECT
public:
    using TagSource = std::function<Json()>;
    // Called with the record inside the live list.
    using RecordFactory = std::function<void(Json& record)>;

    static constexpr int _COL_NAME = 1;

    DataLoggingManagerDialog(Json& data_logging_configs, TagSource tag_source = {}, RecordFactory config_factory = {},
                             RecordFactory viewer_factory = {}, QWidget* parent = nullptr);

    bool changed = false;
    LogicPrompts prompts = LogicPrompts::standard();

    QTableWidget* _table = nullptr;

    void _refresh_table();
    void _on_item_changed(QTableWidgetItem* item);
    std::vector<int> _selected_rows() const;
    void _add();
    void _delete();
    void _configure();
    void _view_data();

private:
    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    Json& _configs;
    TagSource _tag_source;
    RecordFactory _config_factory;
    RecordFactory _viewer_factory;

    // The one selected record, or nothing after telling the user so.
    Json* _one_selected(const QString& title, const QString& text);
};

}  // namespace velquor

#pragma once
// The project's popup dialogs (the "dialogs" list of PopupDialogRecord maps) and the Edit-mode
// table that keeps them: add, rename, resize, set the auto-open tag and value, delete, and hand one
// over for design on the main canvas. The table edits the live list in place.
//
// A PopupDialogRecord: {"dialog_id", "name", "width", "height", "canvas", "auto_open_tag",
// "auto_open_value"}; absent width and height read as 400 and 300.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QDialog>
#include <QStringList>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QTableWidget;

namespace velquor {

inline constexpr int DIALOG_DEFAULT_W = 400;
inline constexpr int DIALOG_DEFAULT_H = 300;
inline constexpr int DIALOG_MIN_W = 120;
inline constexpr int DIALOG_MIN_H = 80;

// The smallest positive id no record of the list uses: ids freed by deletions come back.
std::int64_t next_dialog_id(const Json& dialogs);
// A new record with that id: "Dialog {id}", 400 x 300, an empty canvas, no auto-open.
Json new_dialog_record(std::int64_t dialog_id);
// The size typed into the table: trimmed, a whole decimal number, raised to `minimum`; nothing
// (the record keeps its value) for any other text.
std::optional<std::int64_t> dialog_size_from_text(std::string_view text, std::int64_t minimum);
// Whether a tag value opens a popup whose auto-open value is `target`. An empty target never
// matches; when both read as numbers (a boolean as 1 or 0, a text as a decimal float) the numbers
// are compared; otherwise the value's text must equal the target exactly.
bool dialog_value_matches(const Json& value, std::string_view target);
// An auto-open value read once, for a rule that judges every delivered value against it.
struct DialogValueTarget {
    explicit DialogValueTarget(std::string target);
    std::string text;
    std::optional<double> number;  // the target's decimal reading, when it has one
    // Same result as dialog_value_matches(value, text).
    bool matches(const Json& value) const;
};

class DialogManagerDialog : public QDialog {
    Q_OBJECT
public:
    using TagSource = std::function<Json()>;

    // dialogs: the project's live list, changed in place; it must outlive the dialog.
    DialogManagerDialog(Json& dialogs, TagSource tag_source = {}, QWidget* parent = nullptr);

    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    Json& _dialogs;
    TagSource _tag_source;
    bool changed = false;
    std::optional<std::int64_t> design_dialog_id;
    QTableWidget* _table = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

    static const QStringList _COLS;
    static constexpr int _COL_AUTO_TAG = 4;

    void _rebuild_table();
    void _on_cell_changed(int row, int col);
    void _on_cell_double_clicked(int row, int col);
    void _on_add();
    void _on_delete();
    void _on_design();

private:
    // The record's text for a column, as the table shows it.
    QString _cell_text(const Json& record, int col) const;
    void _write_cell(int row, int col);
};

}  // namespace velquor

#pragma once
// The editor of one Structured Text routine: name, Main and Enabled flags, the ST text with
// highlighting, completion, find/replace and the instruction palette, validation with line bands,
// and the table that binds the routine's interface leaves to project tags. Non-modal; nothing is
// written into the routine record before "Save && Close".
#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/st/st_editor_model.h"
#include "hmi/logic_ui/routine_editor_seams.h"
#include "hmi/tools/unsaved_work.h"

#include <QMessageBox>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;

namespace velquor {

class FindReplaceBar;
class FunctionPaletteList;
class LogicAiPanel;
class StCompletingEditor;
class StHelpDialog;
class StHighlighter;

// The live routine record, looked up again at every use: inserting into the routine list moves
// its elements, so a reference taken when the editor opened could dangle. Null when it is gone.
using RoutineLocator = std::function<Json*()>;
// Finds the record of `routine_id` in a routine list that outlives the editor.
RoutineLocator routine_by_id(Json& routines, const Json& routine_id);

// Everything optional an opener can hand the editor; absent members disable what needs them.
struct RoutineEditorHooks {
    std::function<Json()> tag_source;                          // called once, at construction
    std::function<Json(const std::string&)> find_tag_references;  // tag -> reference rows
    std::function<void(const Json&)> jump_to_tag_reference;    // opens one reference target
    logic::AddTagsFn add_tags;
    Json device_id;             // device of the tags Auto-Fill creates; null when none
    std::string device_name;    // prefix of those tags' names
    // The project's block list, a member of the main window's state: it never moves.
    const Json* function_blocks = nullptr;
    std::shared_ptr<TagPickerSeam> tag_picker;
    std::shared_ptr<CrossReferenceSeam> cross_reference;
};

// What the AI chat panel is given. Every callable reads the editor's state at the moment it is
// called.
struct RoutineAiHooks {
    std::function<QString()> get_source;
    std::function<std::pair<bool, QString>(const QString&)> apply_source;
    std::function<std::pair<bool, QString>(const QString&, const QString&)> bind_variable;
    std::function<std::vector<logic::BindableLeaf>()> list_bindable_vars;
    std::function<Json()> tag_source;
    std::function<Json()> udt_source;
};

class LogicRoutineEditorDialog : public QDialog, public UnsavedWorkEditor {
    Q_OBJECT
public:
    LogicRoutineEditorDialog(RoutineLocator routine, const Json& udt_defs, RoutineEditorHooks hooks = {},
                             QWidget* parent = nullptr);
    ~LogicRoutineEditorDialog() override;

    // The record as this editor last wrote it (after Save && Close), else as it was opened.
    const Json& routine_record() const { return _record; }
    bool saved() const { return _saved; }

    bool validate(bool show_success = true);
    void goto_line(int line);
    void save_and_close();
    // Whether name, flags, text or bindings differ from the record as it was opened.
    bool has_unsaved_edits() const;
    // Escape and the window's close button: with unsaved edits, asks whether to save them, throw
    // them away or keep editing. Cancel throws them away without asking.
    void reject() override;
    // The edits that Save && Close would write, while the editor is open and has not saved.
    bool has_unsaved_work() const override;
    // The same question as the window's close, before the studio or the project closes: Save
    // (the editor closes once saved), Discard (it closes) or Cancel (false: nothing closes).
    bool settle_unsaved_work() override;
    // The text, name, flags and bindings go into the routine as they stand, unchecked (a routine
    // that does not parse is skipped in Run mode until fixed); the editor stays open.
    void keep_unsaved_work() override;
    const QWidget* work_window() const override { return this; }
    void auto_bind_by_name();
    void auto_fill_tags();
    // The AI panel's two hooks: (success, text for the AI service).
    std::pair<bool, QString> apply_ai_source(const QString& source);
    std::pair<bool, QString> bind_variable_from_ai(const QString& variable_path, const QString& tag_name);
    RoutineAiHooks ai_hooks();

    std::string tag_for_word(const std::string& word) const;
    std::map<std::string, std::string, std::less<>> current_var_bindings() const;
    const std::vector<logic::BindableLeaf>& bindable_rows() const { return _bindable_rows; }
    const Json& tag_list() const { return _tag_source; }
    void browse_tag_for_row(int row, int column);
    void open_cross_reference(const std::string& tag_name);
    void create_new_tag(const std::string& word);

    // The context menus as they would open at a viewport position (null: no menu there).
    QMenu* make_editor_context_menu(const QPoint& pos);
    QMenu* make_bindings_context_menu(const QPoint& pos);

    StCompletingEditor* editor() const { return _editor; }
    StHighlighter* highlighter() const { return _highlighter; }
    FindReplaceBar* find_bar() const { return _find_bar; }
    FunctionPaletteList* palette() const { return _palette; }
    QLabel* status_label() const { return _lbl_status; }
    QTableWidget* table() const { return _tbl; }
    QLineEdit* name_edit() const { return _e_name; }
    QCheckBox* main_check() const { return _cb_main; }
    QCheckBox* enabled_check() const { return _cb_enabled; }
    QPushButton* ai_button() const { return _btn_ai; }
    LogicAiPanel* ai_panel() const { return _ai_panel; }
    QPushButton* auto_fill_button() const { return _btn_fill; }
    QPointer<StHelpDialog>& help_dialog_slot() { return _st_help_dialog; }

private:
    void build_ui();
    void refresh_binding_table();
    std::vector<std::string> row_tags() const;
    void set_tag_cell(int row, const std::string& tag);
    void set_status(const QString& text, bool ok);
    bool is_system_routine() const;
    // What Save && Close writes into the live record; false when the record is gone.
    bool write_into_record();
    // The refusal of the Name field's text when it is a new name that would show as another one.
    std::optional<std::string> refused_new_name() const;
    QMessageBox::StandardButton ask_about_edits();

    RoutineLocator _locate;
    Json _record;  // the record as opened; its var_bindings seed every table rebuild
    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    const Json& _udt_defs;
    RoutineEditorHooks _hooks;
    Json _tag_source = Json::array();
    std::vector<logic::BindableLeaf> _bindable_rows;
    bool _ever_validated = false;
    bool _saved = false;
    bool _discarding = false;
    bool _kept = false;  // the studio is ending: the edits are in the record, nothing is asked
    std::map<std::string, std::string, std::less<>> _opened_bindings;  // the table as it first showed

    QLineEdit* _e_name = nullptr;
    QCheckBox* _cb_main = nullptr;
    QCheckBox* _cb_enabled = nullptr;
    QPushButton* _btn_ai = nullptr;
    LogicAiPanel* _ai_panel = nullptr;
    QPushButton* _btn_fill = nullptr;
    StCompletingEditor* _editor = nullptr;
    StHighlighter* _highlighter = nullptr;
    FindReplaceBar* _find_bar = nullptr;
    FunctionPaletteList* _palette = nullptr;
    QLabel* _lbl_status = nullptr;
    QTableWidget* _tbl = nullptr;
    QPointer<StHelpDialog> _st_help_dialog;
};

// The review of close-but-not-exact auto-bind matches; after exec(), accepted maps the
// suggestion's row index (the caller's row) to its tag for every ticked row.
struct AutoBindSuggestion {
    std::size_t row_index;
    std::string path, type_label, tag;
    double score;
};

class LogicAutoBindSuggestionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit LogicAutoBindSuggestionsDialog(std::vector<AutoBindSuggestion> suggestions, QWidget* parent = nullptr);
    void set_all(Qt::CheckState state);
    void apply();
    QTableWidget* table() const { return _table; }
    std::map<std::size_t, std::string> accepted;

private:
    std::vector<AutoBindSuggestion> _suggestions;
    QTableWidget* _table;
};

}  // namespace velquor

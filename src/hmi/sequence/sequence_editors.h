#pragma once
// The sequence designer's step editors: the term and action row table with its pasteable grid,
// tag completion in cells, and the full-size raw ST dialog. Every editor writes straight into the
// sequence record it was given and announces each edit with `changed`.
//
// Names of the designer's module that C++ reserves keep their spelling without the leading
// underscore: _PasteableTableWidget is PasteableTableWidget, _InlineTagLineEdit is
// InlineTagLineEdit, _RawStTextEdit is RawStTextEdit (sequence_raw_st.h), _IDENT_RE is
// ident_word_bounds (st_code_editor.h), _COMPARISON_OPRS, _JOINER_OPRS and the _C_ colours are
// the constants below. The tag scans of steps and transitions (_step_referenced_tags,
// _transition_referenced_tags) are headless, in logic/model/sequence_reference_scan.h; the step
// fields, popups and live windows are in sequence_step_editors.h.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QWidget>

#include "core/json.h"
#include "core/json_ref.h"
#include "hmi/sequence/sequence_raw_st.h"
#include "hmi/tags/tag_browser_dialog.h"

class QCompleter;
class QComboBox;
class QLabel;
class QStandardItemModel;

namespace velquor {

class FunctionPaletteList;
class FindReplaceBar;
class StHelpDialog;
class StHighlighter;

namespace seq_editor {

inline constexpr const char* C_ACCENT = "#2563ab";
inline constexpr const char* C_PANEL_BG = "#f0f2f7";
inline constexpr const char* C_ERROR = "#cc2222";
inline constexpr const char* C_OK = "#1a8a4a";
// "background:#f0f2f7; color:#1e2d4a;" and the accent button of the module's dialogs.
QString panel_style();
QString accent_button_style();
inline constexpr const char* TABLE_STYLE = "background:#ffffff; color:#1e2d4a;";

// The OPR choice of a condition row and the JOIN choice of every condition row after the first.
const QStringList& COMPARISON_OPRS();
const QStringList& JOINER_OPRS();

}  // namespace seq_editor

// The project's tags, read afresh at each use; the list it returns is the one shared list,
// never copied. Empty: no tags.
using SeqTagSource = std::function<const Json&()>;
// The prefix offered in front of the name of a tag created from the tag browser.
using NamePrefixSource = std::function<QString()>;
// The modal "Browse Tags" picker: the accepted name (empty when none was chosen), or none when
// cancelled. Replaceable so tests answer it without a modal loop.
using BrowseTagFn = std::function<std::optional<QString>(QWidget* parent, const Json& tags,
                                                         const TagBrowserDialog::AddTags& add_tags,
                                                         const QString& current, const QString& name_prefix)>;
BrowseTagFn standard_browse_tag();
// The tags of a source, or an empty list without one (or when it gives no list).
const Json& tags_from(const SeqTagSource& source);
// The text up to the first line break (str.splitlines' boundaries), the whole text without one.
QString first_line(const QString& text);

// One suggestion model per distinct tag list: rebuilt only when a name or description changes,
// so that opening a cell editor over tens of thousands of tags does not rebuild it.
class TagModelCache {
public:
    TagModelCache() = default;
    ~TagModelCache();
    TagModelCache(const TagModelCache&) = delete;
    TagModelCache& operator=(const TagModelCache&) = delete;

    // The model of `tags`; null when no entry has a name.
    QStandardItemModel* model_for(const Json& tags);

private:
    std::size_t _fingerprint = 0;
    bool _built = false;
    QStandardItemModel* _model = nullptr;
};

// A table widget whose Ctrl+V pastes the clipboard's first line into the current editable cell.
class PasteableTableWidget : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A line editor that completes only the identifier before the cursor (raw ST cells).
class InlineTagLineEdit : public QLineEdit {
    Q_OBJECT
public:
    InlineTagLineEdit(const Json& tags, QWidget* parent = nullptr);
    // Over a model shared with other editors (not owned).
    InlineTagLineEdit(QStandardItemModel* model, QWidget* parent = nullptr);

    QCompleter* completer_() const { return _completer; }
    std::pair<int, int> _current_word_bounds() const;
    void _on_text_edited(const QString& text);
    void _insert_completion(const QString& completion);

private:
    void wire(QStandardItemModel* model);
    QCompleter* _completer = nullptr;
};

// The cell editor of tag cells: whole-cell completion (TAG_1, TAG_2, the watch list) or the
// word-completing InlineTagLineEdit (RAW_ST); the ordinary editor when no tag has a name.
class TagCompleterDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TagCompleterDelegate(SeqTagSource tag_source, bool whole_cell, QObject* parent = nullptr,
                         std::shared_ptr<TagModelCache> cache = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    SeqTagSource _tag_source;
    bool _whole_cell;
    std::shared_ptr<TagModelCache> _cache;
};

// The full-size editor of one row's raw ST text; `text()` is the text exactly as typed.
class RawStEditDialog : public QDialog {
    Q_OBJECT
public:
    RawStEditDialog(const QString& text, const SeqTagSource& tag_source = {}, TagBrowserDialog::AddTags add_tags = {},
                    const QString& mode = QStringLiteral("action"), QWidget* parent = nullptr);

    QString text() const;

    RawStTextEdit* _editor = nullptr;
    StHighlighter* _highlighter = nullptr;
    FindReplaceBar* _find_bar = nullptr;
    FunctionPaletteList* _palette = nullptr;
    QLabel* _hint = nullptr;
    QPointer<StHelpDialog> _help;
};

// Opens the raw ST dialog modally: the accepted text, or none. Replaceable for tests.
using EditRawStFn = std::function<std::optional<QString>(QWidget* parent, const QString& text,
                                                         const SeqTagSource& tag_source,
                                                         const TagBrowserDialog::AddTags& add_tags, const QString& mode)>;
EditRawStFn standard_edit_raw_st();

// The editor of one term list (a transition's or an override's conditions, a step's actions),
// edited in place. The list is found again through its locator at every use: a record of the
// project moves its lists whenever a map above them gains a member, so no address of one is kept.
class TermRowTable : public QWidget {
    Q_OBJECT
public:
    TermRowTable(JsonLocator rows, const QString& mode, SeqTagSource tag_source = {},
                 TagBrowserDialog::AddTags add_tags = {}, NamePrefixSource name_prefix_source = {},
                 QWidget* parent = nullptr);
    // Over a list that stays where it is while the table lives (a member or local of its owner).
    TermRowTable(Json& rows, const QString& mode, SeqTagSource tag_source = {}, TagBrowserDialog::AddTags add_tags = {},
                 NamePrefixSource name_prefix_source = {}, QWidget* parent = nullptr);

    // Shows another list (a host that changed its selection); emits nothing.
    void set_rows(JsonLocator rows);
    void set_rows(Json& rows) { set_rows(fixed_locator(rows)); }
    // Rebuilds the grid from the rows; emits nothing.
    void refresh();

    const QString mode;
    PasteableTableWidget* table() const { return _table; }
    int col_join() const { return _col_join; }
    int col_tag1() const { return _col_tag1; }
    int col_opr() const { return _col_opr; }
    int col_tag2() const { return _col_tag2; }
    int col_raw() const { return _col_raw; }
    QComboBox* opr_box(int row) const;
    QComboBox* join_box(int row) const;

    void _on_item_changed(QTableWidgetItem* item);
    void _on_opr_changed(int row_idx, const QString& text);
    void _on_join_changed(int row_idx, const QString& text);
    void _on_cell_double_clicked(int row_idx, int col);
    void _edit_raw_st(int row_idx);
    void _add_row();
    void _delete_row();

    BrowseTagFn browse_tag = standard_browse_tag();
    EditRawStFn edit_raw_st = standard_edit_raw_st();

signals:
    void changed();

private:
    // The list as it is now; null when its record is gone or it is no list.
    Json::array_t* rows() const;
    std::size_t row_count() const;
    // The row map at `i`, made a map first when it was none (only on a user's edit).
    Json& row_for_edit(std::size_t i);
    void fit_columns();

    JsonLocator _locate;
    SeqTagSource _tag_source;
    TagBrowserDialog::AddTags _add_tags;
    NamePrefixSource _name_prefix_source;
    int _col_join = -1, _col_tag1 = 0, _col_opr = 1, _col_tag2 = 2, _col_raw = 3;
    PasteableTableWidget* _table = nullptr;
};


}  // namespace velquor

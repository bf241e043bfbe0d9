// The term and action row table, its pasteable grid, and the small shared pieces of the step
// editors (colours, operator lists, tag source and picker).
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/py_text.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_editors.h"
#include "logic/codegen/sequence_codegen.h"

namespace velquor {

namespace seq_editor {

QString panel_style() { return QStringLiteral("background:%1; color:#1e2d4a;").arg(QLatin1String(C_PANEL_BG)); }

QString accent_button_style() {
    return QStringLiteral("QPushButton{background:%1;color:white;padding:5px 16px;border-radius:4px;}")
        .arg(QLatin1String(C_ACCENT));
}

// The order matters: refresh() finds a stored operator by its index in this list, and index 0 is
// what an unlisted one falls back to.
const QStringList& COMPARISON_OPRS() {
    static const QStringList oprs{"<", "=", ">", "<>", "<=", ">="};
    return oprs;
}

const QStringList& JOINER_OPRS() {
    static const QStringList joins{"AND", "OR"};
    return joins;
}

}  // namespace seq_editor

// Callers get something they can iterate or test with empty() in every case: an unset source, or
// one whose value is not an array, yields the one shared empty array. The result is a reference,
// so it is not a snapshot.
const Json& tags_from(const SeqTagSource& source) {
    static const Json none = Json::array();
    if (!source) return none;
    const Json& tags = source();
    return tags.is_array() ? tags : none;
}

// The dialog is modal and runs its own event loop inside exec(). Cancelling gives nullopt, which
// keeps it apart from an accepted dialog with an empty selection.
BrowseTagFn standard_browse_tag() {
    return [](QWidget* parent, const Json& tags, const TagBrowserDialog::AddTags& add_tags, const QString& current,
              const QString& name_prefix) -> std::optional<QString> {
        TagBrowserDialog dlg(tags, parent, add_tags, current, name_prefix);
        if (dlg.exec() != QDialog::Accepted) return std::nullopt;
        return dlg.selected();
    };
}

// Everything from the first line break on is dropped, so "A\nB" gives "A", and a text that begins
// with a break gives an empty string. Text without a break comes back whole.
QString first_line(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (is_py_line_break(text[i].unicode())) return text.left(i);
    return text;
}

// ---- Paste into the current cell -------------------------------------------------------------

void PasteableTableWidget::keyPressEvent(QKeyEvent* event) {
    // Paste is taken over only when there is a current cell and it is editable. In all other cases
    // the key goes on to the base class.
    if (event->matches(QKeySequence::Paste)) {
        QTableWidgetItem* current = currentItem();
        if (current && (current->flags() & Qt::ItemIsEditable)) {
            const QString value = first_line(QApplication::clipboard()->text());
            // Replacing the item raises itemChanged, which is how hosts store the value.
            setItem(current->row(), current->column(), new QTableWidgetItem(value));
            event->accept();
            return;
        }
    }
    QTableWidget::keyPressEvent(event);
}

// ---- The term row table ----------------------------------------------------------------------

namespace {

// The text under `key`; `missing` when absent (a row that is no map has no keys), empty when
// the value is no text.
QString term_row_text(const Json& row, const char* key, const char* missing = "") {
    if (!row.is_object()) return QString::fromLatin1(missing);
    const auto it = row.find(key);
    if (it == row.end()) return QString::fromLatin1(missing);
    // Present but not text is different from absent: with `missing` set to "=", a row without the
    // key gives "=", while a row holding the number 5 there gives an empty string.
    return it->is_string() ? to_qstring(it->get_ref<const std::string&>()) : QString();
}

}  // namespace

TermRowTable::TermRowTable(Json& rows, const QString& mode_, SeqTagSource tag_source,
                           TagBrowserDialog::AddTags add_tags, NamePrefixSource name_prefix_source, QWidget* parent)
    : TermRowTable(fixed_locator(rows), mode_, std::move(tag_source), std::move(add_tags),
                   std::move(name_prefix_source), parent) {}

// The rows stay in the host's JSON and are reached through the locator on every access, so no
// pointer into them is kept between calls. refresh() builds the grid from that JSON; the edit
// handlers write back into it and then emit changed().
TermRowTable::TermRowTable(JsonLocator rows_, const QString& mode_, SeqTagSource tag_source,
                           TagBrowserDialog::AddTags add_tags, NamePrefixSource name_prefix_source, QWidget* parent)
    : QWidget(parent),
      mode(mode_),
      _locate(std::move(rows_)),
      _tag_source(std::move(tag_source)),
      _add_tags(std::move(add_tags)),
      _name_prefix_source(std::move(name_prefix_source)) {
    // A null value becomes an empty array, so that rows() finds a list and "+ Row" has something
    // to append to. Any other value that is no array is left alone, and the table then shows no
    // rows.
    if (Json* list = _locate ? _locate() : nullptr; list && list->is_null()) *list = Json::array();
    const bool condition = mode == QLatin1String("condition");
    QStringList headers;
    // The JOIN column pushes the others one place right. Later code tells the two modes apart by
    // _col_join, which is at least 0 only for conditions, so these indexes and the header order
    // must be changed together.
    if (condition) {
        _col_join = 0;
        _col_tag1 = 1;
        _col_opr = 2;
        _col_tag2 = 3;
        _col_raw = 4;
        headers = {"JOIN", "TAG_1", "OPR", "TAG_2", "RAW_ST"};
    } else {
        headers = {"TAG_1", "OPR", "TAG_2", "RAW_ST"};
    }

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    _table = new PasteableTableWidget(0, static_cast<int>(headers.size()), this);
    _table->setHorizontalHeaderLabels(headers);
    _table->horizontalHeader()->setStretchLastSection(true);
    if (condition) _table->setColumnWidth(_col_join, 55);
    _table->setColumnWidth(_col_tag1, 150);
    _table->setColumnWidth(_col_opr, 55);
    _table->setColumnWidth(_col_tag2, 150);
    _table->setStyleSheet(QString::fromLatin1(seq_editor::TABLE_STYLE));
    // A double-click opens the browser or the raw ST dialog, never the in-cell editor.
    _table->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    // Typing, pasting and delegate edits all reach the JSON through this signal. Code that fills
    // or tints cells must therefore block the table's signals first, or its own writes would be
    // taken for edits.
    connect(_table, &QTableWidget::itemChanged, this, &TermRowTable::_on_item_changed);
    connect(_table, &QTableWidget::cellDoubleClicked, this, &TermRowTable::_on_cell_double_clicked);

    // One cache serves the three delegates, and shared ownership keeps it alive after this
    // constructor returns.
    auto cache = std::make_shared<TagModelCache>();
    _table->setItemDelegateForColumn(_col_tag1, new TagCompleterDelegate(_tag_source, true, this, cache));
    _table->setItemDelegateForColumn(_col_tag2, new TagCompleterDelegate(_tag_source, true, this, cache));
    _table->setItemDelegateForColumn(_col_raw, new TagCompleterDelegate(_tag_source, false, this, cache));
    lay->addWidget(_table);

    auto* buttons = new QHBoxLayout();
    auto* add = new QPushButton(QStringLiteral("+ Row"), this);
    auto* del = new QPushButton(QStringLiteral("- Row"), this);
    connect(add, &QPushButton::clicked, this, &TermRowTable::_add_row);
    connect(del, &QPushButton::clicked, this, &TermRowTable::_delete_row);
    buttons->addWidget(add);
    buttons->addWidget(del);
    buttons->addStretch();
    lay->addLayout(buttons);
    refresh();
}

// Points the table at another list and rebuilds the grid. changed() is not emitted, because
// showing other rows is not an edit.
void TermRowTable::set_rows(JsonLocator rows_) {
    _locate = std::move(rows_);
    if (Json* list = _locate ? _locate() : nullptr; list && list->is_null()) *list = Json::array();
    refresh();
}

// Null when there is no locator, when it finds nothing, or when the value is not an array. The
// list is located afresh on each call, so fetch it again after anything that may have run an event
// loop.
Json::array_t* TermRowTable::rows() const {
    Json* list = _locate ? _locate() : nullptr;
    return list ? list->get_ptr<Json::array_t*>() : nullptr;
}

std::size_t TermRowTable::row_count() const {
    const Json::array_t* list = rows();
    return list ? list->size() : 0;
}

// The caller must have checked i against row_count(); nothing is checked here. A row that is no
// object is replaced by an empty one, losing its old value, because writing by key into a number
// or a string would throw.
Json& TermRowTable::row_for_edit(std::size_t i) {
    Json& row = (*rows())[i];
    if (!row.is_object()) row = Json::object();
    return row;
}

namespace {

// A condition row the generator would refuse is tinted, with the reason on hover, so it is seen
// before Generate ST or Auto Sync stops on it.
void mark_condition_row(QTableWidget* table, int row, const Json& record, const std::vector<int>& columns) {
    std::string problem;
    try {
        problem = seqgen::term_row_problem(record);
    } catch (const std::invalid_argument& e) {  // a field that is no text, from a file
        problem = e.what();
    }
    // A row without a problem gets an empty brush and tooltip, which clears the marks of an
    // earlier state. Both setters raise itemChanged, so callers hold a signal blocker around this
    // function.
    for (const int col : columns) {
        QTableWidgetItem* item = table->item(row, col);
        if (!item) continue;
        item->setBackground(problem.empty() ? QBrush() : QBrush(QColor(0xff, 0xd2, 0xd2)));
        item->setToolTip(problem.empty() ? QString() : to_qstring(problem));
    }
}

}  // namespace

QComboBox* TermRowTable::opr_box(int row) const { return qobject_cast<QComboBox*>(_table->cellWidget(row, _col_opr)); }

// Null for action rows, which have no JOIN column, and for a cell that holds no combo box.
QComboBox* TermRowTable::join_box(int row) const {
    return _col_join < 0 ? nullptr : qobject_cast<QComboBox*>(_table->cellWidget(row, _col_join));
}

// Rebuilds every cell and combo box from the JSON without writing to it. The blocker covers only
// the table, not the combo boxes, so each box gets its initial value before its signal is
// connected; the other order would report a change during loading. The lambdas capture the row
// index, so adding or removing a row has to be followed by a refresh.
void TermRowTable::refresh() {
    const QSignalBlocker block(_table);
    const int n = static_cast<int>(row_count());
    _table->setRowCount(n);
    const bool condition = _col_join >= 0;
    const Json::array_t* list = rows();
    for (int i = 0; i < n; ++i) {
        const Json& row = (*list)[static_cast<std::size_t>(i)];
        if (condition) {
            auto* join = new QComboBox();
            // The first row has nothing before it to join to, so its box is blank and disabled. A
            // "join" value already stored there stays in the JSON.
            if (i == 0) {
                join->addItem(QString());
                join->setEnabled(false);
            } else {
                join->addItems(seq_editor::JOINER_OPRS());
                // Case is ignored, so a stored "or" shows as OR. A missing or unknown word shows
                // as AND, but the JSON keeps what it had until the user picks another entry.
                QString stored = term_row_text(row, "join").toUpper();
                if (!seq_editor::JOINER_OPRS().contains(stored)) stored = QStringLiteral("AND");
                join->setCurrentText(stored);
            }
            connect(join, &QComboBox::currentTextChanged, this,
                    [this, i](const QString& text) { _on_join_changed(i, text); });
            _table->setCellWidget(i, _col_join, join);
        }
        auto* tag1 = new QTableWidgetItem;
        show_stored_name(*tag1, to_std(term_row_text(row, "tag1")));
        _table->setItem(i, _col_tag1, tag1);
        auto* opr = new QComboBox();
        if (condition) {
            opr->addItems(seq_editor::COMPARISON_OPRS());
            // A row without the key shows "=", at index 1. Text that is not in the list gives
            // index -1, which is raised to 0, the first entry.
            const QString stored = term_row_text(row, "opr", "=");
            opr->setCurrentIndex(std::max<qsizetype>(0, seq_editor::COMPARISON_OPRS().indexOf(stored)));
        } else {
            opr->addItem(QStringLiteral("="));
        }
        const QString raw = term_row_text(row, "raw_st");
        // Any raw text, blanks included, stands for the row on load.
        opr->setEnabled(raw.isEmpty());
        connect(opr, &QComboBox::currentTextChanged, this, [this, i](const QString& text) { _on_opr_changed(i, text); });
        _table->setCellWidget(i, _col_opr, opr);
        auto* tag2 = new QTableWidgetItem;
        show_stored_name(*tag2, to_std(term_row_text(row, "tag2")));
        _table->setItem(i, _col_tag2, tag2);
        _table->setItem(i, _col_raw, new QTableWidgetItem(raw));
        // This comes last because it looks up the tag items, which must already be in the table.
        if (condition) mark_condition_row(_table, i, row, {_col_tag1, _col_tag2});
    }
    fit_columns();
}

void TermRowTable::fit_columns() {
    // A column grows to its longest name or its operator box (the table scrolls sideways), never
    // below its opening width; the raw ST column takes the rest.
    const QAbstractItemView* view = _table;  // the measure is public on the view's base
    // Columns are only ever widened: at width 150, a hint of 180 sets 180, while a hint of 90
    // leaves 150. Deleting a long name therefore does not shrink its column.
    for (int col = 0; col < _table->columnCount(); ++col)
        if (col != _col_raw && _table->columnWidth(col) < view->sizeHintForColumn(col))
            _table->setColumnWidth(col, view->sizeHintForColumn(col));
}

// Stores one edited cell in its row. It runs from the table's signal and is also called directly
// after a pick in the tag browser.
void TermRowTable::_on_item_changed(QTableWidgetItem* item) {
    if (!item) return;
    const int r = item->row();
    const int col = item->column();
    if (r < 0 || static_cast<std::size_t>(r) >= row_count()) return;
    // JOIN and OPR hold combo boxes with handlers of their own, so an item in those columns has no
    // key and is ignored.
    const char* key = col == _col_tag1 ? "tag1" : col == _col_tag2 ? "tag2" : col == _col_raw ? "raw_st" : nullptr;
    if (!key) return;
    const QString text = item->text();
    // Tag cells store the name that name_shown_in() reads back from the item, the counterpart of
    // show_stored_name() in refresh(). Raw text is stored exactly as typed, surrounding blanks
    // included.
    row_for_edit(static_cast<std::size_t>(r))[key] = col == _col_raw ? to_std(text) : name_shown_in(*item);
    if (col == _col_raw)
        if (QComboBox* opr = opr_box(r)) opr->setEnabled(text.trimmed().isEmpty());
    if (_col_join >= 0) {
        // Tinting changes the items, and without the blocker this handler would be entered again
        // from within itself.
        const QSignalBlocker block(_table);
        mark_condition_row(_table, r, (*rows())[static_cast<std::size_t>(r)], {_col_tag1, _col_tag2});
    }
    if (col == _col_tag1 || col == _col_tag2) fit_columns();
    emit changed();
}

void TermRowTable::_on_opr_changed(int row_idx, const QString& text) {
    if (row_idx < 0 || static_cast<std::size_t>(row_idx) >= row_count()) return;
    row_for_edit(static_cast<std::size_t>(row_idx))["opr"] = to_std(text);
    if (_col_join >= 0) {
        const QSignalBlocker block(_table);
        mark_condition_row(_table, row_idx, (*rows())[static_cast<std::size_t>(row_idx)], {_col_tag1, _col_tag2});
    }
    emit changed();
}

void TermRowTable::_on_join_changed(int row_idx, const QString& text) {
    // Row 0 is refused because it has no joiner, and so is the empty text that its blank entry
    // carries.
    if (row_idx <= 0 || static_cast<std::size_t>(row_idx) >= row_count() || text.isEmpty()) return;
    row_for_edit(static_cast<std::size_t>(row_idx))["join"] = to_std(text);
    emit changed();
}

void TermRowTable::_on_cell_double_clicked(int row_idx, int col) {
    if (col == _col_raw) {
        _edit_raw_st(row_idx);
        return;
    }
    if (col != _col_tag1 && col != _col_tag2) return;
    const Json& tags = tags_from(_tag_source);
    // With no tags to offer or no browse function set, a double-click on a tag cell does nothing.
    if (tags.empty() || !browse_tag) return;
    QTableWidgetItem* item = _table->item(row_idx, col);
    if (!item) return;
    const QString prefix = _name_prefix_source ? _name_prefix_source() : QString();
    const std::optional<QString> picked =
        browse_tag(this, tags, _add_tags, to_qstring(name_shown_in(*item)), prefix);
    // The browser ran an event loop, in which the grid may have been rebuilt: the item is looked
    // up again.
    if (!picked || picked->isEmpty()) return;
    QTableWidgetItem* now = _table->item(row_idx, col);
    if (!now) return;
    {
        // The name and its shown text change as one edit: stored once, one change.
        const QSignalBlocker block(_table);
        show_stored_name(*now, to_std(*picked));
    }
    // The blocker kept the table's signal from firing, so the handler is called by hand; it stores
    // the name, renews the tint and column widths, and emits changed() once.
    _on_item_changed(now);
}

// Opens the raw text editor for one row. nullopt leaves the row as it is, while an accepted empty
// text is stored and clears the field.
void TermRowTable::_edit_raw_st(int row_idx) {
    if (row_idx < 0 || static_cast<std::size_t>(row_idx) >= row_count() || !edit_raw_st) return;
    const QString current = term_row_text((*rows())[static_cast<std::size_t>(row_idx)], "raw_st");
    const std::optional<QString> text = edit_raw_st(this, current, _tag_source, _add_tags, mode);
    // The dialog ran an event loop: the row is looked up again, and may be gone.
    if (!text || static_cast<std::size_t>(row_idx) >= row_count()) return;
    row_for_edit(static_cast<std::size_t>(row_idx))["raw_st"] = to_std(*text);
    if (QTableWidgetItem* item = _table->item(row_idx, _col_raw)) {
        // The JSON already holds the new text, so the item is updated silently; otherwise
        // _on_item_changed would store it again and emit a second changed().
        const QSignalBlocker block(_table);
        item->setText(*text);
    }
    if (QComboBox* opr = opr_box(row_idx)) opr->setEnabled(text->trimmed().isEmpty());
    emit changed();
}

void TermRowTable::_add_row() {
    Json::array_t* list = rows();
    if (!list) return;
    // Each inner pair starts with a string, so the JSON library builds an object here, not an
    // array of arrays.
    Json row = {{"tag1", ""}, {"opr", "="}, {"tag2", ""}, {"raw_st", ""}};
    // Only a row that follows another gets a joiner; the first one is stored without the key.
    if (_col_join >= 0 && !list->empty()) row["join"] = "AND";
    list->push_back(std::move(row));
    refresh();
    emit changed();
}

void TermRowTable::_delete_row() {
    // This is -1 when no cell is current, and the button then does nothing.
    const int r = _table->currentRow();
    if (r < 0 || static_cast<std::size_t>(r) >= row_count()) return;
    Json::array_t* list = rows();
    list->erase(list->begin() + r);
    // The rows below have moved up by one, so the combo boxes need new row indexes. If row 0 was
    // deleted, the former row 1 now shows the blank, disabled joiner.
    refresh();
    emit changed();
}

}  // namespace velquor

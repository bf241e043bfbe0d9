#include "hmi/data_dialogs/alarm_list_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>

#include "core/py_text.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/alarm_banner.h"

namespace velquor {

namespace {

const char* const _ROW_KEYS[5] = {"tag", "condition", "message", nullptr, "group"};

QString row_text(const Json& row, const char* key) { return to_qstring(json_text(row, key)); }

// The box shows the migrated priority; the stored text stays until the user picks one.
QString shown_priority(const Json& row) {
    const auto it = row.is_object() ? row.find("priority") : row.end();
    return to_qstring(alarm_banner::migrate_priority(row.is_object() && it != row.end() ? &*it : nullptr));
}

}  // namespace

Json& _alarm_clipboard() {
    static Json clipboard = Json::array();
    return clipboard;
}

AlarmListDialog::AlarmListDialog(std::shared_ptr<Json> alarms, TagSourceFn tag_source, QWidget* parent,
                                 const Json& column_widths, QObject* owner)
    : QDialog(parent), _alarms(alarms ? std::move(alarms) : std::make_shared<Json>(Json::array())),
      _tag_source(std::move(tag_source)), _owner(owner) {
    if (!_alarms->is_array()) *_alarms = Json::array();
    if (owner) connect(owner, &QObject::destroyed, this, &QDialog::reject);

    setWindowTitle(QStringLiteral("Alarms"));
    setMinimumSize(560, 360);
    resize(760, 420);
    setStyleSheet(QStringLiteral("background:#f0f2f7; color:#1e2d4a;"));
    auto* lay = new QVBoxLayout(this);

    QStringList prios;
    for (const char* p : alarm_banner::PRIORITIES) prios << QString::fromLatin1(p);
    auto* help = new QLabel(
        QStringLiteral("Each row is one alarm condition: when Tag equals Condition, its Message\n"
                       "is added to the banner's flashing/scrolling display. Double-click Tag to\n"
                       "browse, or any other cell to edit its text. Priority is one of: ") +
            prios.join(QStringLiteral(", ")) +
            QStringLiteral(". Group is a\nfree-text category (e.g. \"Process\", \"Safety\") for filtering/sorting."),
        this);
    help->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
    help->setWordWrap(false);
    lay->addWidget(help);

    _table = new QTableWidget(0, 5, this);
    QStringList headers;
    for (const char* h : _ALARM_COLS) headers << QString::fromLatin1(h);
    _table->setHorizontalHeaderLabels(headers);
    QHeaderView* hh = _table->horizontalHeader();
    hh->setSectionResizeMode(QHeaderView::Interactive);
    hh->setCascadingSectionResizes(false);
    hh->setStretchLastSection(false);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    _table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    lay->addWidget(_table, 1);

    std::vector<int> widths(_ALARM_COL_WIDTHS.begin(), _ALARM_COL_WIDTHS.end());
    if (column_widths.is_array() && column_widths.size() == 5) {
        bool ok = true;
        std::vector<int> given;
        for (const Json& w : column_widths) {
            if (!w.is_number()) { ok = false; break; }
            given.push_back(static_cast<int>(w.get<double>()));
        }
        if (ok) widths = given;
    }
    for (int c = 0; c < 5; ++c) _table->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("+ Add Alarm"), this);
    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    copy->setToolTip(QStringLiteral("Copy the selected alarm(s) (Ctrl+C)"));
    _btn_paste = new QPushButton(QStringLiteral("Paste"), this);
    _btn_paste->setToolTip(QStringLiteral("Add copied alarm(s) as new rows (Ctrl+V)"));
    auto* del = new QPushButton(QStringLiteral("Delete"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setStyleSheet(
        QStringLiteral("QPushButton{background:#2563ab;color:white;padding:5px 16px;border-radius:4px;}"));
    buttons->addWidget(add);
    buttons->addWidget(copy);
    buttons->addWidget(_btn_paste);
    buttons->addWidget(del);
    buttons->addStretch();
    buttons->addWidget(close);
    lay->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { _add(); });
    connect(copy, &QPushButton::clicked, this, [this] { _copy(); });
    connect(_btn_paste, &QPushButton::clicked, this, [this] { _paste(); });
    connect(del, &QPushButton::clicked, this, [this] { _delete(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(new QShortcut(QKeySequence::Copy, this), &QShortcut::activated, this, [this] { _copy(); });
    connect(new QShortcut(QKeySequence::Paste, this), &QShortcut::activated, this, [this] { _paste(); });
    connect(_table, &QTableWidget::itemChanged, this, &AlarmListDialog::_on_item_changed);
    connect(_table, &QTableWidget::cellDoubleClicked, this, &AlarmListDialog::_on_cell_double_clicked);

    _refresh_table();
    _update_paste_enabled();
}

bool AlarmListDialog::_in_list(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < _alarms->size();
}

std::vector<int> AlarmListDialog::column_widths() const {
    std::vector<int> w;
    for (int c = 0; c < 5; ++c) w.push_back(_table->columnWidth(c));
    return w;
}

void AlarmListDialog::_refresh_table() {
    const QSignalBlocker block(_table);
    const int n = static_cast<int>(_alarms->size());
    _table->setRowCount(n);
    for (int r = 0; r < n; ++r) {
        const Json& row = (*_alarms)[static_cast<std::size_t>(r)];
        for (int c : {0, 1, 2, 4}) {
            auto* item = new QTableWidgetItem(row_text(row, _ROW_KEYS[c]));
            if (c == _COL_TAG) {
                show_stored_name(*item, json_text(row, "tag"));
                item->setToolTip(QStringLiteral("Double-click to browse available tags"));
            }
            _table->setItem(r, c, item);
        }
        // A box already in the cell is reused: building 500 boxes anew costs far more than the rest.
        if (auto* box = qobject_cast<QComboBox*>(_table->cellWidget(r, _COL_PRIORITY))) {
            const QSignalBlocker quiet(box);
            box->setProperty("alarm_row", r);
            box->setCurrentText(shown_priority(row));
        } else {
            _table->setCellWidget(r, _COL_PRIORITY, _make_priority_combo(r));
        }
    }
}

QComboBox* AlarmListDialog::_make_priority_combo(int row) {
    auto* combo = new QComboBox(_table->viewport());  // born in place: no reparenting per row
    combo->setEditable(false);
    for (const char* p : alarm_banner::PRIORITIES) combo->addItem(QString::fromLatin1(p));
    combo->setCurrentText(shown_priority((*_alarms)[static_cast<std::size_t>(row)]));
    combo->setProperty("alarm_row", row);
    connect(combo, &QComboBox::currentTextChanged, this, [this, combo](const QString& text) {
        _on_priority_changed(combo->property("alarm_row").toInt(), text);
    });
    return combo;
}

void AlarmListDialog::_on_priority_changed(int row, const QString& value) {
    if (!_in_list(row)) return;
    (*_alarms)[static_cast<std::size_t>(row)]["priority"] = to_std(value);
    _edited();
}

void AlarmListDialog::_on_item_changed(QTableWidgetItem* item) {
    if (!item || !_in_list(item->row())) return;
    const int col = item->column();
    if (col == _COL_PRIORITY || col < 0 || col > 4) return;
    const QString text = col == 2 ? item->text() : item->text().trimmed();
    Json& row = (*_alarms)[static_cast<std::size_t>(item->row())];
    if (!row.is_object()) row = Json::object();
    row[_ROW_KEYS[col]] = col == _COL_TAG ? name_shown_in(*item, true) : to_std(text);
    _edited();
}

void AlarmListDialog::_on_cell_double_clicked(int row, int col) {
    if (!_in_list(row) || col == _COL_PRIORITY) return;
    if (col != _COL_TAG) {
        _edit_in_place(row, col);
        return;
    }
    const QString current = row_text((*_alarms)[static_cast<std::size_t>(row)], "tag");
    const std::optional<QString> picked = pick_tag(this, tags_of(_tag_source), {}, current);
    // The list may have changed while the picker ran (the banner gone and this editor closing).
    if (!picked || picked->isEmpty() || !_in_list(row)) return;
    Json& r = (*_alarms)[static_cast<std::size_t>(row)];
    if (!r.is_object()) r = Json::object();
    r["tag"] = to_std(*picked);
    _edited();
    if (QTableWidgetItem* item = _table->item(row, _COL_TAG)) {
        const QSignalBlocker block(_table);
        show_stored_name(*item, to_std(*picked));
    }
}

void AlarmListDialog::_edit_in_place(int row, int col) {
    QTableWidgetItem* item = _table->item(row, col);
    if (!item) return;
    _table->editItem(item);
    const QRect rect = _table->visualItemRect(item);
    for (QLineEdit* le : _table->viewport()->findChildren<QLineEdit*>()) {
        if (le->isVisible() && le->geometry().intersects(rect)) {
            le->deselect();
            le->end(false);
            break;
        }
    }
}

std::vector<int> AlarmListDialog::_selected_rows() const {
    std::set<int> rows;
    for (const QModelIndex& idx : _table->selectionModel()->selectedIndexes()) rows.insert(idx.row());
    return {rows.begin(), rows.end()};
}

void AlarmListDialog::_add() {
    Json row = Json::object();
    row["tag"] = "";
    row["condition"] = "1";
    row["message"] = "Alarm " + std::to_string(_alarms->size() + 1);
    row["priority"] = "Med";
    row["group"] = "";
    _alarms->push_back(std::move(row));
    _edited();
    _refresh_table();
}

void AlarmListDialog::_delete() {
    const std::vector<int> rows = _selected_rows();
    if (rows.empty()) return;
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Alarm"),
                            QStringLiteral("Delete the selected alarm(s)?"), QString(), QString()))
        return;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (_in_list(*it)) _alarms->erase(_alarms->begin() + *it);
    _edited();
    _refresh_table();
}

void AlarmListDialog::_update_paste_enabled() { _btn_paste->setEnabled(!_alarm_clipboard().empty()); }

void AlarmListDialog::_copy() {
    const std::vector<int> rows = _selected_rows();
    if (rows.empty()) return;
    Json& clip = _alarm_clipboard();
    clip = Json::array();
    for (int r : rows)
        if (_in_list(r)) clip.push_back((*_alarms)[static_cast<std::size_t>(r)]);
    _update_paste_enabled();
}

void AlarmListDialog::_paste() {
    const Json& clip = _alarm_clipboard();
    if (clip.empty()) return;
    const int first = static_cast<int>(_alarms->size());
    for (const Json& row : clip) _alarms->push_back(row);
    _edited();
    _refresh_table();
    _table->clearSelection();
    for (int r = first; r < static_cast<int>(_alarms->size()); ++r)
        _table->selectionModel()->select(_table->model()->index(r, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void AlarmListDialog::_edited() {
    changed = true;
    report_edit();
}

}  // namespace velquor

#include "hmi/canvas/dialog_manager.h"
#include "hmi/header_fit.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {

namespace {

constexpr int COL_NAME = 1;
constexpr int COL_WIDTH = 2;
constexpr int COL_HEIGHT = 3;
constexpr int COL_AUTO_VALUE = 5;

// The record's field as text; `fallback` when the key is absent.
std::string field_text(const Json& record, const char* key, const Json& fallback) {
    const auto it = record.find(key);
    return value_to_text(it == record.end() ? fallback : *it);
}

// A value read as a double the way Python's float() reads it; nothing for other kinds.
std::optional<double> as_number(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return float_from_text(v.get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace

std::int64_t next_dialog_id(const Json& dialogs) {
    std::set<std::int64_t> used;
    if (dialogs.is_array()) {
        for (const Json& d : dialogs) {
            if (!d.is_object()) continue;
            const auto it = d.find("dialog_id");
            if (it == d.end() || !it->is_number()) continue;
            const double v = it->get<double>();
            // A whole number saved as 2.0 is the id 2; 2.5 holds no id.
            if (it->is_number_integer()) used.insert(it->get<std::int64_t>());
            else if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e18) used.insert(static_cast<std::int64_t>(v));
        }
    }
    std::int64_t n = 1;
    while (used.count(n)) ++n;
    return n;
}

Json new_dialog_record(std::int64_t dialog_id) {
    return Json{{"dialog_id", dialog_id},
                {"name", "Dialog " + std::to_string(dialog_id)},
                {"width", DIALOG_DEFAULT_W},
                {"height", DIALOG_DEFAULT_H},
                {"canvas", Json::object()},
                {"auto_open_tag", ""},
                {"auto_open_value", ""}};
}

std::optional<std::int64_t> dialog_size_from_text(std::string_view text, std::int64_t minimum) {
    const auto n = int_from_text(py_strip(text));
    if (!n) return std::nullopt;
    return std::max(*n, minimum);
}

bool dialog_value_matches(const Json& value, std::string_view target) {
    return DialogValueTarget(std::string(target)).matches(value);
}

DialogValueTarget::DialogValueTarget(std::string target) : text(std::move(target)), number(float_from_text(text)) {}

bool DialogValueTarget::matches(const Json& value) const {
    if (text.empty()) return false;
    if (number)
        if (const auto a = as_number(value)) return *a == *number;
    return value_to_text(value) == text;
}

// ---- The table --------------------------------------------------------------------------------

const QStringList DialogManagerDialog::_COLS{QStringLiteral("ID"),     QStringLiteral("Name"),
                                             QStringLiteral("Width"),  QStringLiteral("Height"),
                                             QStringLiteral("Auto-open Tag"), QStringLiteral("Auto-open Value")};

DialogManagerDialog::DialogManagerDialog(Json& dialogs, TagSource tag_source, QWidget* parent)
    : QDialog(parent), _dialogs(dialogs), _tag_source(std::move(tag_source)) {
    setWindowTitle(QStringLiteral("Dialogs"));
    setMinimumSize(640, 380);
    setStyleSheet(look::panel_style());
    auto* layout = new QVBoxLayout(this);

    auto* hint = new QLabel(
        QStringLiteral("Dialogs are popup windows, kept separate from your normal Screens.\n"
                       "Open one at runtime with a Push Button's 'Open Dialog' mode, or set an Auto-open Tag/Value "
                       "here so it pops up on its own (e.g. an alarm) -- and closes itself again the moment the tag "
                       "no longer matches that value, however it was opened."),
        this);
    hint->setStyleSheet(look::hint_style());
    hint->setWordWrap(true);
    layout->addWidget(hint);

    _table = new QTableWidget(0, static_cast<int>(_COLS.size()), this);
    _table->setHorizontalHeaderLabels(_COLS);
    _table->horizontalHeader()->setSectionResizeMode(COL_NAME, QHeaderView::Stretch);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    look::keep_header_titles_whole(_table->horizontalHeader());
    _table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    layout->addWidget(_table, 1);

    auto* row = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("+ Add Dialog"), this);
    auto* del = new QPushButton(QStringLiteral("Delete"), this);
    auto* design = new QPushButton(QStringLiteral("Design\u2026"), this);
    for (QPushButton* b : {add, del, design}) {
        b->setStyleSheet(look::accent_buttons(4, 12));
        row->addWidget(b);
    }
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(close);
    layout->addLayout(row);

    connect(_table, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { _on_cell_changed(item->row(), item->column()); });
    connect(_table, &QTableWidget::cellDoubleClicked, this, &DialogManagerDialog::_on_cell_double_clicked);
    connect(add, &QPushButton::clicked, this, &DialogManagerDialog::_on_add);
    connect(del, &QPushButton::clicked, this, &DialogManagerDialog::_on_delete);
    connect(design, &QPushButton::clicked, this, &DialogManagerDialog::_on_design);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    _rebuild_table();
}

QString DialogManagerDialog::_cell_text(const Json& record, int col) const {
    if (!record.is_object()) return {};
    switch (col) {
    case 0: return to_qstring(field_text(record, "dialog_id", Json()));
    case COL_NAME: return shown_name(field_text(record, "name", ""));
    case COL_WIDTH: return to_qstring(field_text(record, "width", DIALOG_DEFAULT_W));
    case COL_HEIGHT: return to_qstring(field_text(record, "height", DIALOG_DEFAULT_H));
    case _COL_AUTO_TAG: return shown_name(field_text(record, "auto_open_tag", ""));
    case COL_AUTO_VALUE: return to_qstring(field_text(record, "auto_open_value", ""));
    default: return {};
    }
}

void DialogManagerDialog::_rebuild_table() {
    const QSignalBlocker block(_table);
    const int rows = _dialogs.is_array() ? static_cast<int>(_dialogs.size()) : 0;
    _table->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        const Json& record = _dialogs[static_cast<std::size_t>(r)];
        for (int c = 0; c < _table->columnCount(); ++c) {
            auto* item = new QTableWidgetItem(_cell_text(record, c));
            if (c == 0) item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (c == _COL_AUTO_TAG) item->setToolTip(QStringLiteral("Double-click to browse available tags"));
            _table->setItem(r, c, item);
        }
    }
}

// The cell shows what the record holds, written without running the edit handler again: a
// refused or raised size must not stay on screen as typed.
void DialogManagerDialog::_write_cell(int row, int col) {
    QTableWidgetItem* item = _table->item(row, col);
    if (!item) return;
    const QSignalBlocker block(_table);
    item->setText(_cell_text(_dialogs[static_cast<std::size_t>(row)], col));
}

void DialogManagerDialog::_on_cell_changed(int row, int col) {
    if (!_dialogs.is_array() || row < 0 || row >= static_cast<int>(_dialogs.size())) return;
    Json& record = _dialogs[static_cast<std::size_t>(row)];
    if (!record.is_object()) return;
    const QTableWidgetItem* item = _table->item(row, col);
    if (!item) return;
    const std::string text(py_strip(to_std(item->text())));
    switch (col) {
    case COL_NAME: {
        // Left as shown, the cell names the stored name and not its escapes.
        const std::string stored = field_text(record, "name", "");
        const std::string name(py_strip(field_name(item->text(), stored)));
        if (name == stored) return;
        if (refuse_hidden_cell_name(prompts, *_table->item(row, col), QStringLiteral("Dialog Name"), "Dialog", name,
                                    _cell_text(record, col)))
            return;
        record["name"] = name;
        break;
    }
    case COL_WIDTH:
        if (const auto v = dialog_size_from_text(text, DIALOG_MIN_W)) record["width"] = *v;
        break;
    case COL_HEIGHT:
        if (const auto v = dialog_size_from_text(text, DIALOG_MIN_H)) record["height"] = *v;
        break;
    case _COL_AUTO_TAG: {
        // Left as shown, the cell names the stored tag and not its escapes.
        const std::string stored = field_text(record, "auto_open_tag", "");
        const std::string named = field_name(item->text(), stored);
        if (named == stored) {
            _write_cell(row, col);
            return;
        }
        record["auto_open_tag"] = std::string(py_strip(named));
        break;
    }
    case COL_AUTO_VALUE: record["auto_open_value"] = text; break;
    default: return;
    }
    changed = true;
    _write_cell(row, col);
}

void DialogManagerDialog::_on_cell_double_clicked(int row, int col) {
    if (col != _COL_AUTO_TAG || !_dialogs.is_array() || row < 0 || row >= static_cast<int>(_dialogs.size())) return;
    Json& record = _dialogs[static_cast<std::size_t>(row)];
    if (!record.is_object()) return;
    const Json tags = _tag_source ? _tag_source() : Json::array();
    TagBrowserDialog browser(tags.is_array() ? tags : Json::array(), this, {},
                             to_qstring(field_text(record, "auto_open_tag", "")));
    if (prompts.run_modal(&browser) != QDialog::Accepted || browser.selected().isEmpty()) return;
    record["auto_open_tag"] = to_std(browser.selected());
    changed = true;
    _write_cell(row, col);
}

void DialogManagerDialog::_on_add() {
    if (!_dialogs.is_array()) _dialogs = Json::array();
    _dialogs.push_back(new_dialog_record(next_dialog_id(_dialogs)));
    changed = true;
    _rebuild_table();
}

void DialogManagerDialog::_on_delete() {
    std::set<int> rows;
    for (const QModelIndex& index : _table->selectionModel()->selectedIndexes()) rows.insert(index.row());
    if (rows.empty()) return;
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Dialog"),
                            QStringLiteral("Delete the selected dialog(s)?"), {}, {}))
        return;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it < static_cast<int>(_dialogs.size())) _dialogs.erase(static_cast<std::size_t>(*it));
    changed = true;
    _rebuild_table();
}

void DialogManagerDialog::_on_design() {
    const auto row = single_selected_row(_table);
    if (!row || *row >= static_cast<int>(_dialogs.size())) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Design Dialog"),
                        QStringLiteral("Select exactly one dialog to design."));
        return;
    }
    const Json& record = _dialogs[static_cast<std::size_t>(*row)];
    // A hand-edited record without an id closes the dialog with nothing to design.
    design_dialog_id = record.is_object() && record.contains("dialog_id") ? value_to_int(record["dialog_id"]) : std::nullopt;
    accept();
}

}  // namespace velquor

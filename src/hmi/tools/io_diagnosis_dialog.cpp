// IO Diagnosis: the window, the tag list with its filter and live values, and the staleness
// shading of the Watch Window. The Watch Window's own operations are in _watch.cpp.
#include "hmi/tools/io_diagnosis_dialog.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "core/datetime_value.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/header_fit.h"
#include "hmi/run_mode/text_keyboard_dialog.h"
#include "hmi/tags/cross_reference_dialog.h"

namespace velquor {

namespace {

constexpr const char* HINT_STYLE = "color:#6080a8; font-size:9pt;";
constexpr const char* DIAGNOSIS_TABLE_STYLE = "background:#ffffff; color:#1e2d4a;";

// Made once: a live update only hands them to the cell.
struct Brushes {
    QBrush on{QColor("#16a34a")};
    QBrush off{QColor("#94a3b8")};
    QBrush plain{QColor("#1e2d4a")};
    QBrush stale{QColor("#e8ecf3")};
    QBrush fresh{QColor("#ffffff")};
};
const Brushes& brushes() {
    static const Brushes b;
    return b;
}

std::optional<double> diagnosis_number_of(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return float_from_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::string fixed_three(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[400];  // the widest double in fixed point, with three decimals
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 3);
    std::string s(buf, res.ptr);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

std::string fmt_io_value(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_float()) return fixed_three(value.get<double>());
    if (value.is_string()) return value.get<std::string>();
    return value_to_text(value);
}

bool is_bool_like(const Json& value) {
    if (value.is_boolean()) return true;
    const std::optional<double> d = diagnosis_number_of(value);
    return d && (*d == 0.0 || *d == 1.0);
}

IoValueStyle io_value_style(const Json& value) {
    if (!is_bool_like(value)) return IoValueStyle::Plain;
    const bool on = value.is_boolean() ? value.get<bool>() : *diagnosis_number_of(value) != 0.0;
    return on ? IoValueStyle::On : IoValueStyle::Off;
}

std::unordered_set<std::string> io_date_time_names(const Json& tags) {
    std::unordered_set<std::string> names;
    if (!tags.is_array()) return names;
    for (const Json& t : tags)
        if (datetime_value::is_date_time_type(json_member(t, "data_type"))) names.insert(json_text(t, "name"));
    return names;
}

// ---- the two tables --------------------------------------------------------------------------------

TagListTable::TagListTable(QWidget* parent) : QTableWidget(0, 4, parent) {
    setHorizontalHeaderLabels(IODiagnosisDialog::COLS_ALL);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    setStyleSheet(DIAGNOSIS_TABLE_STYLE);
    // One line a row: a wrapped name or description would be cut at the row's height.
    setWordWrap(false);
    horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
}

QMimeData* TagListTable::drag_data() const {
    const int row = currentRow();
    const QTableWidgetItem* name_item = row < 0 ? nullptr : item(row, 0);
    if (!name_item) return nullptr;
    auto* data = new QMimeData;
    data->setText(name_item->data(Qt::UserRole).toString());
    return data;
}

void TagListTable::startDrag(Qt::DropActions) {
    // One tag name as plain text: the table's own item format is never offered.
    QMimeData* data = drag_data();
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

WatchTable::WatchTable(QWidget* parent) : QTableWidget(0, 3, parent) {
    setHorizontalHeaderLabels(IODiagnosisDialog::COLS_WATCH);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAcceptDrops(true);
    setStyleSheet(DIAGNOSIS_TABLE_STYLE);
    setWordWrap(false);
    horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
}

void WatchTable::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && event->mimeData()->hasText()) event->acceptProposedAction();
}

void WatchTable::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void WatchTable::dropEvent(QDropEvent* event) {
    const QString text = event->mimeData() ? event->mimeData()->text() : QString();
    if (!text.isEmpty()) emit tag_dropped(text);
    event->acceptProposedAction();
}

// ---- the dialog --------------------------------------------------------------------------------

const QStringList IODiagnosisDialog::COLS_ALL{"Name", "Type", "Value", "Description"};
const QStringList IODiagnosisDialog::COLS_WATCH{"Name", "Value", "Updated"};

IODiagnosisDialog::Clock IODiagnosisDialog::Clock::system() {
    return {[] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
            [] { return std::time(nullptr); }};
}

IODiagnosisDialog::IODiagnosisDialog(Json tags, const Json& value_cache, const Json& watch_tags, QWidget* parent)
    : IODiagnosisWindow(parent) {
    setWindowTitle("IO Diagnosis");
    setModal(false);
    setMinimumSize(760, 440);
    setStyleSheet(QString("background:%1; color:#1e2d4a;").arg(C_PANEL_BG));

    _tags = tags.is_array() ? std::move(tags) : Json::array();
    for (const Json& t : _tags) _tag_names.insert(json_text(t, "name"));
    _dt_names = io_date_time_names(_tags);
    if (value_cache.is_object())
        for (const auto& [name, value] : value_cache.items()) _values[name] = value;
    if (watch_tags.is_array())
        for (const Json& w : watch_tags) {
            if (!w.is_string()) continue;
            const std::string& name = w.get_ref<const std::string&>();
            if (_tag_names.count(name) && std::find(_watch.begin(), _watch.end(), name) == _watch.end())
                _watch.push_back(name);
        }

    auto* root = new QVBoxLayout(this);
    root->setSpacing(8);
    auto* splitter = new QSplitter(Qt::Horizontal);

    auto* left = new QWidget;
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel("Filter:"));
    _filter = new QLineEdit;
    _filter->setStyleSheet("background:#ffffff; padding:4px 8px; border:1px solid #c8d0e0; border-radius:3px;");
    _filter->setPlaceholderText(QString::fromUtf8("filter by name, type, or description\u2026"));
    _filter->setClearButtonEnabled(true);
    connect(_filter, &QLineEdit::textChanged, this, &IODiagnosisDialog::_apply_filter);
    filter_row->addWidget(_filter);
    auto* kb = new QPushButton(QString::fromUtf8("\u2328"));
    kb->setFixedWidth(32);
    kb->setToolTip("On-screen keyboard");
    kb->setStyleSheet("QPushButton{background:#ffffff; border:1px solid #c8d0e0; border-radius:3px;}");
    connect(kb, &QPushButton::clicked, this, &IODiagnosisDialog::_open_filter_keyboard);
    filter_row->addWidget(kb);
    left_layout->addLayout(filter_row);
    _count_lbl = new QLabel;
    _count_lbl->setStyleSheet(HINT_STYLE);
    left_layout->addWidget(_count_lbl);
    _left_table = new TagListTable;
    _left_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_left_table, &QWidget::customContextMenuRequested, this, &IODiagnosisDialog::_left_context_menu);
    left_layout->addWidget(_left_table, 1);
    auto* hint = new QLabel(QString::fromUtf8("Drag a row (or right-click) to add it to the Watch Window \u2192"));
    hint->setStyleSheet(HINT_STYLE);
    left_layout->addWidget(hint);
    splitter->addWidget(left);

    auto* right = new QWidget;
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->addWidget(new QLabel("Watch Window"));
    _watch_table = new WatchTable;
    connect(_watch_table, &WatchTable::tag_dropped, this, &IODiagnosisDialog::add_watch);
    _watch_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_watch_table, &QWidget::customContextMenuRequested, this, &IODiagnosisDialog::_watch_context_menu);
    connect(_watch_table, &QTableWidget::cellDoubleClicked, this, &IODiagnosisDialog::_on_watch_double_clicked);
    right_layout->addWidget(_watch_table, 1);
    auto* buttons = new QHBoxLayout;
    auto* remove = new QPushButton("Remove");
    connect(remove, &QPushButton::clicked, this, &IODiagnosisDialog::_remove_watch_selected);
    auto* clear = new QPushButton("Clear All");
    connect(clear, &QPushButton::clicked, this, &IODiagnosisDialog::_clear_watch);
    auto* export_csv = new QPushButton(QString::fromUtf8("Export CSV\u2026"));
    connect(export_csv, &QPushButton::clicked, this, &IODiagnosisDialog::_export_watch_csv);
    for (QPushButton* b : {remove, clear, export_csv}) buttons->addWidget(b);
    right_layout->addLayout(buttons);
    splitter->addWidget(right);

    splitter->setSizes({480, 320});
    root->addWidget(splitter, 1);
    auto* close_row = new QHBoxLayout;
    close_row->addStretch();
    auto* close_btn = new QPushButton("Close");
    close_btn->setStyleSheet(QString("QPushButton { background:%1; color:#ffffff; padding:5px 16px; border-radius:4px; }")
                                 .arg(C_ACCENT));
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    close_row->addWidget(close_btn);
    root->addLayout(close_row);

    _font_regular = _left_table->font();
    _font_bold = _font_regular;
    _font_bold.setBold(true);

    _stale_timer = new QTimer(this);
    connect(_stale_timer, &QTimer::timeout, this, &IODiagnosisDialog::_refresh_stale_styles);
    _stale_timer->start(1000);

    _populate_left();
    _populate_watch();
}

void IODiagnosisDialog::set_tags(const Json& tags) {
    _tags = tags.is_array() ? tags : Json::array();
    _tag_names.clear();
    for (const Json& t : _tags) _tag_names.insert(json_text(t, "name"));
    _dt_names = io_date_time_names(_tags);
    _populate_left(_filter->text());
}

void IODiagnosisDialog::set_cross_reference_finder(std::function<Json(const std::string&)> find,
                                                   std::function<void(const Json&)> jump) {
    _find_cross_references = std::move(find);
    _jump_to_cross_reference = std::move(jump);
}

void IODiagnosisDialog::_open_cross_reference(const std::string& tag_name) {
    if (tag_name.empty() || !_find_cross_references) return;
    const Json refs = _find_cross_references(tag_name);
    show_cross_reference(tag_name, refs.is_array() ? refs : Json::array(), _jump_to_cross_reference, this);
}

// ---- values --------------------------------------------------------------------------------------

Json IODiagnosisDialog::_shown(const std::string& name) const {
    const auto it = _values.find(name);
    if (it == _values.end()) return Json();
    const Json& v = it->second;
    if (v.is_null() || !_dt_names.count(name)) return v;
    std::string text = datetime_value::to_string(v);
    if (text.empty()) text = value_to_text(v);
    return Json(std::move(text));
}

void IODiagnosisDialog::_colorize(QTableWidgetItem* item, const Json& shown) const {
    switch (io_value_style(shown)) {
    case IoValueStyle::On:
        item->setForeground(brushes().on);
        item->setFont(_font_bold);
        break;
    case IoValueStyle::Off:
        item->setForeground(brushes().off);
        item->setFont(_font_regular);
        break;
    case IoValueStyle::Plain:
        item->setForeground(brushes().plain);
        item->setFont(_font_regular);
        break;
    }
}

void IODiagnosisDialog::_show_value(QTableWidgetItem* item, const Json& shown) const {
    item->setText(to_qstring(fmt_io_value(shown)));
    _colorize(item, shown);
}

const std::string& IODiagnosisDialog::_time_of_day() {
    const std::time_t now = clock.wall();
    if (now != _stamp_second) {
        _stamp_second = now;
        _stamp_text = datetime_value::local_stamp(now, "%H:%M:%S");
    }
    return _stamp_text;
}

void IODiagnosisDialog::update_tag(const std::string& name, const Json& value) {
    if (!_tag_names.count(name)) return;
    _values[name] = value;
    _updated_at[name] = clock.monotonic();
    const std::string& stamp = _time_of_day();
    _updated_str[name] = stamp;
    const Json shown = _shown(name);
    if (const auto it = _row_by_name.find(name); it != _row_by_name.end())
        if (QTableWidgetItem* cell = _left_table->item(it->second, 2)) {
            _show_value(cell, shown);
            if (look::keep_cell_whole(_left_table, _left_table->model()->index(cell->row(), 2), LEFT_TABLE_MAX_WIDTH, 3))
                _room_for_tables();
        }
    if (const auto it = _watch_row_by_name.find(name); it != _watch_row_by_name.end()) {
        if (QTableWidgetItem* cell = _watch_table->item(it->second, 1)) {
            _show_value(cell, shown);
            if (look::keep_cell_whole(_watch_table, _watch_table->model()->index(cell->row(), 1), WATCH_TABLE_MAX_WIDTH))
                _room_for_tables();
        }
        if (QTableWidgetItem* cell = _watch_table->item(it->second, 2)) cell->setText(to_qstring(stamp));
    }
}

void IODiagnosisDialog::_refresh_stale_styles() {
    const double now = clock.monotonic();
    for (const auto& [name, row] : _watch_row_by_name) {
        const auto t = _updated_at.find(name);
        const bool stale = t == _updated_at.end() || now - t->second > STALE_AFTER_SEC;
        for (int col = 0; col < 3; ++col)
            if (QTableWidgetItem* cell = _watch_table->item(row, col))
                cell->setBackground(stale ? brushes().stale : brushes().fresh);
    }
}

// ---- the tag list --------------------------------------------------------------------------------

void IODiagnosisDialog::_populate_left(const QString& filter_text) {
    const std::string f = py_lower(py_strip(to_std(filter_text)));
    std::vector<const Json*> rows;
    rows.reserve(_tags.size());
    for (const Json& t : _tags) {
        if (!f.empty() && py_lower(json_text(t, "name")).find(f) == std::string::npos &&
            py_lower(json_text(t, "description")).find(f) == std::string::npos &&
            py_lower(json_text(t, "data_type")).find(f) == std::string::npos)
            continue;
        rows.push_back(&t);
    }
    _left_table->setUpdatesEnabled(false);
    _left_table->clearContents();
    _left_table->setRowCount(static_cast<int>(rows.size()));
    _row_by_name.clear();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const Json& t = *rows[static_cast<std::size_t>(r)];
        const std::string name = json_text(t, "name");
        const QString qname = to_qstring(name);
        auto* name_item = new QTableWidgetItem(shown_name(name));  // escaped; the item keeps the stored name
        name_item->setData(Qt::UserRole, qname);
        _left_table->setItem(r, 0, name_item);
        _left_table->setItem(r, 1, new QTableWidgetItem(to_qstring(json_text(t, "data_type"))));
        auto* value_item = new QTableWidgetItem;
        _show_value(value_item, _shown(name));
        _left_table->setItem(r, 2, value_item);
        _left_table->setItem(r, 3, new QTableWidgetItem(to_qstring(json_text(t, "description"))));
        _row_by_name[name] = r;
    }
    // Name, type and value whole; the description takes what is left.
    look::keep_columns_whole(_left_table, LEFT_TABLE_MAX_WIDTH, 3);
    _room_for_tables();
    _left_table->setUpdatesEnabled(true);
    const std::size_t total = _tags.size();
    _count_lbl->setText(QString("%1 of %2 tag%3").arg(rows.size()).arg(total).arg(total == 1 ? "" : "s"));
}

void IODiagnosisDialog::showEvent(QShowEvent* event) {
    IODiagnosisWindow::showEvent(event);
    _room_for_tables();
}

void IODiagnosisDialog::_room_for_tables() {
    // Once the layouts have taken the tables' new least widths (they hear of them a turn later).
    if (_room_pending) return;
    _room_pending = true;
    QTimer::singleShot(0, this, [this] {
        _room_pending = false;
        _fit_room_to_tables();
    });
}

void IODiagnosisDialog::_fit_room_to_tables() {
    layout()->activate();
    QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on) return;
    const QRect avail = on->availableGeometry();
    // The window manager's borders, or a guess before it framed the window.
    const int frame = std::max(frameGeometry().width() - width(), 8);
    const int room = avail.width() - frame;
    const int needs = layout()->totalMinimumSize().width();
    if (needs > room) {
        // The columns that do not fit scroll inside their tables, the tag list's first, each
        // table keeping a useful width.
        int over = needs - room;
        for (auto [table, least] : {std::pair<QTableWidget*, int>{_left_table, LEFT_TABLE_LEAST_WIDTH},
                                    std::pair<QTableWidget*, int>{_watch_table, WATCH_TABLE_LEAST_WIDTH}}) {
            const int cut = std::clamp(table->minimumWidth() - least, 0, over);
            table->setMinimumWidth(table->minimumWidth() - cut);
            over -= cut;
        }
        layout()->activate();
    }
    const int wanted = std::min(layout()->totalMinimumSize().width(), room);
    if (wanted <= width()) return;
    resize(wanted, height());
    if (isVisible() && frameGeometry().right() > avail.right())
        move(std::max(avail.left(), avail.right() - frameGeometry().width() + 1), y());
}

void IODiagnosisDialog::_apply_filter(const QString& text) { _populate_left(text); }

void IODiagnosisDialog::_open_filter_keyboard() {
    const auto [text, ok] = keyboard ? keyboard(this, "Filter", _filter->text())
                                     : TextKeyboardDialog::get_text(this, "Filter", _filter->text());
    if (ok) _filter->setText(text);
}

QAction* IODiagnosisDialog::_exec_menu(QMenu* menu, const QPoint& pos, QWidget* viewport) {
    const QPoint global = viewport->mapToGlobal(pos);
    return run_menu ? run_menu(menu, global) : menu->exec(global);
}

void IODiagnosisDialog::_left_context_menu(const QPoint& pos) {
    const QTableWidgetItem* under = _left_table->itemAt(pos);
    if (!under) return;
    const QTableWidgetItem* name_item = _left_table->item(under->row(), 0);
    if (!name_item) return;
    const std::string name = to_std(name_item->data(Qt::UserRole).toString());
    QMenu menu(this);
    QAction* add = menu.addAction("Add to Watch");
    add->setEnabled(std::find(_watch.begin(), _watch.end(), name) == _watch.end());
    QAction* xref = menu.addAction("Cross Reference '" + shown_name(name) + QString::fromUtf8("'\u2026"));
    xref->setEnabled(bool(_find_cross_references));
    QAction* chosen = _exec_menu(&menu, pos, _left_table->viewport());
    if (chosen == add) add_watch(to_qstring(name));
    else if (chosen == xref) _open_cross_reference(name);
}

IODiagnosisWindow* open_io_diagnosis(const IODiagnosisRequest& request) {
    return new IODiagnosisDialog(request.tags, request.values, request.watch, request.parent);
}

}  // namespace velquor

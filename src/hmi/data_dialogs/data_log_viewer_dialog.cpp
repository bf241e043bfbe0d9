#include "hmi/data_dialogs/data_log_viewer_dialog.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <map>
#include <set>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QScrollBar>
#include <QTableWidget>

#include "hmi/app/file_to_write.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/text_keyboard_dialog.h"
#include "hmi/run_mode/touch_file_dialog.h"

namespace velquor {
namespace {

// The text in lower case, written into `buf`: ASCII directly (most cells are numbers, stamps
// and plain words), other text by Python's full mapping. Bytes that are no UTF-8 text are
// lowered as ASCII, since a filter never fails.
std::string_view lowered(std::string_view text, std::string& buf) {
    buf.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            try {
                buf = py_lower(text);
            } catch (const Utf8Error&) {
                buf = lower_ascii(text);
            }
            return buf;
        }
        buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return buf;
}

std::string lower_text(std::string_view text) {
    std::string buf;
    lowered(text, buf);
    return buf;
}

std::string_view strip(std::string_view text) {
    try {
        return py_strip(text);
    } catch (const Utf8Error&) {
        return strip_ascii(text);
    }
}

enum class Op { ge, le, gt, lt };

// Operators that a condition starts with, longest first so ">=5" never reads as ">" "=5".
constexpr std::pair<std::string_view, Op> OPERATORS[] = {{">=", Op::ge}, {"<=", Op::le}, {">", Op::gt}, {"<", Op::lt}};

// Doubles by IEEE rules (a NaN makes every comparison false); texts by code point, which is
// the byte order of UTF-8.
template <typename T> bool holds(Op op, const T& a, const T& b) {
    switch (op) {
    case Op::ge: return a >= b;
    case Op::le: return a <= b;
    case Op::gt: return a > b;
    case Op::lt: return a < b;
    }
    return false;
}

}  // namespace

std::optional<double> _as_number(std::string_view s) { return float_from_text(s); }

FilterPredicate _compile_condition(std::string_view expr) {
    const std::string_view text = strip(expr);
    for (const auto& [mark, op] : OPERATORS) {
        if (!text.starts_with(mark)) continue;
        const std::string_view operand = strip(text.substr(mark.size()));
        return [op = op, rhs_num = _as_number(operand), rhs_low = lower_text(operand),
                buf = std::string()](std::string_view cell) mutable {
            if (rhs_num)
                if (const auto n = _as_number(cell)) return holds(op, *n, *rhs_num);
            if (cell.empty()) return false;
            return holds(op, lowered(cell, buf), std::string_view(rhs_low));
        };
    }
    if (text.starts_with('=')) {
        const std::string_view operand = strip(text.substr(1));
        return [rhs_num = _as_number(operand), rhs_low = lower_text(operand),
                buf = std::string()](std::string_view cell) mutable {
            if (rhs_num)
                if (const auto n = _as_number(cell)) return *n == *rhs_num;
            return lowered(cell, buf) == rhs_low;
        };
    }
    if (text.starts_with('!')) {
        return [needle = lower_text(strip(text.substr(1))), buf = std::string()](std::string_view cell) mutable {
            return lowered(cell, buf).find(needle) == std::string_view::npos;
        };
    }
    return [needle = lower_text(text), buf = std::string()](std::string_view cell) mutable {
        return lowered(cell, buf).find(needle) != std::string_view::npos;
    };
}

std::optional<FilterPredicate> _compile_filter(std::string_view text) {
    std::vector<FilterPredicate> conditions;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = strip(text.substr(start, end - start));
        if (!piece.empty()) conditions.push_back(_compile_condition(piece));
        start = end + 1;
    }
    if (conditions.empty()) return std::nullopt;
    if (conditions.size() == 1) return std::move(conditions.front());
    return [conditions = std::move(conditions)](std::string_view cell) {
        for (const auto& condition : conditions)
            if (!condition(cell)) return false;
        return true;
    };
}

const char* const _FILTER_TOOLTIP =
    "Filter this column:\n"
    "  text   contains (case-insensitive)\n"
    "  =text  equals exactly\n"
    "  !text  does not contain\n"
    "  >5  >=5  <5  <=5   compare (numbers, or text e.g. dates)\n"
    "  >=10 & <20   combine conditions";

FilterHeader::FilterHeader(QTableWidget* table) : QHeaderView(Qt::Horizontal, table) {
    setSectionsClickable(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionResized, this, [this] { _adjust_positions(); });
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { _adjust_positions(); });
}

void FilterHeader::set_editor_count(int count, QObject* event_filter) {
    if (static_cast<int>(_editors.size()) == count) return;
    while (static_cast<int>(_editors.size()) > std::max(count, 0)) {
        _editors.back()->deleteLater();
        _editors.pop_back();
    }
    while (static_cast<int>(_editors.size()) < count) {
        auto* box = new QLineEdit(this);
        box->setPlaceholderText("filter…");
        box->setToolTip(_FILTER_TOOLTIP);
        box->setClearButtonEnabled(true);
        box->setStyleSheet("background:#ffffff; padding:1px 3px; border:1px solid #b8c2d6;");
        connect(box, &QLineEdit::textChanged, this, [this] { emit filtersChanged(); });
        if (event_filter) box->installEventFilter(event_filter);
        box->show();
        _editors.push_back(box);
    }
    updateGeometries();
}

int FilterHeader::_editor_height() const { return _editors.empty() ? 0 : _editors.front()->sizeHint().height(); }

QSize FilterHeader::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    if (!_editors.empty()) s.setHeight(s.height() + _editor_height() + _PAD);
    return s;
}

void FilterHeader::updateGeometries() {
    // The headings paint in the viewport; the strip below it holds the boxes.
    setViewportMargins(0, 0, 0, _editors.empty() ? 0 : _editor_height() + _PAD);
    QHeaderView::updateGeometries();
    _adjust_positions();
}

void FilterHeader::_adjust_positions() {
    const int y = viewport()->geometry().bottom() + 1 + _PAD / 2;
    const int h = _editor_height();
    for (int i = 0; i < static_cast<int>(_editors.size()); ++i) {
        QLineEdit* box = _editors[static_cast<std::size_t>(i)];
        if (isSectionHidden(i)) {
            box->hide();
            continue;
        }
        box->setGeometry(sectionViewportPosition(i) + 1, y, std::max(0, sectionSize(i) - 2), h);
        box->show();
    }
}

DataLogViewerDialog::DataLogViewerDialog(const Json& data_logging_configs, long long data_log_id, std::string db_path,
                                         QWidget* parent)
    : QDialog(parent), _configs(data_logging_configs), _id(data_log_id), _db_path(std::move(db_path)) {
    save_file = [](QWidget* p, const QString& caption, const QString& name, const QString& filter, bool kb,
                   QFileDialog::Options options) {
        return get_save_file_name(p, caption, name, filter, kb, options);
    };
    keyboard_text = [](QWidget* p, const QString& title, const QString& text) {
        return TextKeyboardDialog::get_text(p, title, text);
    };
    setWindowTitle("Data Log Viewer");
    setModal(false);
    setMinimumSize(640, 360);
    setStyleSheet("background:#f0f2f7; color:#1e2d4a;");
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* kb = new QCheckBox("On-Screen Keyboard");
    kb->setToolTip("When enabled, clicking a column filter box opens the on-screen keyboard instead of typing "
                   "directly -- for touchscreen panels with no physical keyboard attached.");
    top->addWidget(kb);
    top->addStretch();
    _lbl_count = new QLabel;
    top->addWidget(_lbl_count);
    root->addLayout(top);

    _table = new QTableWidget(0, 0);
    _header = new FilterHeader(_table);
    _table->setHorizontalHeader(_header);
    connect(_header, &FilterHeader::filtersChanged, this, [this] { _schedule_filter(); });
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectItems);
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    _table->setStyleSheet("background:#ffffff; color:#1e2d4a;");
    connect(_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (_table->selectionModel()->selectedIndexes().isEmpty()) return;
        QMenu menu(this);
        menu.addAction("Copy", this, [this] { _copy_selection(); });
        menu.exec(_table->viewport()->mapToGlobal(pos));
    });
    root->addWidget(_table, 1);

    auto* bottom = new QHBoxLayout;
    auto* refresh_btn = new QPushButton("Refresh");
    auto* clear_btn = new QPushButton("Clear Filters");
    auto* copy_btn = new QPushButton("Copy");
    copy_btn->setToolTip("Copy the selected cell(s) to the clipboard");
    _btn_export = new QPushButton("Export CSV…");
    auto* close_btn = new QPushButton("Close");
    close_btn->setStyleSheet("background:#2563ab; color:white; padding:5px 16px; border-radius:4px;");
    for (QPushButton* b : {refresh_btn, clear_btn, copy_btn, _btn_export}) bottom->addWidget(b);
    bottom->addStretch();
    bottom->addWidget(close_btn);
    root->addLayout(bottom);
    connect(refresh_btn, &QPushButton::clicked, this, [this] { _guarded([this] { refresh(); }); });
    connect(clear_btn, &QPushButton::clicked, this, [this] { _clear_filters(); });
    connect(copy_btn, &QPushButton::clicked, this, [this] { _copy_selection(); });
    connect(_btn_export, &QPushButton::clicked, this, [this] { _guarded([this] { _export_csv(); }); });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    connect(kb, &QCheckBox::toggled, this, [this](bool on) { _kb_enabled = on; });

    auto* copy = new QShortcut(QKeySequence::Copy, _table);
    copy->setContext(Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, [this] { _copy_selection(); });

    _filter_timer = new QTimer(this);
    _filter_timer->setSingleShot(true);
    _filter_timer->setInterval(200);
    connect(_filter_timer, &QTimer::timeout, this, [this] { _apply_filter(); });

    refresh();
}

void DataLogViewerDialog::_guarded(const std::function<void()>& action) {
    // A failed read or write leaves the viewer as it was and says why.
    try {
        action();
    } catch (const std::exception& e) {
        prompts.message(this, QMessageBox::Warning, "Data Log Viewer", QString::fromStdString(e.what()));
    }
}

Json DataLogViewerDialog::_descriptions() const {
    if (_configs.is_array())
        for (const Json& r : _configs)
            if (r.is_object() && r.value("data_log_id", Json()) == Json(_id)) {
                const auto it = r.find("tag_descriptions");
                if (it != r.end() && it->is_object()) return *it;
            }
    return Json::object();
}

void DataLogViewerDialog::refresh() {
    data_logger::RowColumns rows = data_logger::fetch_columns(_db_path, data_logger::MAX_ROWS);
    std::vector<std::string> cols = rows.names.empty() ? std::vector<std::string>{"logged_at"} : rows.names;
    if (rows.names.empty()) rows.columns.resize(1);
    if (cols != _cols) _set_columns(cols);
    _all_rows = std::move(rows);
    _apply_filter();
}

void DataLogViewerDialog::_set_columns(const std::vector<std::string>& cols) {
    std::map<std::string, QString> kept;
    for (std::size_t i = 0; i < _cols.size() && i < _header->editors().size(); ++i)
        kept[_cols[i]] = _header->editors()[i]->text();
    _cols = cols;
    const Json descriptions = _descriptions();
    QStringList headings{"Logged At"};
    for (std::size_t i = 1; i < cols.size(); ++i) {
        const auto it = descriptions.find(cols[i]);
        // A column without a description is headed by its tag's stored name.
        headings << (it != descriptions.end() && it->is_string() ? to_qstring(it->get<std::string>()) : shown_name(cols[i]));
    }
    _table->setColumnCount(static_cast<int>(headings.size()));
    _table->setHorizontalHeaderLabels(headings);
    _header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _header->setStretchLastSection(true);
    _header->set_editor_count(static_cast<int>(cols.size()), this);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        QLineEdit* box = _header->editors()[i];
        const QSignalBlocker block(box);
        const auto it = kept.find(cols[i]);
        box->setText(it != kept.end() ? it->second : QString());
    }
}

void DataLogViewerDialog::_schedule_filter() { _filter_timer->start(); }

void DataLogViewerDialog::_apply_filter() {
    _filter_timer->stop();
    std::vector<std::pair<std::size_t, FilterPredicate>> active;
    for (std::size_t i = 0; i < _cols.size() && i < _header->editors().size(); ++i)
        if (auto p = _compile_filter(_header->editors()[i]->text().toStdString())) active.emplace_back(i, std::move(*p));
    _filtered.clear();
    for (std::size_t r = 0; r < _all_rows.rows; ++r) {
        bool pass = true;
        for (const auto& [col, pred] : active)
            if (!pred(_all_rows.cell(col, r))) {
                pass = false;
                break;
            }
        if (pass) _filtered.push_back(r);
    }
    _show_rows();
    const std::size_t total = _all_rows.rows, matched = _filtered.size();
    const std::size_t shown = std::min<std::size_t>(matched, _DISPLAY_LIMIT);
    QString text = active.empty() ? QString("%1 rows").arg(total) : QString("%1 of %2 rows match").arg(matched).arg(total);
    if (shown < matched) text += QString(" — showing latest %1").arg(shown);
    _lbl_count->setText(text);
    _btn_export->setText(active.empty() ? "Export CSV…" : "Export Filtered CSV…");
}

void DataLogViewerDialog::_show_rows() {
    _table->setUpdatesEnabled(false);
    const int n = static_cast<int>(std::min<std::size_t>(_filtered.size(), _DISPLAY_LIMIT));
    _table->setRowCount(n);
    for (int i = 0; i < n; ++i)
        for (std::size_t c = 0; c < _cols.size() && c < _all_rows.columns.size(); ++c) {
            const std::string_view cell = _all_rows.cell(c, _filtered[static_cast<std::size_t>(i)]);
            _table->setItem(i, static_cast<int>(c),
                            new QTableWidgetItem(QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()))));
        }
    _table->setUpdatesEnabled(true);
}

void DataLogViewerDialog::_clear_filters() {
    for (QLineEdit* box : _header->editors()) {
        const QSignalBlocker block(box);
        box->clear();
    }
    _apply_filter();
}

void DataLogViewerDialog::_copy_selection() {
    const QModelIndexList sel = _table->selectionModel()->selectedIndexes();
    if (sel.isEmpty()) return;
    std::set<int> rows, cols;
    std::set<std::pair<int, int>> cells;
    for (const QModelIndex& i : sel) {
        rows.insert(i.row());
        cols.insert(i.column());
        cells.insert({i.row(), i.column()});
    }
    QStringList lines;
    for (int r : rows) {
        QStringList fields;
        for (int c : cols) {
            const QTableWidgetItem* item = cells.count({r, c}) ? _table->item(r, c) : nullptr;
            fields << (item ? item->text() : QString());
        }
        lines << fields.join('\t');
    }
    QGuiApplication::clipboard()->setText(lines.join('\n'));
}

bool DataLogViewerDialog::eventFilter(QObject* watched, QEvent* event) {
    if (_kb_enabled && event->type() == QEvent::MouseButtonPress) {
        const auto& eds = _header->editors();
        const auto it = std::find(eds.begin(), eds.end(), watched);
        if (it != eds.end()) {
            const QTableWidgetItem* item = _table->horizontalHeaderItem(static_cast<int>(it - eds.begin()));
            const QString title = item ? "Filter: " + item->text() : QString("Filter");
            const auto [text, ok] = keyboard_text(this, title, (*it)->text());
            if (ok) (*it)->setText(text);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DataLogViewerDialog::_export_csv() {
    if (_filter_timer->isActive()) _apply_filter();
    if (_filtered.empty()) {
        prompts.message(this, QMessageBox::Information, "Export", "No rows match the current filters.");
        return;
    }
    const QString title = QStringLiteral("Export Data Log");
    const QString path = ask_file_to_write(prompts, this, title, QStringLiteral("data_log.csv"), QStringLiteral(".csv"),
                                           [&](const QString& start, QFileDialog::Options options) {
                                               return save_file(this, title, start, QStringLiteral("CSV Files (*.csv)"),
                                                                _kb_enabled, options);
                                           });
    if (path.isEmpty()) return;
    data_logger::write_csv(_db_path, path.toStdString(), _all_rows, _filtered, _descriptions());
    prompts.message(this, QMessageBox::Information, "Export Complete",
                    QString("%1 rows exported to:\n%2").arg(_filtered.size()).arg(shown_name(to_std(path))));
}

}  // namespace velquor

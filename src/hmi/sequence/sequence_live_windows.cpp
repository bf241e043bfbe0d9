// The live windows of the sequence designer: the Live Tags popup of one box with its step
// action listing, and the free watch list stored in the sequence's "watch_tags".
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

#include "core/py_text.h"
#include "logic/st/logic_value_format.h"
#include "logic/codegen/sequence_codegen.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_step_editors.h"
#include "hmi/tags/cross_reference_dialog.h"

namespace velquor {

namespace {

constexpr const char* TEXT_BOX_STYLE =
    "background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; border-radius:4px; padding:6px;";

QLabel* text_box(const QString& heading, const QString& text, QWidget* parent) {
    auto* lbl = new QLabel(heading + QStringLiteral(":\n") + text, parent);
    lbl->setWordWrap(true);
    lbl->setFont(QFont(QStringLiteral("Consolas"), 9));
    lbl->setStyleSheet(QString::fromLatin1(TEXT_BOX_STYLE));
    return lbl;
}

QString live_text(const LiveTagValueFn& live_tag_value, const std::string& name) {
    return to_qstring(logic::fmt_logic_value(live_tag_value ? live_tag_value(name) : Json()));
}

// A finished live window polls no more and is freed.
void free_on_finish(QDialog* dialog, QTimer* timer) {
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, timer] {
        if (timer) timer->stop();
        dialog->deleteLater();
    });
}

QPushButton* close_button(QDialog* dialog, QHBoxLayout* row) {
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    return close;
}

}  // namespace

// ---- Step action listing ---------------------------------------------------------------------

std::string _step_actions_text(const Json& step) {
    std::vector<std::string> lines;
    const seqgen::LocalNameMap no_names;
    const seqgen::ArrayGroups no_groups;
    const seqgen::KnownTags no_tags;
    seqgen::TempAllocator temps("Disp");
    for (const auto& [key, heading] : {std::pair{"on_activate", "ON ACTIVATE"}, std::pair{"while_active", "WHILE ON"},
                                       std::pair{"on_deactivate", "ON DEACTIVATE"}}) {
        const Json& rows = json_member(step, key);
        if (!rows.is_array() || rows.empty()) continue;
        lines.push_back(std::string(heading) + ":");
        for (const Json& row : rows) {
            try {
                for (const std::string& line : seqgen::_action_stmt_lines(row, no_names, no_groups, no_tags, temps))
                    lines.push_back("  " + line);
            } catch (const std::exception&) {
                // A row that cannot be rendered (no map, a key of the wrong kind) is left out of the view.
            }
        }
    }
    if (lines.empty()) return "(no actions programmed)";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// ---- Live Tags popup -------------------------------------------------------------------------

LiveTagsPopup::LiveTagsPopup(const QString& title, std::vector<std::string> tag_names, LiveTagValueFn live_tag_value,
                             QWidget* parent, const QString& condition_text, const QString& actions_text,
                             std::function<void(const std::string&)> on_cross_reference)
    : QDialog(parent),
      _tag_names(std::move(tag_names)),
      _live_tag_value(std::move(live_tag_value)),
      _on_cross_reference(std::move(on_cross_reference)) {
    setWindowTitle(title);
    resize(420, 420);
    setStyleSheet(seq_editor::panel_style());
    auto* lay = new QVBoxLayout(this);
    if (!condition_text.isEmpty()) lay->addWidget(text_box(QStringLiteral("Condition"), condition_text, this));
    if (!actions_text.isEmpty()) lay->addWidget(text_box(QStringLiteral("Actions"), actions_text, this));
    if (_tag_names.empty()) {
        auto* note = new QLabel(QStringLiteral("No tags associated with this box."), this);
        note->setWordWrap(true);
        lay->addWidget(note);
    } else {
        _table = new QTableWidget(static_cast<int>(_tag_names.size()), 2, this);
        _table->setHorizontalHeaderLabels({QStringLiteral("Tag"), QStringLiteral("Live Value")});
        _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        _table->setColumnWidth(0, 260);
        _table->setColumnWidth(1, 120);
        _table->setStyleSheet(QString::fromLatin1(seq_editor::TABLE_STYLE));
        for (int i = 0; i < static_cast<int>(_tag_names.size()); ++i) {
            _table->setItem(i, 0, new QTableWidgetItem(shown_name(_tag_names[static_cast<std::size_t>(i)])));
            _table->setItem(i, 1, new QTableWidgetItem(QString()));
        }
        if (_on_cross_reference) {
            _table->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(_table, &QWidget::customContextMenuRequested, this, &LiveTagsPopup::_on_table_context_menu);
        }
        lay->addWidget(_table, 1);
        _refresh_values();
        _timer = new QTimer(this);
        _timer->setInterval(REFRESH_MS);
        connect(_timer, &QTimer::timeout, this, &LiveTagsPopup::_refresh_values);
        _timer->start();
    }
    auto* buttons = new QHBoxLayout();
    close_button(this, buttons);
    lay->addLayout(buttons);
    free_on_finish(this, _timer);
}

void LiveTagsPopup::_refresh_values() {
    if (!_table) return;
    for (int i = 0; i < static_cast<int>(_tag_names.size()); ++i)
        _table->setItem(i, 1, new QTableWidgetItem(live_text(_live_tag_value, _tag_names[static_cast<std::size_t>(i)])));
}

QMenu* LiveTagsPopup::build_table_menu(const QPoint& pos) {
    if (!_table || !_on_cross_reference) return nullptr;
    const int row = _table->rowAt(pos.y());
    if (row < 0 || row >= static_cast<int>(_tag_names.size())) return nullptr;
    auto* menu = new QMenu(this);
    add_cross_reference_actions(menu, {_tag_names[static_cast<std::size_t>(row)]}, _on_cross_reference);
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

void LiveTagsPopup::_on_table_context_menu(const QPoint& pos) {
    QMenu* menu = build_table_menu(pos);
    if (!menu) return;
    menu->exec(_table->viewport()->mapToGlobal(pos));
    delete menu;
}

// ---- Watch window ----------------------------------------------------------------------------

SequenceWatchWindowDialog::SequenceWatchWindowDialog(Json& sequence, SeqTagSource tag_source,
                                                     LiveTagValueFn live_tag_value, TagBrowserDialog::AddTags add_tags,
                                                     NamePrefixSource name_prefix_source, QWidget* parent)
    : SequenceWatchWindowDialog(fixed_locator(sequence), std::move(tag_source), std::move(live_tag_value),
                                std::move(add_tags), std::move(name_prefix_source), parent) {}

SequenceWatchWindowDialog::SequenceWatchWindowDialog(JsonLocator sequence, SeqTagSource tag_source,
                                                     LiveTagValueFn live_tag_value, TagBrowserDialog::AddTags add_tags,
                                                     NamePrefixSource name_prefix_source, QWidget* parent)
    : QDialog(parent),
      _locate(std::move(sequence)),
      _tag_source(std::move(tag_source)),
      _live_tag_value(std::move(live_tag_value)),
      _add_tags(std::move(add_tags)),
      _name_prefix_source(std::move(name_prefix_source)) {
    const Json* rec = _locate ? _locate() : nullptr;
    setWindowTitle(QStringLiteral("Watch Window — ") + shown_name(rec ? json_text(*rec, "name") : std::string()));
    resize(380, 420);
    setStyleSheet(seq_editor::panel_style());
    auto* lay = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("Type a tag name (autocomplete) or double-click a row to browse. Live "
                                           "values refresh automatically."),
                            this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
    lay->addWidget(hint);
    _table = new PasteableTableWidget(0, 2, this);
    _table->setHorizontalHeaderLabels({QStringLiteral("Tag"), QStringLiteral("Live Value")});
    _table->setColumnWidth(0, 220);
    _table->setColumnWidth(1, 110);
    _table->setStyleSheet(QString::fromLatin1(seq_editor::TABLE_STYLE));
    _table->setItemDelegateForColumn(0, new TagCompleterDelegate(_tag_source, true, this));
    lay->addWidget(_table, 1);
    auto* buttons = new QHBoxLayout();
    auto* add = new QPushButton(QStringLiteral("+ Row"), this);
    auto* del = new QPushButton(QStringLiteral("- Row"), this);
    buttons->addWidget(add);
    buttons->addWidget(del);
    close_button(this, buttons);
    lay->addLayout(buttons);
    connect(_table, &QTableWidget::itemChanged, this, &SequenceWatchWindowDialog::_on_item_changed);
    connect(_table, &QTableWidget::cellDoubleClicked, this, &SequenceWatchWindowDialog::_on_cell_double_clicked);
    connect(add, &QPushButton::clicked, this, &SequenceWatchWindowDialog::_add_row);
    connect(del, &QPushButton::clicked, this, &SequenceWatchWindowDialog::_delete_row);
    _load_rows();
    _timer = new QTimer(this);
    _timer->setInterval(REFRESH_MS);
    connect(_timer, &QTimer::timeout, this, &SequenceWatchWindowDialog::_refresh_values);
    _timer->start();
    free_on_finish(this, _timer);
}

QTableWidgetItem* SequenceWatchWindowDialog::_new_value_item() const {
    auto* item = new QTableWidgetItem(QString());
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

void SequenceWatchWindowDialog::_append_blank_row() {
    const int r = _table->rowCount();
    _table->insertRow(r);
    _table->setItem(r, 0, new QTableWidgetItem(QString()));
    _table->setItem(r, 1, _new_value_item());
}

void SequenceWatchWindowDialog::_load_rows() {
    std::vector<QString> names;
    if (const Json::object_t* rec = located_map(_locate)) {
        const auto it = rec->find("watch_tags");
        if (it != rec->end() && it->second.is_array())
            for (const Json& n : it->second) names.push_back(n.is_string() ? to_qstring(n.get<std::string>()) : QString());
    }
    {
        const QSignalBlocker block(_table);
        _table->setRowCount(0);
        for (const QString& name : names) {
            _append_blank_row();
            show_stored_name(*_table->item(_table->rowCount() - 1, 0), to_std(name));
        }
        _append_blank_row();
    }
    _refresh_values();
}

std::vector<std::string> SequenceWatchWindowDialog::_current_names() const {
    std::vector<std::string> out;
    for (int r = 0; r < _table->rowCount(); ++r) {
        const QTableWidgetItem* item = _table->item(r, 0);
        // A cell shows its name escaped and keeps the stored name beside it.
        const std::string name = item ? name_shown_in(*item, true) : std::string();
        if (!name.empty()) out.push_back(name);
    }
    return out;
}

void SequenceWatchWindowDialog::_ensure_trailing_blank_row() {
    const int n = _table->rowCount();
    const QTableWidgetItem* last = n ? _table->item(n - 1, 0) : nullptr;
    if (n == 0 || (last && !last->text().trimmed().isEmpty())) _append_blank_row();
}

void SequenceWatchWindowDialog::store_names() {
    Json::object_t* rec = located_map(_locate);
    if (!rec) return;
    Json names = Json::array();
    for (std::string& n : _current_names()) names.push_back(std::move(n));
    (*rec)["watch_tags"] = std::move(names);
}

void SequenceWatchWindowDialog::_on_item_changed(QTableWidgetItem* item) {
    if (!item || item->column() != 0) return;
    store_names();
    {
        const QSignalBlocker block(_table);
        _ensure_trailing_blank_row();
    }
    _refresh_values();
}

void SequenceWatchWindowDialog::_add_row() {
    const QSignalBlocker block(_table);
    _append_blank_row();
}

void SequenceWatchWindowDialog::_delete_row() {
    std::set<int, std::greater<>> rows;
    for (const QModelIndex& i : _table->selectionModel()->selectedIndexes()) rows.insert(i.row());
    if (rows.empty()) return;
    {
        const QSignalBlocker block(_table);
        for (const int r : rows) _table->removeRow(r);
        _ensure_trailing_blank_row();
    }
    store_names();
    _refresh_values();
}

void SequenceWatchWindowDialog::_on_cell_double_clicked(int row, int col) {
    if (col != 0 || !browse_tag) return;
    const QTableWidgetItem* item = _table->item(row, 0);
    const QString current = item ? to_qstring(name_shown_in(*item, true)) : QString();
    const QString prefix = _name_prefix_source ? _name_prefix_source() : QString();
    const std::optional<QString> picked = browse_tag(this, tags_from(_tag_source), _add_tags, current, prefix);
    if (!picked || picked->isEmpty()) return;
    // The new item raises itemChanged, which stores the name like a typed one.
    auto* chosen = new QTableWidgetItem;
    {
        const QSignalBlocker block(_table);
        show_stored_name(*chosen, to_std(*picked));
    }
    _table->setItem(row, 0, chosen);
}

void SequenceWatchWindowDialog::_refresh_values() {
    const QSignalBlocker block(_table);
    for (int r = 0; r < _table->rowCount(); ++r) {
        const QTableWidgetItem* item = _table->item(r, 0);
        const std::string name = item ? name_shown_in(*item, true) : std::string();
        QTableWidgetItem* value = _table->item(r, 1);
        if (!value) {
            value = _new_value_item();
            _table->setItem(r, 1, value);
        }
        value->setText(name.empty() ? QString() : live_text(_live_tag_value, name));
    }
}

}  // namespace velquor

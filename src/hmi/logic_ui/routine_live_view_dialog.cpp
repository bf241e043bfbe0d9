#include "hmi/logic_ui/routine_live_view_dialog.h"

#include <QAbstractItemView>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <memory>

#include "core/tag_value.h"
#include "hmi/app/dialog_look.h"
#include "logic/st/logic_value_format.h"
#include "logic/st/st_editor_model.h"
#include "hmi/logic_ui/logic_diagnosis_dialog.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/logic_ui/st_highlighter.h"
#include "hmi/qt_text.h"
#include "hmi/tags/cross_reference_dialog.h"

namespace velquor {

namespace {

const Json& bindings_of(const Json& routine) {
    static const Json none = Json::object();
    const Json& b = json_member(routine, "var_bindings");
    return b.is_object() ? b : none;
}

// "Name", or "Name  [Main, Disabled]" with the flags that apply.
QString header_text(const Json& routine) {
    QStringList flags;
    if (is_truthy(json_member(routine, "is_main"))) flags << QStringLiteral("Main");
    const Json& enabled = json_member(routine, "enabled");
    if (!enabled.is_null() && !is_truthy(enabled)) flags << QStringLiteral("Disabled");
    QString text = shown_name(json_text(routine, "name"));
    if (!flags.isEmpty()) text += QStringLiteral("  [") + flags.join(QStringLiteral(", ")) + QStringLiteral("]");
    return text;
}

}  // namespace

RoutineLiveViewDialog::RoutineLiveViewDialog(RecordLocator routine, WindowHooks hooks, QWidget* parent)
    : RoutineLiveViewWindow(parent), _locate(std::move(routine)), _hooks(std::move(hooks)) {
    if (_locate)
        if (const Json* r = _locate()) _opened = *r;
    const Json& rec = _opened;
    setWindowTitle(QStringLiteral("Logic Routine (Live) \u2014 ") + shown_name(json_text(rec, "name")));
    resize(900, 600);
    setStyleSheet(look::panel_style());
    auto* root = new QVBoxLayout(this);

    _header = new QLabel(header_text(rec));
    _header->setStyleSheet(QStringLiteral("font-size:12pt; font-weight:bold;"));
    root->addWidget(_header);

    auto* splitter = new QSplitter(Qt::Horizontal);
    _editor = new QPlainTextEdit();
    _editor->setPlainText(to_qstring(json_text(rec, "source")));
    _editor->setReadOnly(true);
    _editor->setFont(QFont(QStringLiteral("Consolas"), 10));
    _editor->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0;"));
    _editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Only built-in block instances are coloured: the view is given no project block list.
    _highlighter = new StHighlighter(_editor->document());
    _editor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_editor, &QWidget::customContextMenuRequested, this, &RoutineLiveViewDialog::_on_editor_context_menu);
    splitter->addWidget(_editor);

    auto* right = new QWidget();
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->addWidget(new QLabel(QStringLiteral("Live Tag Values:")));
    _table = new QTableWidget(0, 3);
    _table->setHorizontalHeaderLabels({QStringLiteral("Variable"), QStringLiteral("Tag"), QStringLiteral("Value")});
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    _table->setStyleSheet(look::list_style());
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_table, &QWidget::customContextMenuRequested, this, &RoutineLiveViewDialog::_on_table_context_menu);
    right_layout->addWidget(_table, 1);
    splitter->addWidget(right);
    splitter->setSizes({600, 300});
    root->addWidget(splitter, 1);

    auto* footer = new QHBoxLayout();
    footer->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(close);
    root->addLayout(footer);

    _refresh_bindings();
    _refresh_values();
    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, &RoutineLiveViewDialog::_refresh_values);
    _timer->start(REFRESH_MS);
    // A finished view reads no more values, whether or not its owner frees it at once.
    connect(this, &QDialog::finished, _timer, &QTimer::stop);
}

const Json& RoutineLiveViewDialog::_routine_now() const {
    if (_locate)
        if (const Json* r = _locate()) return *r;
    return _opened;
}

void RoutineLiveViewDialog::_refresh_bindings() {
    _binding_rows.clear();
    for (const auto& [path, tag] : bindings_of(_opened).items())
        _binding_rows.emplace_back(path, tag.is_string() ? tag.get<std::string>() : std::string());
    // Byte order of UTF-8 is code-point order: upper case before lower case, "." before "_".
    std::sort(_binding_rows.begin(), _binding_rows.end());
    _table->setRowCount(static_cast<int>(_binding_rows.size()));
    for (int r = 0; r < static_cast<int>(_binding_rows.size()); ++r) {
        const auto& [path, tag] = _binding_rows[static_cast<std::size_t>(r)];
        set_live_cell(_table, r, 0, to_qstring(path));
        set_live_cell(_table, r, 1, to_qstring(tag));
    }
}

void RoutineLiveViewDialog::_refresh_values() {
    if (!_hooks.live_tag_value) return;
    for (int r = 0; r < static_cast<int>(_binding_rows.size()); ++r) {
        const Json value = _hooks.live_tag_value(_binding_rows[static_cast<std::size_t>(r)].second);
        set_live_cell(_table, r, 2, to_qstring(logic::fmt_logic_value(value)));
    }
}

std::string RoutineLiveViewDialog::_tag_for_word(const std::string& word) const {
    if (word.empty()) return {};
    std::map<std::string, std::string, std::less<>> bindings;
    for (const auto& [path, tag] : bindings_of(_routine_now()).items())
        bindings.emplace(path, tag.is_string() ? tag.get<std::string>() : std::string());
    const Json tags = _hooks.tag_source ? _hooks.tag_source() : Json::array();
    return logic::tag_for_word(word, bindings, tags);
}

bool RoutineLiveViewDialog::_references_available() const {
    return static_cast<bool>(_hooks.find_tag_references) && static_cast<bool>(cross_reference_viewer());
}

QMenu* RoutineLiveViewDialog::_make_editor_menu(const QPoint& pos) {
    QMenu* menu = _editor->createStandardContextMenu();
    if (_references_available()) {
        const std::string tag = _tag_for_word(to_std(word_at_position(_editor, pos)));
        std::vector<std::string> tags;
        if (!tag.empty()) tags.push_back(tag);
        add_cross_reference_actions(menu, tags, [this](const std::string& t) { _open_cross_reference(t); });
    }
    return menu;
}

QMenu* RoutineLiveViewDialog::_make_table_menu(const QPoint& pos) {
    const int row = _table->rowAt(pos.y());
    if (row < 0 || row >= static_cast<int>(_binding_rows.size()) || !_references_available()) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    add_cross_reference_actions(menu.get(), {_binding_rows[static_cast<std::size_t>(row)].second},
                                [this](const std::string& t) { _open_cross_reference(t); });
    if (menu->actions().isEmpty()) return nullptr;
    return menu.release();
}

void RoutineLiveViewDialog::_on_editor_context_menu(const QPoint& pos) {
    std::unique_ptr<QMenu> menu(_make_editor_menu(pos));
    menu->exec(_editor->viewport()->mapToGlobal(pos));
}

void RoutineLiveViewDialog::_on_table_context_menu(const QPoint& pos) {
    std::unique_ptr<QMenu> menu(_make_table_menu(pos));
    if (menu) menu->exec(_table->viewport()->mapToGlobal(pos));
}

void RoutineLiveViewDialog::_open_cross_reference(const std::string& tag_name) {
    if (tag_name.empty() || !_references_available()) return;
    const Json rows = _hooks.find_tag_references(tag_name);
    cross_reference_viewer()(tag_name, rows, _hooks.jump_to_tag_reference, this);
}

void RoutineLiveViewDialog::goto_line(int line) {
    const QTextBlock block = _editor->document()->findBlockByNumber(std::max(0, line - 1));
    if (!block.isValid()) return;
    QTextCursor cursor(block);
    _editor->setTextCursor(cursor);
    _editor->centerCursor();
    highlight_found_line(_editor, line);
}

RoutineLiveViewWindow* open_routine_live_view(const RoutineLiveViewRequest& request) {
    if (!request.routine || !request.routine()) return nullptr;
    return new RoutineLiveViewDialog(request.routine, request.hooks, request.parent);
}

}  // namespace velquor

#include "hmi/panels/tag_browser_panel.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <unordered_map>

#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/tags/udt_services.h"

namespace velquor {

namespace {

const QString BLUE_BUTTON = QStringLiteral(
    "background:#dce8f8; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:4px 8px; "
    "font-size:9pt;");
const QString RED_BUTTON = QStringLiteral(
    "background:#fde8e8; color:#c53030; border:1px solid #f4b8b8; border-radius:3px; padding:4px 8px; "
    "font-size:9pt;");
const QString TREE_STYLE = QStringLiteral(
    "QTreeView { background:#ffffff; alternate-background-color:#f4f7fc; border:1px solid #b0bcd4; "
    "color:#1e2d4a; font-size:9pt; } "
    "QTreeView::item { padding:2px 0; } "
    "QTreeView::item:selected { background:#2563ab; color:#ffffff; } "
    "QHeaderView::section { background:#dce4f0; color:#2a3f63; border:none; border-right:1px solid #b0bcd4; "
    "padding:3px 4px; font-weight:bold; font-size:8pt; }");

QPushButton* make_button(const QString& text, const QString& style, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setStyleSheet(style);
    return b;
}

}  // namespace


TagBrowserPanel::TagBrowserPanel(QWidget* parent) : QWidget(parent), _tags(&_own_tags) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    _search = new QLineEdit(this);
    _search->setPlaceholderText(QStringLiteral("Filter tags…"));
    _search->setStyleSheet(QStringLiteral(
        "QLineEdit { background:#ffffff; border:1px solid #b0bcd4; border-radius:3px; padding:3px 6px; "
        "color:#1e2d4a; }"));
    connect(_search, &QLineEdit::textChanged, this, &TagBrowserPanel::_on_filter);
    layout->addWidget(_search);

    _tree = new QTreeView(this);
    _model = new TagListModel(this);
    _tree->setModel(_model);
    _tree->setColumnWidth(0, 130);
    _tree->setColumnWidth(1, 60);
    _tree->setAlternatingRowColors(true);
    // Rows of one height: the view lays out a long list without measuring every row.
    _tree->setUniformRowHeights(true);
    _tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _tree->setStyleSheet(TREE_STYLE);
    connect(_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { _on_selection_changed(); });
    connect(_tree, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { _on_tag_double_clicked(index.siblingAtColumn(0), index.column()); });
    // Expansions and collapses are remembered whoever makes them, so a group row opened by a
    // filter stays open once the filter is cleared.
    connect(_tree, &QTreeView::expanded, this, [this](const QModelIndex& item) {
        if (_is_instance_item(item)) _expanded_udt.insert(_model->row_name(item));
    });
    connect(_tree, &QTreeView::collapsed, this, [this](const QModelIndex& item) {
        if (_is_instance_item(item)) _expanded_udt.erase(_model->row_name(item));
    });
    _tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_tree, &QWidget::customContextMenuRequested, this, &TagBrowserPanel::_on_tree_context_menu);
    layout->addWidget(_tree);

    // Two by two: the pane is narrower than four buttons side by side, which would each show a
    // part of its text.
    auto* buttons = new QGridLayout;
    buttons->setSpacing(4);
    _btn_add = make_button(QStringLiteral("+ Add Tag"), BLUE_BUTTON, this);
    _btn_copy = make_button(QStringLiteral("Copy"), BLUE_BUTTON, this);
    _btn_copy->setToolTip(QStringLiteral("Copy the selected tag(s) (Ctrl+C)."));
    _btn_paste = make_button(QStringLiteral("Paste"), BLUE_BUTTON, this);
    _btn_paste->setToolTip(QStringLiteral(
        "Paste the copied tag(s) as new tag(s) with unique names (Ctrl+V). Everything else (Data Type, PLC "
        "Address, Description, Initial Value) is copied as-is -- edit the new tag afterward to point it at a "
        "different PLC address."));
    _btn_delete = make_button(QStringLiteral("Delete"), RED_BUTTON, this);
    _btn_copy->setEnabled(false);
    _btn_paste->setEnabled(false);
    _btn_delete->setEnabled(false);
    connect(_btn_add, &QPushButton::clicked, this, [this] { _on_add_tag(); });
    connect(_btn_copy, &QPushButton::clicked, this, [this] { _on_copy_tags(); });
    connect(_btn_paste, &QPushButton::clicked, this, [this] { _on_paste_tags(); });
    connect(_btn_delete, &QPushButton::clicked, this, [this] { _on_delete_tag(); });
    int at = 0;
    for (QPushButton* b : {_btn_add, _btn_copy, _btn_paste, _btn_delete}) {
        buttons->addWidget(b, at / 2, at % 2);
        ++at;
    }
    layout->addLayout(buttons);

    auto* copy_key = new QShortcut(QKeySequence::Copy, this);
    copy_key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(copy_key, &QShortcut::activated, this, [this] { _on_copy_tags(); });
    auto* paste_key = new QShortcut(QKeySequence::Paste, this);
    paste_key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(paste_key, &QShortcut::activated, this, [this] { _on_paste_tags(); });
}

void TagBrowserPanel::set_tags(Json& tags) {
    // No list yet becomes an empty one in place; anything else that is not a list is left alone
    // (nothing of it is lost) and the panel edits an empty list of its own instead.
    if (tags.is_null()) tags = Json::array();
    if (tags.is_array()) {
        _tags = &tags;
    } else {
        _own_tags = Json::array();
        _tags = &_own_tags;
    }
    _refresh(_search_text());
}

QString TagBrowserPanel::_search_text() const { return _search->text(); }

void TagBrowserPanel::_change_notice() {
    _refresh(_search_text());
    emit tags_changed();
}

std::optional<std::size_t> TagBrowserPanel::_find_tag(const std::string& name) const {
    for (std::size_t i = 0; i < _tags->size(); ++i) {
        const Json& rec = (*_tags)[i];
        if (rec.is_object() && rec.contains("name") && rec["name"].is_string() && rec["name"].get<std::string>() == name)
            return i;
    }
    return std::nullopt;
}

QModelIndex TagBrowserPanel::_item_for(const std::string& name) const { return _model->index_of_tag(name); }

void TagBrowserPanel::_append_notice(std::size_t first) {
    const std::string needle = to_std(_search_text().toLower());
    _open_groups(_model->append(first, needle), needle);
    emit tags_changed();
}

void TagBrowserPanel::_open_groups(const std::vector<QModelIndex>& made, const std::string& needle) {
    for (const QModelIndex& group : made)
        if (!needle.empty() || _expanded_udt.count(_model->row_name(group))) _tree->expand(group);
}

void TagBrowserPanel::_refresh(const QString& filt) {
    // Python's lower(): Qt's toLower follows the same Unicode case mapping for the cases tag names use.
    const std::string needle = to_std(filt.toLower());
    // One reset of the model for the whole list: the view takes the rows in at once.
    _model->rebuild(_tags, needle);
    // After the reset every group row is closed: only the ones to open need a visit.
    if (!needle.empty()) {
        _open_groups(_model->group_rows(), needle);
    } else {
        std::vector<QModelIndex> open;
        for (const std::string& instance : _expanded_udt)
            if (const QModelIndex row = _model->group_row(instance); row.isValid()) open.push_back(row);
        // In the order built, as the rows were made.
        std::sort(open.begin(), open.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        _open_groups(open, needle);
    }
    _on_selection_changed();
}

namespace {

// A cell shows one line: more characters than any column shows are not kept, so that a long text
// is not held once more (twice its size, as UTF-16) for its cell.
constexpr qsizetype SHOWN_VALUE_CHARS = 1000;

// The cell's text, and when it is only the value's beginning, what its tooltip says of that.
std::pair<QString, QString> shown_value(const Json& value) {
    const std::string own = value.is_string() ? std::string() : value_to_text(value);
    std::string_view text = value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : own;
    const bool longer = text.size() > static_cast<std::size_t>(SHOWN_VALUE_CHARS);
    // Four bytes at most a character: enough for the characters shown, and one more to tell.
    QString shown = to_qstring(text.substr(0, 4 * static_cast<std::size_t>(SHOWN_VALUE_CHARS) + 4));
    if (!longer || shown.size() <= SHOWN_VALUE_CHARS) return {shown, QString()};
    shown.truncate(SHOWN_VALUE_CHARS);
    if (shown.back().isHighSurrogate()) shown.chop(1);
    return {shown + QChar(0x2026), QStringLiteral("Shown in part: the first %1 characters of a text of %2 bytes")
                                       .arg(shown.size())
                                       .arg(static_cast<qulonglong>(text.size()))};
}

}  // namespace

void TagBrowserPanel::update_value(const std::string& tag_name, const Json& value) {
    auto [text, cut] = shown_value(value);
    _model->set_value(tag_name, text, cut);
}

bool TagBrowserPanel::_is_instance_item(const QModelIndex& item) {
    return item.isValid() && item.siblingAtColumn(0).data(Qt::UserRole).toString() == TagListModel::INSTANCE_MARK;
}

std::string TagBrowserPanel::_udt_instance_of_item(const QModelIndex& item) const {
    if (!item.isValid()) return {};
    const std::string name = _model->row_name(item.siblingAtColumn(0));
    if (_is_instance_item(item)) return name;
    const auto index = _find_tag(name);
    return index ? json_text((*_tags)[*index], "udt_instance") : std::string();
}

std::vector<std::string> TagBrowserPanel::_tag_names_for_items(const QModelIndexList& items) const {
    // The element tags of each selected group, found in one pass over the list.
    std::unordered_map<std::string, std::vector<std::string>> elements;
    for (const QModelIndex& item : items)
        if (_is_instance_item(item)) elements.emplace(_model->row_name(item.siblingAtColumn(0)), std::vector<std::string>());
    if (!elements.empty())
        for (const Json& rec : *_tags) {
            const Json& inst = json_member(rec, "udt_instance");
            if (!inst.is_string()) continue;
            const auto it = elements.find(inst.get<std::string>());
            if (it != elements.end()) it->second.push_back(json_text(rec, "name"));
        }
    std::vector<std::string> names;
    std::set<std::string> seen;
    auto add = [&](const std::string& name) {
        if (seen.insert(name).second) names.push_back(name);
    };
    for (const QModelIndex& item : items) {
        if (!item.isValid()) continue;
        const std::string name = _model->row_name(item.siblingAtColumn(0));
        if (_is_instance_item(item)) {
            for (const std::string& element : elements[name]) add(element);
        } else {
            add(name);
        }
    }
    return names;
}

QModelIndexList TagBrowserPanel::_selected_rows() const { return _tree->selectionModel()->selectedRows(0); }

void TagBrowserPanel::_on_selection_changed() {
    const bool any = _tree->selectionModel()->hasSelection();
    _btn_delete->setEnabled(any);
    _btn_copy->setEnabled(any);
}

void TagBrowserPanel::_on_tag_double_clicked(const QModelIndex& item, int /*column*/) {
    if (!item.isValid()) return;
    const std::string name = _model->row_name(item.siblingAtColumn(0));
    if (_is_instance_item(item)) {
        _rename_udt_instance(name);
        return;
    }
    const auto index = _find_tag(name);
    if (index) _show_tag_dialog(*index);
}

void TagBrowserPanel::_on_tree_context_menu(const QPoint& pos) {
    const QModelIndex item = _tree->indexAt(pos);
    if (!item.isValid()) return;
    // The results window is part of the finder: without it there is nothing to show the rows in.
    const bool finder = static_cast<bool>(_find_cross_references) && static_cast<bool>(cross_reference_viewer());
    const std::string instance = _udt_instance_of_item(item);
    if (!finder && instance.empty()) return;
    const std::string name = _model->row_name(item.siblingAtColumn(0));
    QMenu menu(this);
    if (finder) {
        QAction* act = menu.addAction("Cross Reference '" + shown_name(name) + QString::fromUtf8("'…"));
        connect(act, &QAction::triggered, this, [this, name] { _open_cross_reference(name); });
    }
    if (!instance.empty()) {
        const UdtServices* udt = udt_services();
        const std::string root = udt ? udt->instance_rename_root(*_tags, instance) : instance;
        QAction* act = menu.addAction("Rename UDT Instance '" + shown_name(root) + QString::fromUtf8("'…"));
        // Renaming needs the UDT service's rename planning; until it is installed the entry stays off.
        act->setEnabled(udt != nullptr);
        connect(act, &QAction::triggered, this, [this, instance] { _rename_udt_instance(instance); });
    }
    menu.exec(_tree->viewport()->mapToGlobal(pos));
}

void TagBrowserPanel::_open_cross_reference(const std::string& tag_name) {
    if (!_find_cross_references) return;
    const CrossReferenceViewer& viewer = cross_reference_viewer();
    if (!viewer) return;
    const Json rows = _find_cross_references(tag_name);
    viewer(tag_name, rows, _jump_to_cross_reference, this);
}

}  // namespace velquor

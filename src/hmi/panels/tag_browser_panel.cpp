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
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/tags/udt_services.h"

namespace velquor {

namespace {

const QString INSTANCE_MARK = QStringLiteral("udt_instance");

const QString BLUE_BUTTON = QStringLiteral(
    "background:#dce8f8; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:4px 8px; "
    "font-size:9pt;");
const QString RED_BUTTON = QStringLiteral(
    "background:#fde8e8; color:#c53030; border:1px solid #f4b8b8; border-radius:3px; padding:4px 8px; "
    "font-size:9pt;");
const QString TREE_STYLE = QStringLiteral(
    "QTreeWidget { background:#ffffff; alternate-background-color:#f4f7fc; border:1px solid #b0bcd4; "
    "color:#1e2d4a; font-size:9pt; } "
    "QTreeWidget::item { padding:2px 0; } "
    "QTreeWidget::item:selected { background:#2563ab; color:#ffffff; } "
    "QHeaderView::section { background:#dce4f0; color:#2a3f63; border:none; border-right:1px solid #b0bcd4; "
    "padding:3px 4px; font-weight:bold; font-size:8pt; }");

QPushButton* make_button(const QString& text, const QString& style, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setStyleSheet(style);
    return b;
}

bool flag(const Json& record, const char* key, bool absent) {
    if (!record.is_object() || !record.contains(key)) return absent;
    return is_truthy(record[key]);
}

std::string tooltip_for(const Json& record, const std::string& name) {
    std::string tip = name;
    const std::string description = json_text(record, "description");
    if (!description.empty()) tip += "\n" + description;
    const std::string address = json_text(record, "plc_address");
    if (flag(record, "internal", false)) {
        tip += "\nInternal (memory) tag";
        if (flag(record, "retentive", true)) tip += ", retentive";
    } else if (!address.empty() && address != name) {
        tip += "\nAddress: " + address;
    }
    const std::string source = json_text(record, "bit_of_tag");
    if (!source.empty()) {
        const Json index = record.is_object() ? record.value("bit_index", Json(0)) : Json(0);
        const auto bit = value_to_int(index);
        tip += "\n(bit " + std::to_string(bit.value_or(0)) + " of " + source + ")";
    }
    return tip;
}

// A tag's row, whose tooltip is worked out from its record when it is shown: a project of a
// million tags then holds no million tooltip texts. A record that is no longer the row's (the
// list changed without a rebuild) leaves the name.
class TagRowItem : public QTreeWidgetItem {
public:
    TagRowItem(const QStringList& texts, const Json* tags, std::size_t index)
        : QTreeWidgetItem(texts), _tags(tags), _index(index) {}
    QVariant data(int column, int role) const override {
        if (column != 0 || role != Qt::ToolTipRole) return QTreeWidgetItem::data(column, role);
        const QVariant own = QTreeWidgetItem::data(column, role);
        if (own.isValid()) return own;
        const std::string name = to_std(text(0));
        if (_index < _tags->size() && json_text((*_tags)[_index], "name") == name)
            return to_qstring(tooltip_for((*_tags)[_index], name));
        return text(0);
    }

private:
    const Json* _tags;
    std::size_t _index;
};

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

    _tree = new QTreeWidget(this);
    _tree->setHeaderLabels({QStringLiteral("Tag"), QStringLiteral("Value"), QStringLiteral("Type")});
    _tree->setColumnWidth(0, 130);
    _tree->setColumnWidth(1, 60);
    _tree->setAlternatingRowColors(true);
    // Rows of one height: the view lays out a long list without measuring every row.
    _tree->setUniformRowHeights(true);
    _tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _tree->setStyleSheet(TREE_STYLE);
    connect(_tree, &QTreeWidget::itemSelectionChanged, this, &TagBrowserPanel::_on_selection_changed);
    connect(_tree, &QTreeWidget::itemDoubleClicked, this, &TagBrowserPanel::_on_tag_double_clicked);
    // Expansions and collapses are remembered whoever makes them, so a group row opened by a
    // filter stays open once the filter is cleared.
    connect(_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (_is_instance_item(item)) _expanded_udt.insert(to_std(item->text(0)));
    });
    connect(_tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (_is_instance_item(item)) _expanded_udt.erase(to_std(item->text(0)));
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

QTreeWidgetItem* TagBrowserPanel::_item_for(const std::string& name) const {
    const auto it = _item_by_name.find(name);
    return it == _item_by_name.end() ? nullptr : _item_order[it->second].second;
}

void TagBrowserPanel::_append_notice(std::size_t first) {
    const std::string needle = to_std(_search_text().toLower());
    std::unordered_map<std::string, QTreeWidgetItem*> groups;
    for (int i = 0; i < _tree->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* item = _tree->topLevelItem(i); _is_instance_item(item))
            groups.emplace(to_std(item->text(0)), item);
    std::vector<QTreeWidgetItem*> made;
    QList<QTreeWidgetItem*> top;
    for (std::size_t i = first; i < _tags->size(); ++i) _add_row(i, needle, groups, made, top);
    _tree->addTopLevelItems(top);
    _open_groups(made, needle);
    emit tags_changed();
}

void TagBrowserPanel::_add_row(std::size_t index, const std::string& needle,
                               std::unordered_map<std::string, QTreeWidgetItem*>& groups,
                               std::vector<QTreeWidgetItem*>& made, QList<QTreeWidgetItem*>& top) {
    const Json& rec = (*_tags)[index];
    const std::string name = json_text(rec, "name");
    const std::string inst = json_text(rec, "udt_instance");
    if (!needle.empty()) {
        const bool hit = to_std(to_qstring(name).toLower()).find(needle) != std::string::npos ||
                         to_std(to_qstring(inst).toLower()).find(needle) != std::string::npos;
        if (!hit) return;
    }
    auto* row = new TagRowItem(QStringList{to_qstring(name), QString(), to_qstring(json_text(rec, "data_type"))}, _tags,
                               index);
    if (inst.empty()) {
        top.push_back(row);
    } else {
        auto it = groups.find(inst);
        if (it == groups.end()) {
            const std::string type = json_text(rec, "udt_type");
            auto* group =
                new QTreeWidgetItem(QStringList{to_qstring(inst), QString(), to_qstring(type) + QStringLiteral(" (UDT)")});
            group->setData(0, Qt::UserRole, INSTANCE_MARK);
            QFont bold = group->font(0);
            bold.setBold(true);
            group->setFont(0, bold);
            group->setToolTip(0, to_qstring(inst + "\nUDT instance of " + type +
                                             "\nDouble-click to rename the whole instance."));
            top.push_back(group);
            it = groups.emplace(inst, group).first;
            made.push_back(group);
        }
        it->second->addChild(row);
    }
    const auto known = _item_by_name.find(name);
    if (known == _item_by_name.end()) {
        _item_by_name.emplace(name, _item_order.size());
        _item_order.emplace_back(name, row);
    } else {
        _item_order[known->second].second = row;
    }
}

void TagBrowserPanel::_open_groups(const std::vector<QTreeWidgetItem*>& made, const std::string& needle) {
    for (QTreeWidgetItem* group : made) group->setExpanded(!needle.empty() || _expanded_udt.count(to_std(group->text(0))) > 0);
}

void TagBrowserPanel::_refresh(const QString& filt) {
    _tree->clear();
    _item_order.clear();
    _item_by_name.clear();
    // Python's lower(): Qt's toLower follows the same Unicode case mapping for the cases tag names use.
    const std::string needle = to_std(filt.toLower());
    std::unordered_map<std::string, QTreeWidgetItem*> groups;
    std::vector<QTreeWidgetItem*> made;
    QList<QTreeWidgetItem*> top;
    for (std::size_t i = 0; i < _tags->size(); ++i) _add_row(i, needle, groups, made, top);
    // One insertion of every row: the view takes them in at once, not one change per row.
    _tree->addTopLevelItems(top);
    _open_groups(made, needle);
    _on_selection_changed();
}

void TagBrowserPanel::update_value(const std::string& tag_name, const Json& value) {
    QTreeWidgetItem* row = _item_for(tag_name);
    if (row) row->setText(1, to_qstring(value_to_text(value)));
}

bool TagBrowserPanel::_is_instance_item(const QTreeWidgetItem* item) {
    return item && item->data(0, Qt::UserRole).toString() == INSTANCE_MARK;
}

std::string TagBrowserPanel::_udt_instance_of_item(const QTreeWidgetItem* item) const {
    if (!item) return {};
    if (_is_instance_item(item)) return to_std(item->text(0));
    const auto index = _find_tag(to_std(item->text(0)));
    return index ? json_text((*_tags)[*index], "udt_instance") : std::string();
}

std::vector<std::string> TagBrowserPanel::_tag_names_for_items(const QList<QTreeWidgetItem*>& items) const {
    std::vector<std::string> names;
    std::set<std::string> seen;
    auto add = [&](const std::string& name) {
        if (seen.insert(name).second) names.push_back(name);
    };
    for (const QTreeWidgetItem* item : items) {
        if (_is_instance_item(item)) {
            const std::string inst = to_std(item->text(0));
            for (const Json& rec : *_tags)
                if (rec.is_object() && rec.contains("udt_instance") && rec["udt_instance"] == inst)
                    add(json_text(rec, "name"));
        } else if (item) {
            add(to_std(item->text(0)));
        }
    }
    return names;
}

void TagBrowserPanel::_on_selection_changed() {
    const bool any = !_tree->selectedItems().isEmpty();
    _btn_delete->setEnabled(any);
    _btn_copy->setEnabled(any);
}

void TagBrowserPanel::_on_tag_double_clicked(QTreeWidgetItem* item, int /*column*/) {
    if (!item) return;
    if (_is_instance_item(item)) {
        _rename_udt_instance(to_std(item->text(0)));
        return;
    }
    const auto index = _find_tag(to_std(item->text(0)));
    if (index) _show_tag_dialog(*index);
}

void TagBrowserPanel::_on_tree_context_menu(const QPoint& pos) {
    QTreeWidgetItem* item = _tree->itemAt(pos);
    if (!item) return;
    // The results window is part of the finder: without it there is nothing to show the rows in.
    const bool finder = static_cast<bool>(_find_cross_references) && static_cast<bool>(cross_reference_viewer());
    const std::string instance = _udt_instance_of_item(item);
    if (!finder && instance.empty()) return;
    const std::string name = to_std(item->text(0));
    QMenu menu(this);
    if (finder) {
        QAction* act = menu.addAction(to_qstring("Cross Reference '" + name + "'…"));
        connect(act, &QAction::triggered, this, [this, name] { _open_cross_reference(name); });
    }
    if (!instance.empty()) {
        const UdtServices* udt = udt_services();
        const std::string root = udt ? udt->instance_rename_root(*_tags, instance) : instance;
        QAction* act = menu.addAction(to_qstring("Rename UDT Instance '" + root + "'…"));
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
